#include "catalog/profile_options.hpp"

#include "catalog/constants.hpp"
#include "catalog/loader.hpp"
#include "catalog/rule_error.hpp"
#include "catalog/toml_read.hpp"

namespace veskor::ziwei::detail {
namespace {

std::string joined(std::string_view component, std::string_view key) {
    std::string path(component);
    path.append(".").append(key);
    return path;
}

}  // namespace

void check_defaults(const std::string& profile_path, const toml::value& profile,
                    bool has_master_rules) {
    if (!profile.contains("defaults")) return;
    const auto& defaults = profile.at("defaults");
    if (!defaults.is_table())
        throw RuleLoadError(profile_path, "defaults", "expected an option-default table");
    for (const auto& [key, value] : defaults.as_table()) {
        const std::string path = joined("defaults", key);
        if (key != component::kPlacement && key != component::kBrightness &&
            key != component::kSihua && key != component::kMasters && key != component::kLongevity)
            throw RuleLoadError(profile_path, path, "unknown rule component");
        if (!value.is_string())
            throw RuleLoadError(profile_path, path, "expected a string option name");
        if (key == component::kMasters && !has_master_rules)
            throw RuleLoadError(profile_path, path, "masters resource is not available");
    }
}

bool is_profile_rules_array(std::string_view profile_path, const toml::value& profile,
                            std::string_view component, toml::value_t kind) {
    if (kind != toml::value_t::array) return false;
    std::string rules_key;
    if (component == component::kBrightness)
        rules_key = "brightness_rules";
    else if (component == component::kSihua)
        rules_key = "sihua_rules";
    else
        return false;
    if (!profile.contains(rules_key)) return false;
    const std::string value = find_string(profile, rules_key);
    if (value == profile_path) return true;
    const std::string resolved = resolve_rule_path(profile_path, value);
    if (resolved == profile_path) return true;
    // A profile named without a folder is also named by "./" and its name.
    if (profile_path.find_first_of("/\\") == std::string_view::npos) {
        const std::string dotted = "./" + std::string(profile_path);
        return resolved == dotted || value == dotted;
    }
    return false;
}

void check_selection_tables(const std::string& profile_path, const toml::value& profile,
                            const StarRegistry& registry) {
    for (const std::string_view component :
         {component::kPlacement, component::kBrightness, component::kSihua}) {
        const std::string name(component);
        if (!profile.contains(name)) continue;
        const auto& value = profile.at(name);
        if (is_profile_rules_array(profile_path, profile, component, value.type())) continue;
        if (!value.is_table())
            throw RuleLoadError(profile_path, name, "expected an option-selection table");
        for (const auto& [key, option] : value.as_table()) {
            const std::string path = joined(component, key);
            if (component == component::kSihua) {
                if (stem_index(key) < 0)
                    throw RuleLoadError(profile_path, path, "unknown stem key");
                continue;
            }
            if (!registry.find(key)) throw RuleLoadError(profile_path, path, "unknown star key");
            if (component == component::kPlacement && is_life_stage_key(key))
                throw RuleLoadError(profile_path, path,
                                    "twelve-life-stage stars must use the longevity option");
        }
    }
}

std::string component_default(const toml::value& profile, std::string_view component) {
    const std::string name(component);
    if (profile.contains("defaults")) {
        const auto& defaults = profile.at("defaults");
        if (defaults.is_table() && defaults.contains(name)) return find_string(defaults, name);
    }
    return std::string(kDefaultOption);
}

std::string option_for_key(const toml::value& profile, std::string_view component,
                           const std::string& key) {
    const std::string name(component);
    if (profile.contains(name)) {
        const auto& table = profile.at(name);
        if (table.is_table() && table.contains(key)) return find_string(table, key);
    }
    return component_default(profile, component);
}

RuleSelection compute_default_selection(const toml::value& profile, const StarRegistry& registry) {
    RuleSelection selection;
    for (std::size_t id = 0; id < registry.size(); ++id) {
        const std::string& key = registry.get(id).key;
        selection.placement[key] = option_for_key(profile, component::kPlacement, key);
        selection.brightness[key] = option_for_key(profile, component::kBrightness, key);
    }
    for (const auto stem : kStemNames) {
        const std::string name(stem);
        selection.sihua[name] = option_for_key(profile, component::kSihua, name);
    }
    selection.masters = component_default(profile, component::kMasters);
    selection.longevity = component_default(profile, component::kLongevity);
    return selection;
}

}  // namespace veskor::ziwei::detail
