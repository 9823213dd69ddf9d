#include "engine/facts_reader.hpp"

#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace veskor::ziwei {
namespace {

// Lunar 1984-01-01 with the solar pillars jia-zi, bing-yin, wu-chen, geng-wu (only their
// validity matters here). 1984 is a jia-zi year, whose first month is bing-yin.
BirthFactsInput birth() {
    BirthFactsInput f;
    f.solar_pillars = {{0x00, 0x22, 0x44, 0x66}, 4};
    f.lunar_year = 1984;
    f.lunar_month = 1;
    f.lunar_day = 1;
    f.lunar_month_name = 1;
    f.solar_day_from_previous_jie = 3;
    return f;
}

BirthFacts read(const BirthFactsInput& input, std::int32_t gender = 0,
                std::int32_t strategy = 2) {
    return read_birth_facts(input, SplitJulianDate{2445733, 0.5},
                            CalendarDateTime{1984, 2, 2, 12, 0, 0}, gender, strategy);
}

TEST(ReadBirthFacts, DerivesTheLunarYearAndMonthPillars) {
    const BirthFacts facts = read(birth());
    EXPECT_EQ(facts.effective_lunar_year, 1984);
    EXPECT_EQ(facts.effective_lunar_month, 1);
    // jia-zi year, bing-yin month; day and hour from the solar pillars.
    EXPECT_EQ(facts.lunar_pillars, (Pillars{0, 0, 2, 2, 4, 4, 6, 6}));
    EXPECT_EQ(facts.solar_pillars, (Pillars{0, 0, 2, 2, 4, 4, 6, 6}));
}

// Each fault with the exception and text the module raises for it; where a record holds two
// faults, the first in reading order wins.
TEST(ReadBirthFacts, Refusals) {
    const std::string resolve = "Ziwei resolve effective lunar month: invalid argument";
    const struct {
        const char* name;
        std::function<void(BirthFactsInput&)> change;
        std::int32_t gender, strategy;
        bool value_error;  // else a runtime error (a status)
        std::string message;
    } cases[] = {
        {"three solar values", [](auto& f) { f.solar_pillars.count = 3; }, 0, 2, true,
         "solar_pillars must have four values"},
        {"five solar values, bad effective", [](auto& f) {
             f.solar_pillars.count = 5;
             f.effective_lunar_year = 1984;
         }, 0, 2, true, "solar_pillars must have four values"},
        {"jia-chou", [](auto& f) { f.solar_pillars.bytes[0] = 0x01; }, 0, 2, true,
         "solar_pillars contains invalid Ganzhi values"},
        {"year alone", [](auto& f) { f.effective_lunar_year = 1984; }, 0, 2, true,
         "effective_lunar_year and effective_lunar_month must be supplied together"},
        {"month 13 given", [](auto& f) {
             f.effective_lunar_year = 1984;
             f.effective_lunar_month = 13;
         }, 0, 2, true, "effective_lunar_month must be from 1 through 12"},
        {"lunar day 31", [](auto& f) { f.lunar_day = 31; }, 0, 2, false, resolve},
        {"strategy 3", [](auto&) {}, 0, 3, false, resolve},
        {"strategy 258 (low byte 2)", [](auto&) {}, 0, 258, false, resolve},
        {"strategy 3, effective given", [](auto& f) {
             f.effective_lunar_year = 1984;
             f.effective_lunar_month = 1;
         }, 0, 3, false, resolve},
        {"bad lunar pillars", [](auto& f) { f.lunar_pillars = PillarBytes{{0, 0x21, 0, 0}, 4}; },
         0, 2, true, "lunar_pillars must contain four valid Ganzhi values"},
    };
    for (const auto& c : cases) {
        BirthFactsInput input = birth();
        c.change(input);
        try {
            read(input, c.gender, c.strategy);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_TRUE(c.value_error) << c.name;
            EXPECT_EQ(e.what(), c.message) << c.name;
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(c.value_error) << c.name;
            EXPECT_EQ(e.what(), c.message) << c.name;
        }
    }
}

// A gender above 255 is not cut to its low byte (256 would be male): it stays out of range.
TEST(ReadBirthFacts, GenderOutsideAByteStaysOutOfRange) {
    EXPECT_EQ(read(birth(), 1).gender, 1);
    EXPECT_EQ(read(birth(), 256).gender, 255);
    EXPECT_EQ(read(birth(), 257).gender, 255);
    EXPECT_EQ(read(birth(), -1).gender, 255);
    EXPECT_EQ(option_byte(255), 255);
    EXPECT_EQ(option_byte(2), 2);
}

}  // namespace
}  // namespace veskor::ziwei
