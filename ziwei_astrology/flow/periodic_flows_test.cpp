#include "flow/periodic_flows.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "flow/flow_test_support.hpp"

namespace veskor::ziwei {
namespace {

using testing::make_natal;
using testing::mod12;
using testing::NatalSetup;
using testing::palace_of;

TEST(YearlyFlow, TheYearsOwnStemAndBranch) {
    const struct {
        std::int32_t year;
        std::uint8_t stem, branch;
    } cases[] = {
        {2024, 0, 4},  // jia-chen
        {2023, 9, 3},  // gui-mao
        {4, 0, 0},     // jia-zi
        {-1, 5, 7},    // ji-wei
        {-56, 0, 0},   // sixty years before jia-zi 4
    };
    const NatalSetup setup;
    const NatalChartRecord natal = make_natal(setup);
    for (const auto& c : cases) {
        ZiweiYearlyFlow flow;
        ASSERT_EQ(compute_yearly_flow(natal, c.year, &flow), kOk) << c.year;
        EXPECT_EQ(flow.level, 1);
        EXPECT_EQ(flow.stem, c.stem) << c.year;
        EXPECT_EQ(flow.branch, c.branch) << c.year;
        EXPECT_EQ(flow.palace, palace_of(setup, c.branch)) << c.year;
        EXPECT_EQ(flow.year, c.year);
    }
    NatalChartRecord corrupt = make_natal();
    corrupt.gender = 2;
    ZiweiYearlyFlow flow;
    EXPECT_EQ(compute_yearly_flow(corrupt, 2024, &flow), kInvalidArgument);
}

TEST(MonthlyFlow, FirstMonthBranchPalaceAndStem) {
    const struct {
        const char* name;
        std::int32_t year;
        std::uint8_t birth_month, birth_hour;
        std::uint8_t sequence;
        std::optional<std::uint8_t> building_branch;
        std::uint8_t first_month_branch, branch, stem;
    } cases[] = {
        // 2024 is a jia-chen year: its first month opens on bing.
        {"month 1, zi hour: first month on the year branch", 2024, 1, 0, 1, {}, 4, 4, 2},
        {"sequence 3 two branches forward", 2024, 1, 0, 3, {}, 4, 6, 4},
        {"sequence 13 on the first month again", 2024, 1, 0, 13, {}, 4, 4, 4},
        {"back to the birth month, on by the hour", 2024, 5, 6, 1, {}, 6, 6, 2},
        {"birth month 12, hour hai", 2024, 12, 11, 2, {}, 4, 5, 3},
        // 2008 is a wu-zi year: its first month opens on jia.
        {"wu year", 2008, 1, 0, 1, {}, 0, 0, 0},
        {"building branch yin", 2024, 1, 0, 1, 2, 4, 4, 2},
        {"building branch mao", 2024, 1, 0, 1, 3, 4, 4, 3},
        {"building branch zi (eleventh month)", 2024, 1, 0, 1, 0, 4, 4, 2},
        {"building branch chou with sequence 13", 2008, 1, 0, 13, 1, 0, 0, 1},
    };
    for (const auto& c : cases) {
        const NatalSetup setup{.birth_month = c.birth_month, .birth_hour = c.birth_hour};
        const NatalChartRecord natal = make_natal(setup);
        ZiweiMonthlyFlow flow;
        ASSERT_EQ(
            compute_monthly_flow(natal, c.year, 7, c.sequence, true, c.building_branch, &flow), kOk)
            << c.name;
        EXPECT_EQ(flow.level, 2) << c.name;
        EXPECT_EQ(flow.first_month_branch, c.first_month_branch) << c.name;
        EXPECT_EQ(flow.branch, c.branch) << c.name;
        EXPECT_EQ(flow.stem, c.stem) << c.name;
        EXPECT_EQ(flow.palace, palace_of(setup, c.branch)) << c.name;
        EXPECT_EQ(flow.year, c.year) << c.name;
        EXPECT_EQ(flow.month, 7) << c.name;
        EXPECT_EQ(flow.sequence, c.sequence) << c.name;
        EXPECT_TRUE(flow.is_leap) << c.name;
    }
}

TEST(MonthlyFlow, FirstMonthStemOfEveryYearStem) {
    // jia/ji bing, yi/geng wu, bing/xin geng, ding/ren ren, wu/gui jia.
    const std::uint8_t expected[] = {2, 4, 6, 8, 0, 2, 4, 6, 8, 0};
    const NatalChartRecord natal = make_natal();
    for (std::int32_t stem = 0; stem < 10; ++stem) {
        ZiweiMonthlyFlow flow;
        ASSERT_EQ(compute_monthly_flow(natal, 2024 + stem, 1, 1, false, std::nullopt, &flow), kOk);
        EXPECT_EQ(flow.stem, expected[stem]) << stem;
    }
}

TEST(MonthlyFlow, Failures) {
    const struct {
        const char* name;
        std::uint8_t month, sequence;
        std::optional<std::uint8_t> building_branch;
        std::uint8_t birth_month, birth_hour;
    } cases[] = {
        {"month 0", 0, 1, {}, 1, 0},
        {"month 13", 13, 1, {}, 1, 0},
        {"sequence 0", 1, 0, {}, 1, 0},
        {"sequence 14", 1, 14, {}, 1, 0},
        {"building branch 12", 1, 1, 12, 1, 0},
        {"birth month 0", 1, 1, {}, 0, 0},
        {"birth month 13", 1, 1, {}, 13, 0},
        {"birth hour branch 12", 1, 1, {}, 1, 12},
    };
    for (const auto& c : cases) {
        NatalChartRecord natal = make_natal();
        natal.facts.effective_lunar_month = c.birth_month;
        natal.facts.solar_pillars[7] = c.birth_hour;
        ZiweiMonthlyFlow flow;
        flow.year = 555;
        EXPECT_EQ(
            compute_monthly_flow(natal, 2024, c.month, c.sequence, false, c.building_branch, &flow),
            kInvalidArgument)
            << c.name;
        EXPECT_EQ(flow.year, 555) << c.name;
    }
}

ZiweiMonthlyFlow monthly_on(std::uint8_t branch) {
    ZiweiMonthlyFlow monthly;
    monthly.level = 2;
    monthly.stem = 4;
    monthly.branch = branch;
    return monthly;
}

TEST(DailyFlow, DayOneOnTheMonthlyPalaceThenForward) {
    const struct {
        std::uint8_t day;
        int offset;
    } cases[] = {{1, 0}, {2, 1}, {12, 11}, {13, 0}, {32, 7}};
    const NatalSetup setup;
    const NatalChartRecord natal = make_natal(setup);
    for (const auto& c : cases) {
        ZiweiDailyFlow flow;
        ASSERT_EQ(compute_daily_flow(natal, monthly_on(9), c.day, 7, &flow), kOk) << int{c.day};
        const std::uint8_t branch = mod12(9 + c.offset);
        EXPECT_EQ(flow.level, 3);
        EXPECT_EQ(flow.branch, branch) << int{c.day};
        EXPECT_EQ(flow.stem, 7);
        EXPECT_EQ(flow.palace, palace_of(setup, branch));
        EXPECT_EQ(flow.day, c.day);
    }
}

TEST(DailyFlow, Failures) {
    const NatalChartRecord natal = make_natal();
    ZiweiMonthlyFlow wrong_level = monthly_on(3);
    wrong_level.level = 1;
    ZiweiMonthlyFlow bad_stem = monthly_on(3);
    bad_stem.stem = 10;
    const struct {
        const char* name;
        ZiweiMonthlyFlow monthly;
        std::uint8_t day, day_stem;
    } cases[] = {
        {"day 0", monthly_on(3), 0, 1},         {"day 33", monthly_on(3), 33, 1},
        {"day stem 10", monthly_on(3), 1, 10},  {"monthly branch 12", monthly_on(12), 1, 1},
        {"monthly level 1", wrong_level, 1, 1}, {"monthly stem 10", bad_stem, 1, 1},
    };
    for (const auto& c : cases) {
        ZiweiDailyFlow flow;
        flow.day = 99;
        EXPECT_EQ(compute_daily_flow(natal, c.monthly, c.day, c.day_stem, &flow), kInvalidArgument)
            << c.name;
        EXPECT_EQ(flow.day, 99) << c.name;
    }
}

ZiweiDailyFlow daily_on(std::uint8_t branch) {
    ZiweiDailyFlow daily;
    daily.level = 3;
    daily.stem = 1;
    daily.branch = branch;
    return daily;
}

TEST(HourlyFlow, ZiHourOnTheDailyPalaceThenForward) {
    const struct {
        std::uint8_t stem, branch, segment;
    } cases[] = {
        {0, 0, 1}, {2, 0, 2},  {4, 0, 3},  // the segment is carried; it does not move the palace
        {1, 5, 0}, {9, 11, 0},
    };
    const NatalSetup setup;
    const NatalChartRecord natal = make_natal(setup);
    for (const auto& c : cases) {
        ZiweiHourlyFlow flow;
        ASSERT_EQ(compute_hourly_flow(natal, daily_on(10), c.stem, c.branch, c.segment, &flow), kOk)
            << int{c.branch};
        const std::uint8_t branch = mod12(10 + c.branch);
        EXPECT_EQ(flow.level, 4);
        EXPECT_EQ(flow.stem, c.stem);
        EXPECT_EQ(flow.branch, branch);
        EXPECT_EQ(flow.palace, palace_of(setup, branch));
        EXPECT_EQ(flow.hour_branch, c.branch);
        EXPECT_EQ(flow.rat_segment, c.segment);
    }
}

TEST(HourlyFlow, Failures) {
    const NatalChartRecord natal = make_natal();
    ZiweiDailyFlow wrong_level = daily_on(3);
    wrong_level.level = 2;
    const struct {
        const char* name;
        ZiweiDailyFlow daily;
        std::uint8_t stem, branch, segment;
    } cases[] = {
        {"stem and branch of different parity", daily_on(3), 0, 1, 0},
        {"hour stem 10", daily_on(3), 10, 0, 1},
        {"hour branch 12", daily_on(3), 0, 12, 0},
        {"zi hour without a segment", daily_on(3), 0, 0, 0},
        {"segment outside the zi hour", daily_on(3), 1, 3, 1},
        {"segment 4", daily_on(3), 0, 0, 4},
        {"daily level 2", wrong_level, 0, 0, 1},
        {"daily branch 12", daily_on(12), 0, 0, 1},
    };
    for (const auto& c : cases) {
        ZiweiHourlyFlow flow;
        flow.hour_branch = 99;
        EXPECT_EQ(compute_hourly_flow(natal, c.daily, c.stem, c.branch, c.segment, &flow),
                  kInvalidArgument)
            << c.name;
        EXPECT_EQ(flow.hour_branch, 99) << c.name;
    }
}

}  // namespace
}  // namespace veskor::ziwei
