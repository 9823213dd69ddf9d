#include "catalog/catalog_words.hpp"

#include <algorithm>

#include "catalog/profile_options.hpp"

namespace veskor::ziwei {
namespace {

// The string under `key` of a table; nullptr for anything else.
const std::string* string_at(const toml::value& table, const std::string& key) {
    if (!table.is_table()) return nullptr;
    const auto& entries = table.as_table();
    const auto found = entries.find(key);
    if (found == entries.end() || !found->second.is_string()) return nullptr;
    return &found->second.as_string();
}

// The array under `key` of a table; nullptr for anything else.
const toml::array* array_at(const toml::value& table, const std::string& key) {
    if (!table.is_table()) return nullptr;
    const auto& entries = table.as_table();
    const auto found = entries.find(key);
    if (found == entries.end() || !found->second.is_array()) return nullptr;
    return &found->second.as_array();
}

std::string string_or_empty(const toml::value& table, const std::string& key) {
    const std::string* text = string_at(table, key);
    return text ? *text : std::string();
}

void read_languages(const toml::value& profile, CatalogWords& words) {
    if (const toml::array* languages = array_at(profile, "languages")) {
        for (const auto& entry : *languages) {
            const std::string* code = string_at(entry, "code");
            const std::string* suffix = string_at(entry, "suffix");
            if (!code || !suffix) continue;
            if (std::find(words.languages.begin(), words.languages.end(), *code) !=
                words.languages.end())
                continue;
            words.languages.push_back(*code);
            words.suffixes.push_back(*suffix);
        }
    }
    if (words.languages.empty()) {
        // The fields star lists held before profiles declared their languages.
        words.languages = {"zh-Hans", "zh-Hant", "en"};
        words.suffixes = {"", "_hant", "_en"};
    }
}

// `base` + suffix of each language; an absent or empty text falls back to the first
// language's, then to `fallback`.
std::vector<std::string> by_language(const toml::value& entry, const std::string& base,
                                     const CatalogWords& words, const std::string& fallback) {
    std::vector<std::string> texts;
    texts.reserve(words.suffixes.size());
    for (const auto& suffix : words.suffixes) texts.push_back(string_or_empty(entry, base + suffix));
    const std::string& first = texts.front().empty() ? fallback : texts.front();
    for (auto& text : texts)
        if (text.empty()) text = first;
    return texts;
}

void read_stars(const toml::value& stars, const StarRegistry& registry, CatalogWords& words) {
    words.stars.reserve(registry.size());
    for (const char* array : {"natal_stars", "flow_stars"}) {
        const toml::array* entries = array_at(stars, array);
        if (!entries) continue;
        for (const auto& entry : *entries) {
            // The registry holds exactly these entries, in this order.
            const std::string& key = registry.get(words.stars.size()).key;
            StarWords star;
            star.names = by_language(entry, "name", words, key);
            star.ring = string_or_empty(entry, "cycle");
            star.layer = string_or_empty(entry, "layer");
            const std::string display = string_or_empty(entry, "display");
            const auto equals = display.find('=');
            if (equals != std::string::npos && equals > 0 && equals + 1 < display.size()) {
                star.display_group = display.substr(0, equals);
                star.display_choice = display.substr(equals + 1);
            }
            words.stars.push_back(std::move(star));
        }
    }
}

void read_options(const toml::value& profile, CatalogWords& words) {
    const toml::array* entries = array_at(profile, "options");
    if (!entries) return;
    for (const auto& entry : *entries) {
        const std::string* component = string_at(entry, "component");
        const std::string* option = string_at(entry, "option");
        if (!component || !option || option->empty() ||
            std::find(kComponents.begin(), kComponents.end(), *component) == kComponents.end() ||
            words.find_option(*component, *option) != nullptr)
            continue;
        words.options.push_back(OptionWords{*component, *option,
                                            by_language(entry, "label", words, *option),
                                            by_language(entry, "description", words, "")});
    }
}

}  // namespace

const OptionWords* CatalogWords::find_option(std::string_view component,
                                             std::string_view option) const {
    for (const auto& words : options)
        if (words.component == component && words.option == option) return &words;
    return nullptr;
}

std::string_view category_name(StarCategory category) noexcept {
    static constexpr std::array<std::string_view, 6> kNames = {"major",   "lucky", "minor",
                                                               "malefic", "cycle", "other"};
    return category < kNames.size() ? kNames[category] : kNames.back();
}

std::vector<DisplayGroup> detail::gather_display_groups(const std::vector<StarWords>& stars) {
    std::vector<DisplayGroup> groups;
    for (const auto& star : stars) {
        if (star.display_group.empty()) continue;
        auto group = std::find_if(groups.begin(), groups.end(), [&](const DisplayGroup& g) {
            return g.name == star.display_group;
        });
        if (group == groups.end())
            group = groups.insert(groups.end(), DisplayGroup{star.display_group, {}});
        if (std::find(group->choices.begin(), group->choices.end(), star.display_choice) ==
            group->choices.end())
            group->choices.push_back(star.display_choice);
    }
    return groups;
}

CatalogWords detail::read_catalog_words(const toml::value& profile, const toml::value& stars,
                                        const StarRegistry& registry) {
    CatalogWords words;
    read_languages(profile, words);
    read_stars(stars, registry, words);
    words.display_groups = detail::gather_display_groups(words.stars);
    read_options(profile, words);
    for (std::size_t i = 0; i < kComponents.size(); ++i)
        words.component_defaults[i] = component_default(profile, kComponents[i]);
    return words;
}

}  // namespace veskor::ziwei
