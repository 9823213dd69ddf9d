#include "engine/birth_facts.hpp"

#include <limits>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "catalog/input_source.hpp"
#include "engine/anchors.hpp"

namespace veskor::ziwei {
namespace {

constexpr std::int32_t kMaxYear = std::numeric_limits<std::int32_t>::max();

TEST(ResolveEffectiveLunarMonth, LeapMonthStrategies) {
    const struct {
        std::int32_t year;
        std::uint8_t month, day, leap, strategy;
        std::int32_t want_year;
        std::uint8_t want_month;
    } cases[] = {
        // Strategy 2 splits a leap month after day 15.
        {2000, 4, 15, 1, 2, 2000, 4},
        {2000, 4, 16, 1, 2, 2000, 5},
        {2000, 4, 30, 1, 2, 2000, 5},
        // Strategy 0 never moves, strategy 1 always does.
        {2000, 4, 30, 1, 0, 2000, 4},
        {2000, 4, 1, 1, 1, 2000, 5},
        // An ordinary month never moves.
        {2000, 4, 20, 0, 1, 2000, 4},
        {2000, 12, 30, 0, 2, 2000, 12},
        {2000, 11, 16, 1, 2, 2000, 12},
        // A leap twelfth month that advances opens the next lunar year.
        {2000, 12, 20, 1, 2, 2001, 1},
        {-1, 12, 1, 1, 1, 0, 1},
        // Month 13 reads as month 12 unless it advances.
        {2000, 13, 10, 0, 2, 2000, 12},
        {2000, 13, 16, 1, 0, 2000, 12},
        {2000, 13, 10, 1, 1, 2001, 1},
        {kMaxYear, 12, 10, 1, 2, kMaxYear, 12},
    };
    for (const auto& c : cases) {
        std::int32_t year = -7;
        std::uint8_t month = 99;
        ASSERT_EQ(resolve_effective_lunar_month(c.year, c.month, c.day, c.leap, c.strategy, &year,
                                                &month),
                  kOk)
            << c.year << " " << int(c.month) << " " << int(c.day);
        EXPECT_EQ(year, c.want_year) << int(c.month) << " " << int(c.day);
        EXPECT_EQ(month, c.want_month) << int(c.month) << " " << int(c.day);
    }
}

TEST(ResolveEffectiveLunarMonth, InvalidInputsLeaveOutputs) {
    const struct {
        std::int32_t year;
        std::uint8_t month, day, leap, strategy;
    } cases[] = {
        {2000, 0, 1, 0, 2},  {2000, 14, 1, 0, 2}, {2000, 1, 0, 0, 2},
        {2000, 1, 31, 0, 2}, {2000, 1, 1, 2, 2},  {2000, 1, 1, 0, 3},
        {kMaxYear, 12, 20, 1, 2},  // the next lunar year does not exist
        {kMaxYear, 13, 1, 1, 1},
    };
    for (const auto& c : cases) {
        std::int32_t year = -7;
        std::uint8_t month = 99;
        EXPECT_EQ(resolve_effective_lunar_month(c.year, c.month, c.day, c.leap, c.strategy, &year,
                                                &month),
                  kInvalidArgument)
            << int(c.month) << " " << int(c.day);
        EXPECT_EQ(year, -7);
        EXPECT_EQ(month, 99);
    }
}

TEST(DeriveLunarYearMonth, YearAndMonthPairs) {
    const struct {
        std::int32_t year;
        std::uint8_t month;
        Pillars want;  // day and hour bytes untouched
    } cases[] = {
        {4, 1, {0, 0, 2, 2, 7, 7, 7, 7}},      // jia-zi year, bing-yin first month
        {1984, 12, {0, 0, 3, 1, 7, 7, 7, 7}},  // jia year, ding-chou twelfth month
        {1989, 1, {5, 5, 2, 2, 7, 7, 7, 7}},   // ji year starts like jia
        {1990, 1, {6, 6, 4, 2, 7, 7, 7, 7}},   // geng year: wu-yin
        {1993, 11, {9, 9, 0, 0, 7, 7, 7, 7}},  // gui year: jia-zi eleventh month
        {-1, 1, {5, 7, 2, 2, 7, 7, 7, 7}},     // negative years use the non-negative remainder
        {0, 1, {6, 8, 4, 2, 7, 7, 7, 7}},
    };
    for (const auto& c : cases) {
        Pillars pillars;
        pillars.fill(7);
        derive_lunar_year_month(c.year, c.month, &pillars);
        EXPECT_EQ(pillars, c.want) << c.year << " " << int(c.month);
    }
}

TEST(GanzhiByte, Validity) {
    const struct {
        std::uint8_t byte;
        bool valid;
    } cases[] = {{0x00, true},  {0x01, false}, {0x22, true},  {0x9B, true}, {0x9A, false},
                 {0xA0, false}, {0x0C, false}, {0xFF, false}, {0x5B, true}};
    for (const auto& c : cases) EXPECT_EQ(is_valid_ganzhi_byte(c.byte), c.valid) << int(c.byte);
}

// A chart with a different value in every source.
struct InputChart {
    BirthFacts facts;
    ZiweiAnchors anchors;
    std::uint8_t body = 4;

