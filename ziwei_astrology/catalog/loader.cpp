/*
 * Reads a profile TOML and the rule files it names into a shared catalog snapshot, or takes a
 * ready compiled form when read_compiled_form yields one. load_catalog runs through
 * load_catalog_traced, which falls back to load_catalog_from with open_toml_file.
 * load_catalog_from wraps load_unguarded, so only RuleLoadError and bad_alloc escape; any other
 * std exception becomes a RuleLoadError prefixed with the profile path. A process-wide atomic
 * serial gives each load that has read its files a generation, so a load that fails later leaves a
 * gap. The fixed order of opening, checking and reading decides which fault is reported first.
 */
#include "catalog/loader.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <new>

#include "catalog/compiled_form.hpp"
#include "catalog/compiled_tables.hpp"
#include "catalog/placement_section.hpp"
#include "catalog/profile_options.hpp"
#include "catalog/rule_error.hpp"
#include "catalog/rule_sections.hpp"
#include "catalog/star_section.hpp"
#include "catalog/toml_file.hpp"
#include "catalog/toml_read.hpp"

namespace veskor::ziwei {
namespace {

// Process-wide and shared by every holder: a generation names one load of any catalog.
std::atomic<std::uint64_t> g_load_serial{1};

// The profile is opened and its version checked first. Then all four rule files are opened before
// any of their versions is checked, and versions are checked in the order stars, placements,
// brightness, sihua. So a missing sihua.toml is reported even when stars.toml has a bad version.
std::shared_ptr<const ZiweiCatalogSnapshot> load_unguarded(const std::string& profile_path,
                                                           const detail::TomlOpener& open) {
    const toml::value profile = open(profile_path);
    require_format_version(profile_path, profile);

    static constexpr std::array<const char*, 4> kRuleKeys = {"stars", "placement_rules",
                                                             "brightness_rules", "sihua_rules"};
    std::array<std::string, 4> paths;
    for (std::size_t i = 0; i < kRuleKeys.size(); ++i)
        paths[i] = resolve_rule_path(profile_path, detail::find_string(profile, kRuleKeys[i]));
    std::array<toml::value, 4> documents;
    for (std::size_t i = 0; i < paths.size(); ++i) documents[i] = open(paths[i]);
    for (std::size_t i = 0; i < paths.size(); ++i) require_format_version(paths[i], documents[i]);
    const auto& [stars_path, placements_path, brightness_path, sihua_path] = paths;
    const auto& [stars, placements, brightness, sihua] = documents;

    auto catalog = std::make_shared<ZiweiCatalogSnapshot>();
    catalog->profile_path = profile_path;
    // Taken after the files are read: a load that fails from here on leaves a gap.
    catalog->generation = g_load_serial.fetch_add(1);

    // Natal stars are read first, so natal_star_count is the registry size before flow stars are
    // appended. Natal ids therefore fill 0..count-1 and flow ids follow them.
    detail::read_star_array(stars_path, stars, "natal_stars", catalog->registry);
    catalog->natal_star_count = catalog->registry.size();
    detail::read_star_array(stars_path, stars, "flow_stars", catalog->registry);

    // The placement, brightness and transform sections resolve star keys against the registry, so
    // they must come after both star arrays are read.
    detail::read_placements(placements_path, placements, catalog->registry, catalog->placements);
    detail::check_life_stage_options(placements_path, catalog->placements);
    detail::read_brightness(brightness_path, brightness, catalog->registry, catalog->brightness);
    detail::read_transforms(sihua_path, sihua, catalog->registry, catalog->transforms);

    // Master rules are optional. They are opened only when the profile names them, which happens
    // after the four main sections have been read.
    if (profile.contains("master_rules")) {
        const std::string masters_path =
            resolve_rule_path(profile_path, detail::find_string(profile, "master_rules"));
        const toml::value masters = open(masters_path);
        require_format_version(masters_path, masters);
        detail::read_masters(masters_path, masters, catalog->registry, catalog->masters);
    }

    // The flag is false both without master_rules and with a masters file whose list is empty, so
    // a masters default fails in either case.
    detail::check_defaults(profile_path, profile, !catalog->masters.empty());
    detail::check_selection_tables(profile_path, profile, catalog->registry);
    catalog->default_selection = detail::compute_default_selection(profile, catalog->registry);
    catalog->words = detail::read_catalog_words(profile, stars, catalog->registry);

    // Proves that the defaults compile; the tables themselves are not kept.
    compile_tables(*catalog, RuleSelection{});
    return catalog;
}

}  // namespace

// A value is absolute when it starts with '/' or '\\' or its second character is ':'. Examples:
// "C:rules.toml" and "a:" are absolute, while ":" is not. Otherwise the value is joined to the
// profile's folder with '/'. For example, "a\\b\\main.toml" + "stars.toml" gives
// "a\\b/stars.toml", and a profile without any separator gives "./stars.toml".
std::string resolve_rule_path(std::string_view profile_path, std::string_view value) {
    const bool absolute = !value.empty() && (value.front() == '/' || value.front() == '\\' ||
                                             (value.size() > 1 && value[1] == ':'));
    if (absolute) return std::string(value);
    const auto slash = profile_path.find_last_of("/\\");
    std::string path(slash == std::string_view::npos ? std::string_view(".")
                                                     : profile_path.substr(0, slash));
    path.append("/").append(value);
    return path;
}

void require_format_version(const std::string& path, const toml::value& document) {
    // A missing key throws std::out_of_range from find, and a non-integer throws toml::type_error
    // from as_integer. Neither is a RuleLoadError, so load_catalog_from wraps them with the
    // profile prefix.
    const std::int64_t version = toml::find(document, "format_version").as_integer();
    if (version != kRuleFormatVersion)
        throw RuleLoadError(path, "format_version",
                            "expected format_version 1, actual " + std::to_string(version));
}

std::shared_ptr<const ZiweiCatalogSnapshot> load_catalog(const std::string& profile_path) {
    return detail::load_catalog_traced(profile_path, nullptr);
}

std::shared_ptr<const ZiweiCatalogSnapshot> detail::load_catalog_traced(
    const std::string& profile_path, LoadRoute* route) {
    // Anything short of a whole, current compiled form loads the TOML, as if it were absent.
    if (std::unique_ptr<ZiweiCatalogSnapshot> compiled = read_compiled_form(profile_path)) {
        compiled->profile_path = profile_path;
        // As in the TOML load: the serial is taken once the files are read.
        compiled->generation = g_load_serial.fetch_add(1);
        if (route) *route = LoadRoute::kCompiledForm;
        return compiled;
    }
    if (route) *route = LoadRoute::kToml;
    return load_catalog_from(profile_path, &open_toml_file);
}

std::shared_ptr<const ZiweiCatalogSnapshot> detail::load_catalog_from(
    const std::string& profile_path, const TomlOpener& open) {
    // RuleLoadError, including RuleFileNotFoundError, is rethrown as is, so its message keeps the
    // rule file's own path with no profile prefix. Parser and library faults are the ones that
    // gain "profile: ".
    try {
        return load_unguarded(profile_path, open);
    } catch (const RuleLoadError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw RuleLoadError(profile_path + ": " + e.what());
    }
}

}  // namespace veskor::ziwei
