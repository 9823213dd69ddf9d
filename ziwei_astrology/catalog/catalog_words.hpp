// What a person is shown of a catalog: star names in each display language, rings, layers,
// display groups, and what each rule option means. These keys carry no rule: the loader reads
// them from the documents it has parsed anyway, and reads them leniently, so a malformed word
// is passed over and never fails a load.
//
// Where they stand in the files:
// - profile: `languages = [{code = "zh-Hans", suffix = ""}, {code = "en", suffix = "_en"}]`,
//   the display languages in order, each naming the suffix of its fields (`name` + suffix,
//   `label` + suffix, `description` + suffix); the first is the fallback of the others.
//   Without one (or with no valid entry) the languages are those star lists held before
//   profiles declared them: zh-Hans (`name`), zh-Hant (`name_hant`) and en (`name_en`).
// - profile: `options = [{component, option, label..., description...}]`, the words of an
//   option of a rule component.
// - star list entries: `name...` per language, `cycle` (the ring), `layer` (the one flow
//   layer the star is read from), `display = "group=choice"` (stars shown instead of one
//   another; a group's first choice is its default).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "catalog/toml_parser.hpp"

#include "catalog/star_registry.hpp"

namespace veskor::ziwei {

struct StarWords {
    std::vector<std::string> names;  // by language index; never empty: fallback, then the key
    std::string ring;                // empty: in no ring
    std::string layer;               // empty: read from every flow layer
    std::string display_group;       // empty: always shown
    std::string display_choice;

    bool operator==(const StarWords&) const = default;
};

struct DisplayGroup {
    std::string name;
    std::vector<std::string> choices;  // in file order; the first is the default

    bool operator==(const DisplayGroup&) const = default;
};

struct OptionWords {
    std::string component;
    std::string option;
    // By language: a text the files lack falls back to the first language's, then to the
    // option name (labels) or to "" (descriptions).
    std::vector<std::string> labels;
    std::vector<std::string> descriptions;

    bool operator==(const OptionWords&) const = default;
};

// The five rule components in the order the words list them.
inline constexpr std::array<std::string_view, 5> kComponents = {
    component::kPlacement, component::kLongevity, component::kBrightness, component::kSihua,
    component::kMasters};

struct CatalogWords {
    std::vector<std::string> languages;  // codes; at least one
    std::vector<std::string> suffixes;   // by language
    std::vector<StarWords> stars;        // by StarId
    std::vector<DisplayGroup> display_groups;
    std::vector<OptionWords> options;  // in file order, one per (component, option)
    // `defaults.<component>` or "option1", by the index of kComponents.
    std::array<std::string, kComponents.size()> component_defaults;

    // The words of an option; nullptr when the profile gives none.
    const OptionWords* find_option(std::string_view component, std::string_view option) const;

    bool operator==(const CatalogWords&) const = default;
};

// The text of `category` as the star list spells it ("malefic" for "bad" too); "other" for a
// code beyond the table.
std::string_view category_name(StarCategory category) noexcept;

namespace detail {

// The display groups the stars name, in the order first named, each with its choices in the
// order first named. Throws only std::bad_alloc.
std::vector<DisplayGroup> gather_display_groups(const std::vector<StarWords>& stars);

// The words of a loaded registry. `profile` has passed the defaults check. Throws only
// std::bad_alloc.
CatalogWords read_catalog_words(const toml::value& profile, const toml::value& stars,
                                const StarRegistry& registry);

}  // namespace detail

}  // namespace veskor::ziwei
