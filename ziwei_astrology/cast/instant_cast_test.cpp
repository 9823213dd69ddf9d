#include "cast/instant_cast.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "cast/standard_state_support.hpp"
#include "engine/facts_reader.hpp"
#include "flow/set_flow.hpp"

namespace veskor::ziwei {
namespace {

using veskor::ziwei::testing::kBeijing;
using veskor::ziwei::testing::kBirthUtc;
using veskor::ziwei::testing::kTargetUtc;
using veskor::ziwei::testing::standard_state;

BirthFactsInput recorded(std::array<std::uint8_t, 4> solar, std::int32_t year,
                         std::uint8_t month, std::uint8_t day, std::uint16_t days_from_jie) {
    BirthFactsInput facts;
    for (std::size_t i = 0; i < 4; ++i) facts.solar_pillars.bytes[i] = solar[i];
    facts.solar_pillars.count = 4;
    facts.lunar_year = year;
    facts.lunar_month = month;
    facts.lunar_day = day;
    facts.lunar_month_name = month;
    facts.solar_day_from_previous_jie = days_from_jie;
    return facts;
}

// The example moments' facts as almanacs print them (jia-zi xin-wei geng-xu gui-wei, lunar
// 1984-06-17; jia-chen geng-wu bing-yin jia-wu, lunar 2024-05-26).
const BirthFactsInput kBirthFacts = recorded({0, 119, 106, 151}, 1984, 6, 17, 9);
const FlowTargetInput kTargetFacts{recorded({4, 102, 34, 6}, 2024, 5, 26, 27), 5, 6};

InstantCastRequest example_request() {
    InstantCastRequest request;
    request.birth = {kBirthUtc, {kBeijing}};
    request.gender = 1;
    request.target = InstantMoment{kTargetUtc, {kBeijing}};
    return request;
}

TEST(CastInstant, CastsTheRecordedExampleChartAndItsFlows) {
    const InstantCast cast = cast_instant(standard_state(), example_request());

    // The same chart and flows cast from the recorded facts, the calendar's instants and
    // clock readings given as the example files give them.
    const CalendarDateTime birth_time{1984, 7, 15, 14, 30, 0};
    const CalendarDateTime target_time{2024, 7, 1, 12, 0, 0};
    const BirthFacts birth = read_birth_facts(kBirthFacts, cast.chart.natal.facts.instant,
                                              birth_time, 1, 2);
    ZiweiChart expected = cast_natal(standard_state(), birth, ChartOptions{});
    ASSERT_TRUE(cast.target.has_value());
    const ZiweiFlowDescription flow =
        set_flow(expected, kTargetFacts, SplitJulianDate{cast.target->julian_day,
                                                         cast.target->julian_fraction},
                 target_time, 1, 0, 0, 4);

    // The instants, as the example files round them.
    EXPECT_EQ(cast.chart.natal.facts.instant.day, 2445896);
    EXPECT_NEAR(cast.chart.natal.facts.instant.fraction, 0.770833333333, 1e-9);
    EXPECT_EQ(cast.target->julian_day, 2460492);
    EXPECT_NEAR(cast.target->julian_fraction, 0.666666666667, 1e-9);

    const NatalChartRecord& got = cast.chart.natal;
    EXPECT_EQ(got.facts.civil_time, birth_time);
    EXPECT_EQ(got.facts.solar_pillars, birth.solar_pillars);
    EXPECT_EQ(got.facts.lunar_pillars, birth.lunar_pillars);
    EXPECT_EQ(got.facts.lunar_year, 1984);
    EXPECT_EQ(got.facts.lunar_month, 6);
    EXPECT_EQ(got.facts.lunar_day, 17);
    EXPECT_EQ(got.facts.effective_lunar_month, birth.effective_lunar_month);
    EXPECT_EQ(got.facts.solar_day_from_previous_jie, 9);
    EXPECT_EQ(got.gender, 1);
    EXPECT_EQ(got.anchors.palace_branches, expected.natal.anchors.palace_branches);
    EXPECT_EQ(got.palace_stars, expected.natal.palace_stars);
    EXPECT_EQ(got.transform_marks, expected.natal.transform_marks);

    ASSERT_EQ(cast.chart.layers.size(), 5U);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(cast.chart.layers[i].stars, expected.layers[i].stars) << "layer " << i;
        EXPECT_EQ(cast.chart.layers[i].transforms, expected.layers[i].transforms);
    }
    ASSERT_TRUE(cast.chart.flow.has_value());
    const ZiweiFlowRecord& record = *cast.chart.flow;
    EXPECT_EQ(record.boundary, 1);
    EXPECT_EQ(record.target_pillars, (Pillars{0, 4, 6, 6, 2, 2, 0, 6}));
    EXPECT_EQ(record.description.request.effective_target_year, flow.request.effective_target_year);
    EXPECT_EQ(record.description.request.target_month, 5);
    EXPECT_EQ(record.description.request.target_day, 26);
    EXPECT_EQ(record.description.request.target_month_building_branch, 6);
    EXPECT_EQ(record.description.decade.index, flow.decade.index);
    EXPECT_EQ(record.description.small_limit.branch, flow.small_limit.branch);
    EXPECT_EQ(record.description.small_limit.virtual_age, 41);
}

TEST(CastInstant, WithoutATargetTheChartHasNoFlows) {
    InstantCastRequest request = example_request();
    request.target.reset();
    const InstantCast cast = cast_instant(standard_state(), request);
    EXPECT_TRUE(cast.chart.layers.empty());
    EXPECT_FALSE(cast.chart.flow.has_value());
    EXPECT_FALSE(cast.target.has_value());
}

TEST(CastInstant, TheFlowRecordFollowsTheLastSetFlow) {
    InstantCast cast = cast_instant(standard_state(), example_request());
    set_flow(cast.chart, kTargetFacts, SplitJulianDate{2460492, 0.7}, {2024, 7, 1, 12, 0, 0}, 0,
             0, 0, 2);
    ASSERT_TRUE(cast.chart.flow.has_value());
    EXPECT_EQ(cast.chart.flow->boundary, 0);
    EXPECT_EQ(cast.chart.layers.size(), 3U);
    // A refused set_flow leaves both the layers and the record as they were.
    EXPECT_THROW(set_flow(cast.chart, kTargetFacts, SplitJulianDate{2460492, 0.7},
                          {2024, 7, 1, 12, 0, 0}, 7, 0, 0, 4),
                 std::invalid_argument);
    EXPECT_EQ(cast.chart.flow->boundary, 0);
    EXPECT_EQ(cast.chart.layers.size(), 3U);
}

TEST(CastInstant, RefusalsNameTheMomentAndWhatIsAllowed) {
    struct Case {
        const char* name;
        void (*change)(InstantCastRequest&);
        const char* message;
    };
    const Case cases[] = {
        {"birth before the table", [](InstantCastRequest& r) { r.birth.utc_seconds = -2240611200; },
         "birth: the chart date must be from 1900-01-01 through 2100-12-31"},
        {"target after the table",
         [](InstantCastRequest& r) { r.target->utc_seconds = 4133980800 + 86400; },
         "target: the chart date must be from 1900-01-01 through 2100-12-31"},
        {"target before the birth",
         [](InstantCastRequest& r) { r.target->utc_seconds = kBirthUtc - 1; },
         "target: 458720999 s UTC is before the birth's 458721000 s (a flow target must not "
         "be earlier than the birth)"},
        {"birth offset of a day",
         [](InstantCastRequest& r) { r.birth.conventions.zone_offset_seconds = 86400; },
         "birth: UTC offset 86400 s is not within a day"},
        {"target longitude",
         [](InstantCastRequest& r) {
             r.target->conventions.clock = calendar::ChartClock::true_solar;
             r.target->conventions.longitude = 200;
         },
         "target: longitude 200.000000 is outside -180 .. 180 degrees"},
    };
    for (const Case& c : cases) {
        InstantCastRequest request = example_request();
        c.change(request);
        try {
            cast_instant(standard_state(), request);
            ADD_FAILURE() << c.name << ": not refused";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
    }
}

TEST(CastInstant, TheEnginesOwnRefusalsPassThrough) {
    InstantCastRequest request = example_request();
    request.flow.deepest_level = 5;
    EXPECT_THROW(cast_instant(standard_state(), request), std::invalid_argument);
    request = example_request();
    request.natal.leap_month_strategy = 3;
    EXPECT_THROW(cast_instant(standard_state(), request), std::runtime_error);
}

}  // namespace
}  // namespace veskor::ziwei
