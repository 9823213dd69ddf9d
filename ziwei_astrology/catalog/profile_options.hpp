// The profile's option tables (defaults, placement, brightness, sihua) and the default
// selection computed from them.
#pragma once

#include <string>
#include <string_view>

#include "catalog/toml_parser.hpp"

#include "catalog/selection.hpp"
#include "catalog/star_registry.hpp"

namespace veskor::ziwei::detail {

// `defaults` must be a table of known components to option names; a masters default
// needs master rules. Throws RuleLoadError naming the profile.
void check_defaults(const std::string& profile_path, const toml::value& profile,
                    bool has_master_rules);

// Whether the profile's value for a component, of the given kind, is the rule array of a
// brightness or sihua rules file that is the profile itself.
bool is_profile_rules_array(std::string_view profile_path, const toml::value& profile,
                            std::string_view component, toml::value_t kind);

// The `placement` and `brightness` tables must name registered stars (no life-stage
// star under placement), the `sihua` table stem names. Values are not examined.
void check_selection_tables(const std::string& profile_path, const toml::value& profile,
                            const StarRegistry& registry);

// `defaults.<component>`, else "option1".
std::string component_default(const toml::value& profile, std::string_view component);

// `<component>.<key>` when that component's value is a table holding the key, else the
// component default.
std::string option_for_key(const toml::value& profile, std::string_view component,
                           const std::string& key);

// Every star's placement and brightness option, every stem's sihua option, and the
// masters and longevity defaults; the component-wide strings stay empty.
RuleSelection compute_default_selection(const toml::value& profile, const StarRegistry& registry);

}  // namespace veskor::ziwei::detail
