#include "catalog/profile_options.hpp"

#include <gtest/gtest.h>

#include <string>

namespace veskor::ziwei::detail {
namespace {

TEST(ProfileRulesArray, OnlyTheProfilesOwnRuleArray) {
    const struct {
        const char* profile_path;
        const char* rules;  // the brightness_rules and sihua_rules values
        const char* component;
        toml::value_t kind;
        bool expected;
    } cases[] = {
        {"main.toml", "main.toml", "brightness", toml::value_t::array, true},
        {"main.toml", "./main.toml", "brightness", toml::value_t::array, true},
        {"./main.toml", "main.toml", "sihua", toml::value_t::array, true},
        {"./main.toml", "./main.toml", "sihua", toml::value_t::array, true},
        {"rules/main.toml", "main.toml", "brightness", toml::value_t::array, true},
        {"rules/main.toml", "rules/main.toml", "sihua", toml::value_t::array, true},
        {"/abs/main.toml", "/abs/main.toml", "brightness", toml::value_t::array, true},
        {"main.toml", "other.toml", "brightness", toml::value_t::array, false},
        {"rules/main.toml", "./main.toml", "brightness", toml::value_t::array, false},
        {"main.toml", "main.toml", "brightness", toml::value_t::table, false},
        {"main.toml", "main.toml", "sihua", toml::value_t::string, false},
        {"main.toml", "main.toml", "placement", toml::value_t::array, false},
        {"main.toml", "main.toml", "masters", toml::value_t::array, false},
    };
    for (const auto& c : cases) {
        const std::string rules = c.rules;
        const auto profile = toml::parse_str("brightness_rules = \"" + rules +
                                             "\"\nsihua_rules = \"" + rules + "\"\n");
        EXPECT_EQ(is_profile_rules_array(c.profile_path, profile, c.component, c.kind), c.expected)
            << c.profile_path << " naming " << c.rules << " for " << c.component;
    }
    const auto without_rules = toml::parse_str("stars = \"main.toml\"\n");
    EXPECT_FALSE(
        is_profile_rules_array("main.toml", without_rules, "brightness", toml::value_t::array));
}

TEST(ProfileOptions, PerKeyThenComponentDefaultThenOption1) {
    const auto profile = toml::parse_str(
        "brightness = [1, 2]\n"
        "[defaults]\nplacement = \"p\"\nbrightness = \"dim\"\n"
        "[placement]\na = \"special\"\n");
    EXPECT_EQ(option_for_key(profile, "placement", "a"), "special");
    EXPECT_EQ(option_for_key(profile, "placement", "b"), "p");
    // A component value that is not a table is passed over.
    EXPECT_EQ(option_for_key(profile, "brightness", "a"), "dim");
    EXPECT_EQ(option_for_key(profile, "sihua", "jia"), "option1");
    EXPECT_EQ(component_default(profile, "masters"), "option1");
    EXPECT_EQ(component_default(toml::parse_str("x = 1"), "longevity"), "option1");
}

}  // namespace
}  // namespace veskor::ziwei::detail
