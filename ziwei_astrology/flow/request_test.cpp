#include "flow/request.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace veskor::ziwei {
namespace {

TEST(MonthBuildingBranch, FollowsTheSequenceFromYin) {
    const struct {
        std::uint8_t sequence, branch;
    } cases[] = {{1, 2}, {2, 3}, {10, 11}, {11, 0}, {12, 1}, {13, 2}, {0, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(month_building_branch_for_sequence(c.sequence), c.branch) << int{c.sequence};
}

TEST(RatHourSegment, SplitsOnlyTheZiHour) {
    const struct {
        std::uint8_t branch;
        std::int32_t mode, civil_hour;
        std::uint8_t segment;
    } cases[] = {
        {0, 0, 23, 1}, {0, 0, 0, 1},   {0, 1, 23, 3}, {0, 1, 0, 2},
        {0, 1, 22, 2}, {0, -7, 23, 3}, {5, 1, 23, 0}, {11, 0, 23, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rat_hour_segment(c.branch, c.mode, c.civil_hour), c.segment)
            << int{c.branch} << " " << c.mode << " " << c.civil_hour;
}

BirthFacts facts_with(std::int32_t lunar_year, std::uint8_t lunar_month, std::uint8_t leap,
                      std::uint8_t lunar_day, std::uint8_t hour_stem, std::uint8_t hour_branch) {
    BirthFacts facts;
    facts.lunar_year = lunar_year;
    facts.lunar_month = lunar_month;
    facts.lunar_is_leap = leap;
    facts.lunar_day = lunar_day;
    facts.solar_pillars = {0, 0, 2, 2, 4, 4, hour_stem, hour_branch};
    return facts;
}

TEST(LunarFlowRequest, ReadsTheLunarDateAndTheMonthKeys) {
    const BirthFacts birth = facts_with(1990, 3, 0, 9, 0, 0);
    const struct {
        const char* name;
        std::uint8_t lunar_month, leap, sequence;
        std::optional<std::uint8_t> building_branch;
        std::uint8_t month, reported_sequence, reported_branch;
        bool is_leap, supplied;
    } cases[] = {
        {"plain month", 4, 0, 4, {}, 4, 4, 5, false, false},
        {"leap month after the fourth", 4, 1, 5, {}, 4, 5, 6, true, false},
        {"month 13 reads as 12", 13, 0, 13, {}, 12, 13, 2, false, false},
        {"sequence above 13 is a leap twelfth month", 12, 0, 14, {}, 12, 13, 2, true, false},
        {"sequence 255 likewise", 3, 0, 255, {}, 12, 13, 2, true, false},
        {"building branch given", 4, 0, 4, 9, 4, 4, 9, false, true},
        {"building branch 0 given", 4, 0, 4, 0, 4, 4, 0, false, true},
    };
    for (const auto& c : cases) {
        const BirthFacts target = facts_with(2024, c.lunar_month, c.leap, 17, 4, 6);
        const ZiweiFlowRequest r =
            resolve_lunar_flow_request(birth, target, c.sequence, c.building_branch, 0, 12);
        EXPECT_EQ(r.effective_birth_year, 1990) << c.name;
        EXPECT_EQ(r.effective_target_year, 2024) << c.name;
        EXPECT_EQ(r.target_month, c.month) << c.name;
        EXPECT_EQ(r.target_month_sequence, c.reported_sequence) << c.name;
        EXPECT_EQ(r.target_month_building_branch, c.reported_branch) << c.name;
        EXPECT_EQ(r.target_month_is_leap, c.is_leap) << c.name;
        EXPECT_EQ(r.building_branch_supplied, c.supplied) << c.name;
        EXPECT_EQ(r.target_day, 17) << c.name;
        EXPECT_EQ(r.target_hour_index, 6) << c.name;
        EXPECT_EQ(r.target_rat_hour_segment, 0) << c.name;
    }
}

TEST(LunarFlowRequest, RatHourOfTheTarget) {
    const BirthFacts birth = facts_with(1990, 3, 0, 9, 0, 0);
    const BirthFacts target = facts_with(2024, 4, 0, 17, 0, 0);
    EXPECT_EQ(resolve_lunar_flow_request(birth, target, 4, {}, 0, 23).target_rat_hour_segment, 1);
    EXPECT_EQ(resolve_lunar_flow_request(birth, target, 4, {}, 1, 23).target_rat_hour_segment, 3);
    EXPECT_EQ(resolve_lunar_flow_request(birth, target, 4, {}, 1, 0).target_rat_hour_segment, 2);
}

// Facts whose civil year and solar year pair may disagree around the spring-begin term.
BirthFacts solar_facts(std::int32_t civil_year, std::uint8_t year_stem, std::uint8_t year_branch,
                       std::uint8_t month_branch, std::uint16_t days) {
    BirthFacts facts;
    facts.civil_time.year = civil_year;
    facts.solar_pillars = {
        year_stem, year_branch, static_cast<std::uint8_t>(month_branch % 10), month_branch, 4, 4, 1,
        1};
    facts.solar_day_from_previous_jie = days;
    return facts;
}

TEST(SolarFlowRequest, SolarYearsMonthsAndDays) {
    const BirthFacts birth = solar_facts(1990, 6, 6, 2, 3);  // geng-wu
    const struct {
        const char* name;
        BirthFacts target;
        std::int32_t year;
        std::uint8_t month, day;
    } cases[] = {
        {"5 January 2024 still in gui-mao", solar_facts(2024, 9, 3, 1, 20), 2023, 12, 20},
        {"10 February 2024 in jia-chen", solar_facts(2024, 0, 4, 2, 6), 2024, 1, 6},
        {"month branch mao", solar_facts(2024, 0, 4, 3, 1), 2024, 2, 1},
        {"month branch zi", solar_facts(2024, 0, 4, 0, 0), 2024, 11, 0},
        {"32 days accepted", solar_facts(2024, 0, 4, 2, 32), 2024, 1, 32},
    };
    for (const auto& c : cases) {
        const ZiweiFlowRequest r = resolve_solar_flow_request(birth, c.target, 0, 12);
        EXPECT_EQ(r.effective_birth_year, 1990) << c.name;
        EXPECT_EQ(r.effective_target_year, c.year) << c.name;
        EXPECT_EQ(r.target_month, c.month) << c.name;
        EXPECT_EQ(r.target_month_sequence, c.month) << c.name;
        EXPECT_EQ(r.target_month_building_branch, c.target.solar_pillars[3]) << c.name;
        EXPECT_TRUE(r.building_branch_supplied) << c.name;
        EXPECT_FALSE(r.target_month_is_leap) << c.name;
        EXPECT_EQ(r.target_day, c.day) << c.name;
        EXPECT_EQ(r.target_hour_index, 1) << c.name;
    }
}

TEST(SolarFlowRequest, Failures) {
    const BirthFacts birth = solar_facts(1990, 6, 6, 2, 3);
    const struct {
        const char* name;
        BirthFacts birth, target;
        const char* message;
    } cases[] = {
        {"33 days", birth, solar_facts(2024, 0, 4, 2, 33), "Ziwei solar flow day exceeds 32 days"},
        {"target pillar two years off", birth, solar_facts(2024, 8, 2, 2, 3),
         "Ziwei solar year does not match its year pillar"},
        {"birth pillar of the next year", solar_facts(1990, 7, 7, 2, 3),
         solar_facts(2024, 0, 4, 2, 3), "Ziwei solar year does not match its year pillar"},
    };
    for (const auto& c : cases) {
        try {
            resolve_solar_flow_request(c.birth, c.target, 0, 12);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
}

// The month keys as a source hands them out, counting the reads: the solar boundary reads
// neither, the lunar one the sequence, then the building branch, refused above 11.
const BirthFactsInput kNoFacts;

class MonthKeys final : public detail::BirthFactsRecordGetters<FlowTargetSource> {
  public:
    explicit MonthKeys(std::optional<std::uint32_t> branch)
        : BirthFactsRecordGetters(kNoFacts), branch_(branch) {}
    std::uint8_t lunar_month_sequence() override {
        ++reads;
        return 5;
    }
    std::optional<std::uint32_t> lunar_month_building_branch() override {
        ++reads;
        return branch_;
    }
    int reads = 0;

  private:
    std::optional<std::uint32_t> branch_;
};

TEST(FlowRequestFromASource, ReadsTheMonthKeysOnlyUnderTheLunarBoundary) {
    NatalChartRecord natal;
    natal.facts = solar_facts(1990, 6, 6, 2, 3);
    const BirthFacts target = solar_facts(2024, 0, 4, 2, 6);
    const CalendarDateTime noon{2024, 2, 10, 12, 0, 0};

    MonthKeys solar(std::nullopt);
    EXPECT_EQ(resolve_flow_request(natal, target, solar, noon, kSolarBoundary, 0).target_day, 6);
    EXPECT_EQ(solar.reads, 0);

    MonthKeys lunar(7);
    const ZiweiFlowRequest r = resolve_flow_request(natal, target, lunar, noon, kLunarBoundary, 0);
    EXPECT_EQ(lunar.reads, 2);
    EXPECT_EQ(r.target_month_sequence, 5);
    EXPECT_EQ(r.target_month_building_branch, 7);

    const struct {
        std::int32_t boundary;
        std::optional<std::uint32_t> branch;
        const char* message;
    } refused[] = {{2, 7, "invalid Ziwei flow request"},
                   {-1, 7, "invalid Ziwei flow request"},
                   {kLunarBoundary, 12, "lunar_month_building_branch must be from 0 through 11"},
                   {kLunarBoundary, 256, "lunar_month_building_branch must be from 0 through 11"}};
    for (const auto& c : refused) {
        MonthKeys keys(c.branch);
        try {
            resolve_flow_request(natal, target, keys, noon, c.boundary, 0);
            ADD_FAILURE() << c.boundary << ": accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message) << c.boundary;
        }
    }
}

}  // namespace
}  // namespace veskor::ziwei