    InputChart() {
        facts.solar_pillars = {0, 0, 2, 2, 4, 6, 7, 9};
        facts.lunar_pillars = {9, 11, 3, 5, 4, 6, 7, 9};
        facts.effective_lunar_month = 7;
        facts.lunar_day = 30;
        facts.solar_day_from_previous_jie = 32;
        facts.gender = 1;
        anchors.solar_pillars = facts.solar_pillars;
        anchors.lunar_pillars = facts.lunar_pillars;
        anchors.bureau = 3;
        anchors.ziwei = 5;
        anchors.tianfu = 11;
        for (int k = 0; k < 12; ++k) anchors.palace_branches[k] = (8 - k + 12) % 12;
    }

    std::set<int> invalid_codes() const {
        std::set<int> out;
        for (int code = 0; code < 256; ++code) {
            std::uint8_t value = 77;
            if (!input_value(static_cast<InputSource>(code), facts, anchors, body, &value)) {
                EXPECT_EQ(value, 77) << code;
                out.insert(code);
            }
        }
        return out;
    }
};

std::set<int> codes_from(int first) {
    std::set<int> out;
    for (int code = first; code < 256; ++code) out.insert(code);
    return out;
}

TEST(InputValue, EverySource) {
    const InputChart chart;
    const std::uint8_t want[input::kCount] = {
        0, 0, 2, 2, 4, 6, 7, 9,   // solar pillars
        9, 11, 3, 5, 4, 6, 7, 9,  // lunar pillars
        3, 5, 11, 8, 4,           // bureau, Ziwei, Tianfu, life, body
        10, 11, 1, 0,             // void branches of jia-zi and gui-hai
        0, 6, 29, 31, 1};         // month, day indices and gender
    for (int code = 0; code < static_cast<int>(input::kCount); ++code) {
        std::uint8_t value = 77;
        ASSERT_TRUE(input_value(static_cast<InputSource>(code), chart.facts, chart.anchors,
                                chart.body, &value))
            << code;
        EXPECT_EQ(value, want[code]) << kInputSourceNames[code];
        EXPECT_LT(value, input_cardinality(static_cast<InputSource>(code)));
    }
    EXPECT_EQ(chart.invalid_codes(), codes_from(30));
}

TEST(InputValue, ConditionsOfEachSource) {
    const struct {
        const char* name;
        void (*mutate)(InputChart&);
        std::set<int> invalid;  // besides the codes above 29
    } cases[] = {
        {"solar year parity", [](InputChart& c) { c.anchors.solar_pillars[1] = 1; },
         {0, 1, 21, 22}},
        {"solar month parity", [](InputChart& c) { c.anchors.solar_pillars[3] = 3; }, {2, 3}},
        {"solar month branch 12", [](InputChart& c) { c.anchors.solar_pillars[3] = 12; },
         {2, 3, 25}},
        {"solar day stem 10", [](InputChart& c) { c.anchors.solar_pillars[4] = 10; }, {4, 5}},
        {"solar hour", [](InputChart& c) { c.anchors.solar_pillars[7] = 8; }, {6, 7}},
        {"lunar year", [](InputChart& c) { c.anchors.lunar_pillars[0] = 10; }, {8, 9, 23, 24}},
        {"lunar month", [](InputChart& c) { c.anchors.lunar_pillars[3] = 4; }, {10, 11}},
        {"lunar day", [](InputChart& c) { c.anchors.lunar_pillars[5] = 12; }, {12, 13}},
        {"lunar hour", [](InputChart& c) { c.anchors.lunar_pillars[6] = 6; }, {14, 15}},
        {"bureau 5", [](InputChart& c) { c.anchors.bureau = 5; }, {16}},
        {"ziwei 12", [](InputChart& c) { c.anchors.ziwei = 12; }, {17}},
        {"tianfu 12", [](InputChart& c) { c.anchors.tianfu = 12; }, {18}},
        {"life 12", [](InputChart& c) { c.anchors.palace_branches[0] = 12; }, {19}},
        {"body 12", [](InputChart& c) { c.body = 12; }, {20}},
        {"effective month 0", [](InputChart& c) { c.facts.effective_lunar_month = 0; }, {26}},
        {"effective month 13", [](InputChart& c) { c.facts.effective_lunar_month = 13; }, {26}},
        {"lunar day 0", [](InputChart& c) { c.facts.lunar_day = 0; }, {27}},
        {"lunar day 31", [](InputChart& c) { c.facts.lunar_day = 31; }, {27}},
        {"jie days 0", [](InputChart& c) { c.facts.solar_day_from_previous_jie = 0; }, {28}},
        {"jie days 33", [](InputChart& c) { c.facts.solar_day_from_previous_jie = 33; }, {28}},
        {"gender 2", [](InputChart& c) { c.facts.gender = 2; }, {29}},
    };
    for (const auto& c : cases) {
        InputChart chart;
        c.mutate(chart);
        std::set<int> want = codes_from(30);
        want.insert(c.invalid.begin(), c.invalid.end());
        EXPECT_EQ(chart.invalid_codes(), want) << c.name;
    }
}

TEST(InputValue, VoidBranchesOfEveryYearPair) {
    for (int n = 0; n < 60; ++n) {
        const auto stem = static_cast<std::uint8_t>(n % 10);
        const auto branch = static_cast<std::uint8_t>(n % 12);
        // The decade of the cycle starting at jia leaves the two branches after its last void.
        const int first_void = (n - n % 10 + 10) % 12;
        const int second_void = (first_void + 1) % 12;
        const int same_parity = stem % 2 == first_void % 2 ? first_void : second_void;
        const int other = same_parity == first_void ? second_void : first_void;

        InputChart chart;
        chart.anchors.solar_pillars[0] = chart.anchors.lunar_pillars[0] = stem;
        chart.anchors.solar_pillars[1] = chart.anchors.lunar_pillars[1] = branch;
        std::uint8_t value[4] = {};
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(input_value(static_cast<InputSource>(input::kSolarZhengKong + i),
                                    chart.facts, chart.anchors, chart.body, &value[i]));
        EXPECT_EQ(value[0], same_parity) << n;
        EXPECT_EQ(value[1], other) << n;
        EXPECT_EQ(value[2], same_parity) << n;
        EXPECT_EQ(value[3], other) << n;
    }
}

TEST(SolarYear, CivilYearOrThePreviousOne) {
    const struct {
        std::int32_t civil_year;
        std::uint8_t stem, branch;
        std::int32_t want;
    } cases[] = {
        {1984, 0, 0, 1984},
        {1985, 0, 0, 1984},  // before the spring-begin term
        {1985, 1, 1, 1985},
        {-1, 5, 7, -1},
        {0, 5, 7, -1},
    };
    for (const auto& c : cases) {
        BirthFacts facts;
        facts.civil_time.year = c.civil_year;
        facts.solar_pillars[0] = c.stem;
        facts.solar_pillars[1] = c.branch;
        EXPECT_EQ(solar_year(facts), c.want) << c.civil_year;
    }

    BirthFacts facts;
    facts.civil_time.year = 1986;
    try {
        solar_year(facts);  // jia-zi is neither 1986 nor 1985
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Ziwei solar year does not match its year pillar");
    }

    // The year before the smallest civil year does not exist.
    facts.civil_time.year = std::numeric_limits<std::int32_t>::min();
    facts.solar_pillars[0] = 8;
    facts.solar_pillars[1] = 0;
    EXPECT_EQ(solar_year(facts), facts.civil_time.year);
    facts.solar_pillars[0] = 7;
    facts.solar_pillars[1] = 11;
    EXPECT_THROW(solar_year(facts), std::runtime_error);
}

}  // namespace
}  // namespace veskor::ziwei
