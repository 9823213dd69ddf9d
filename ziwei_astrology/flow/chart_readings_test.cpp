#include "flow/chart_readings.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "flow/flow_test_support.hpp"

namespace veskor::ziwei {
namespace {

using testing::make_natal;
using testing::make_tables;
using testing::mod12;
using testing::NatalSetup;
using testing::palace_of;

TEST(ChartReadings, OriginPalaceByYearStem) {
    // The classical list: jia xu, yi you, bing shen, ding wei, wu wu, ji si, geng chen,
    // xin mao, ren yin, gui hai.
    const std::uint8_t origin_branch[10] = {10, 9, 8, 7, 6, 5, 4, 3, 2, 11};
    const CompiledZiweiTables tables = make_tables();
    for (std::uint8_t stem = 0; stem < 10; ++stem) {
        for (const std::uint8_t life : {0, 2, 7}) {
            NatalSetup setup;
            setup.year_stem = stem;
            setup.life = life;
            ZiweiChartReadings readings;
            ASSERT_EQ(compute_chart_readings(make_natal(setup), tables, &readings), kOk);
            EXPECT_EQ(readings.origin_palace, palace_of(setup, origin_branch[stem]))
                << "stem " << int(stem) << " life " << int(life);
        }
    }
}

TEST(ChartReadings, ThreeSidesFourDirections) {
    NatalSetup setup;
    setup.life = 5;
    ZiweiChartReadings readings;
    ASSERT_EQ(compute_chart_readings(make_natal(setup), make_tables(), &readings), kOk);
    for (std::uint8_t k = 0; k < 12; ++k) {
        // By branch: the palace, the branch opposite, the branches four before and after.
        const std::uint8_t b = mod12(setup.life - k);
        const auto& sides = readings.palaces[k].three_sides;
        EXPECT_EQ(sides[0], k);
        EXPECT_EQ(sides[1], palace_of(setup, mod12(b + 6)));
        EXPECT_EQ(sides[2], palace_of(setup, mod12(b - 4)));
        EXPECT_EQ(sides[3], palace_of(setup, mod12(b + 4)));
    }
}

TEST(ChartReadings, FlyingTransformsFollowEachPalaceStem) {
    // Test tables: stem s transforms lu star s % 2, quan 1 - s % 2, ke star 0, ji star 1.
    NatalSetup setup;
    setup.year_stem = 3;
    setup.life = 9;
    NatalChartRecord natal = make_natal(setup);
    natal.palace_stars[1].set(0);   // star 0 on chou
    natal.palace_stars[10].set(1);  // star 1 on xu
    ZiweiChartReadings readings;
    ASSERT_EQ(compute_chart_readings(natal, make_tables(), &readings), kOk);
    const std::uint8_t palace_of_star[2] = {palace_of(setup, 1), palace_of(setup, 10)};
    for (std::uint8_t b = 0; b < 12; ++b) {
        const std::uint8_t stem = natal.palace_stems[b];
        const auto& palace = readings.palaces[palace_of(setup, b)];
        const StarId want[4] = {StarId(stem % 2), StarId(1 - stem % 2), 0, 1};
        for (int kind = 0; kind < 4; ++kind) {
            EXPECT_EQ(palace.flying_stars[kind], want[kind]) << int(b) << " " << kind;
            EXPECT_EQ(palace.flying_palaces[kind], palace_of_star[want[kind]]);
        }
    }
    // A star that stands nowhere in the natal chart flies to no palace.
    NatalChartRecord bare = make_natal(setup);
    ASSERT_EQ(compute_chart_readings(bare, make_tables(), &readings), kOk);
    EXPECT_EQ(readings.palaces[0].flying_palaces[0], kNoPalace);
    EXPECT_NE(readings.palaces[0].flying_stars[0], kNoStar);
}

TEST(ChartReadings, RefusedRecordsLeaveTheOutputUnchanged) {
    ZiweiChartReadings sentinel;
    sentinel.origin_palace = 77;
    const struct {
        const char* name;
        void (*spoil)(NatalChartRecord&, CompiledZiweiTables&);
    } cases[] = {
        {"gender 2", [](NatalChartRecord& n, CompiledZiweiTables&) { n.gender = 2; }},
        {"other registry",
         [](NatalChartRecord&, CompiledZiweiTables& t) { t.registry_fingerprint = 1; }},
        {"palace stems from no year stem",
         [](NatalChartRecord& n, CompiledZiweiTables&) {
             n.palace_stems[2] = static_cast<std::uint8_t>((n.palace_stems[2] + 2) % 10);
         }},
    };
    for (const auto& c : cases) {
        NatalChartRecord natal = make_natal();
        CompiledZiweiTables tables = make_tables();
        c.spoil(natal, tables);
        ZiweiChartReadings out = sentinel;
        EXPECT_EQ(compute_chart_readings(natal, tables, &out), kInvalidArgument) << c.name;
        EXPECT_EQ(out.origin_palace, 77) << c.name;
    }
}

TEST(FirstMonthBranch, BackToTheBirthMonthThenOnByTheHour) {
    const struct {
        std::uint8_t year_branch, birth_month, birth_hour, want;
    } cases[] = {
        {4, 1, 0, 4},    // month 1 at the zi hour: the year branch itself
        {4, 5, 6, 6},    // back four months to zi, on six hours to wu
        {4, 12, 11, 4},  // back eleven to si, on eleven to chen
        {0, 3, 0, 10},   // back two from zi: xu
        {11, 1, 11, 10},
    };
    for (const auto& c : cases) {
        NatalSetup setup;
        setup.birth_month = c.birth_month;
        setup.birth_hour = c.birth_hour;
        std::uint8_t got = 99;
        ASSERT_EQ(first_month_branch(make_natal(setup), c.year_branch, &got), kOk);
        // Counted by hand: month 1 on the year branch, one branch back per month, one on per hour.
        EXPECT_EQ(got, mod12(c.year_branch - (c.birth_month - 1) + c.birth_hour));
        EXPECT_EQ(got, c.want);
    }
    std::uint8_t out = 99;
    EXPECT_EQ(first_month_branch(make_natal(), 12, &out), kInvalidArgument);
    NatalSetup no_month;
    no_month.birth_month = 0;
    EXPECT_EQ(first_month_branch(make_natal(no_month), 0, &out), kInvalidArgument);
    EXPECT_EQ(out, 99);
}

TEST(LayerPalaceOrder, PalacesRunBackwardFromTheLayersLifePalace) {
    std::array<std::uint8_t, 12> order{};
    ASSERT_EQ(layer_palace_order(3, &order), kOk);
    EXPECT_EQ(order[3], 0);   // life
    EXPECT_EQ(order[2], 1);   // siblings
    EXPECT_EQ(order[4], 11);  // parents
    EXPECT_EQ(order[9], 6);   // travel, opposite
    std::array<std::uint8_t, 12> untouched{};
    untouched.fill(7);
    EXPECT_EQ(layer_palace_order(12, &untouched), kInvalidArgument);
    EXPECT_EQ(untouched[0], 7);
}

TEST(FlowPeriodPillar, EachLayerTakesItsOwnPeriodsPillar) {
    // A target on 2024-07-01 12:00: jia-chen year, geng-wu month, bing-yin day, jia-wu hour.
    // The layers' coordinates pair each period stem with the layer's life palace branch.
    const ZiweiPeriodFacts period{6, (2 << 4) | 2, 6};
    const struct {
        const char* name;
        std::uint8_t level, stem, branch;
        bool has;
        ZiweiPillar want;
    } cases[] = {
        {"decade has none", 0, 3, 9, false, {}},
        {"yearly: the year pillar is the coordinate", 1, 0, 4, true, {0, 4}},
        {"monthly: the month's building branch", 2, 6, 1, true, {6, 6}},
        {"daily: the day pillar itself", 3, 7, 5, true, {2, 2}},
        {"hourly: the hour's branch", 4, 0, 11, true, {0, 6}},
    };
    for (const auto& c : cases) {
        ZiweiFlowLayer layer;
        layer.level = c.level;
        layer.coordinate_stem = c.stem;
        layer.coordinate_branch = c.branch;
        bool has = !c.has;
        ZiweiPillar got{99, 99};
        ASSERT_EQ(flow_period_pillar(layer, period, &has, &got), kOk) << c.name;
        EXPECT_EQ(has, c.has) << c.name;
        if (c.has) {
            EXPECT_EQ(got.stem, c.want.stem) << c.name;
            EXPECT_EQ(got.branch, c.want.branch) << c.name;
        }
    }
}

TEST(FlowPeriodPillar, RefusesWhatNamesNoPillar) {
    const struct {
        const char* name;
        std::uint8_t level, stem;
        ZiweiPeriodFacts period;
    } cases[] = {
        {"level 5", 5, 0, {0, 0, 0}},
        {"stem 10 in the yearly layer", 1, 10, {0, 0, 0}},
        {"month branch 12", 2, 0, {12, 0, 0}},
        {"day branch 12", 3, 0, {0, (1 << 4) | 12, 0}},
        {"day stem 10", 3, 0, {0, (10 << 4) | 1, 0}},
        {"hour branch 12", 4, 0, {0, 0, 12}},
    };
    for (const auto& c : cases) {
        ZiweiFlowLayer layer;
        layer.level = c.level;
        layer.coordinate_stem = c.stem;
        bool has = false;
        ZiweiPillar got{99, 99};
        EXPECT_EQ(flow_period_pillar(layer, c.period, &has, &got), kInvalidArgument) << c.name;
        EXPECT_EQ(got.stem, 99) << c.name;
        EXPECT_FALSE(has) << c.name;
    }
    // The finer periods' values are not looked at by the layers that do not use them.
    ZiweiFlowLayer yearly;
    yearly.level = 1;
    bool has = false;
    ZiweiPillar got;
    EXPECT_EQ(flow_period_pillar(yearly, {12, 0xFF, 12}, &has, &got), kOk);
}

TEST(SharedNameFlags, OnlyNamesShownTwiceInTheSameList) {
    const struct {
        const char* name;
        std::vector<std::uint32_t> groups;
        std::vector<std::uint8_t> want;
    } cases[] = {
        {"empty list", {}, {}},
        {"all distinct", {0, 1, 2}, {0, 0, 0}},
        {"one pair apart", {4, 1, 4, 2}, {1, 0, 1, 0}},
        {"three of a name", {7, 7, 0, 7}, {1, 1, 0, 1}},
        {"large group numbers", {300, 2, 300}, {1, 0, 1}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> got{9};
        ASSERT_EQ(shared_name_flags(c.groups, &got), kOk) << c.name;
        EXPECT_EQ(got, c.want) << c.name;
    }
    EXPECT_EQ(shared_name_flags({}, nullptr), kInvalidArgument);
}

}  // namespace
}  // namespace veskor::ziwei
