#include "engine/anchors.hpp"

#include <gtest/gtest.h>

namespace veskor::ziwei {
namespace {

using Branches = std::array<std::uint8_t, 12>;

// Facts with the lunar year stem, effective month, lunar day and lunar hour branch given;
// the solar year is gui-hai unless changed.
BirthFacts make_facts(std::uint8_t year_stem, std::uint8_t month, std::uint8_t day,
                      std::uint8_t hour_branch) {
    BirthFacts facts;
    const auto year_branch = static_cast<std::uint8_t>(year_stem % 2);
    const auto hour_stem = static_cast<std::uint8_t>(hour_branch % 2);
    facts.lunar_pillars = {year_stem, year_branch, 2, 2, 4, 4, hour_stem, hour_branch};
    facts.solar_pillars = {9, 11, 1, 1, 4, 4, hour_stem, hour_branch};
    facts.effective_lunar_month = month;
    facts.lunar_day = day;
    return facts;
}

struct Computed {
    Status status;
    ZiweiAnchors anchors;
    std::uint8_t body;
};

Computed compute(const BirthFacts& facts, ChartOptions options = {}) {
    Computed out{};
    out.status = compute_anchors(facts, options, &out.anchors, &out.body);
    return out;
}

Branches palaces_from(int life) {
    Branches out{};
    for (int k = 0; k < 12; ++k) out[k] = static_cast<std::uint8_t>((life - k + 12) % 12);
    return out;
}

TEST(ComputeAnchors, WorkedExamples) {
    // Month 1, day 1, hour zi, jia year: fire bureau.
    for (std::uint8_t boundary : {0, 1}) {
        BirthFacts facts = make_facts(0, 1, 1, 0);
        facts.solar_pillars[0] = 0;  // jia either way
        facts.solar_pillars[1] = 0;
        ChartOptions options;
        options.wu_hu_dun_boundary = boundary;
        const Computed c = compute(facts, options);
        ASSERT_EQ(c.status, kOk);
        EXPECT_EQ(c.body, 2);
        EXPECT_EQ(c.anchors.bureau, 4);
        EXPECT_EQ(c.anchors.ziwei, 9);
        EXPECT_EQ(c.anchors.tianfu, 7);
        EXPECT_EQ(c.anchors.palace_branches, (Branches{2, 1, 0, 11, 10, 9, 8, 7, 6, 5, 4, 3}));
        EXPECT_EQ(c.anchors.solar_pillars, facts.solar_pillars);
        EXPECT_EQ(c.anchors.lunar_pillars, facts.lunar_pillars);
    }
    // Month 5, day 17, hour wu, ding year: wood bureau.
    const Computed c = compute(make_facts(3, 5, 17, 6));
    ASSERT_EQ(c.status, kOk);
    EXPECT_EQ(c.body, 0);
    EXPECT_EQ(c.anchors.palace_branches[0], 0);
    EXPECT_EQ(c.anchors.bureau, 1);
    EXPECT_EQ(c.anchors.ziwei, 6);
    EXPECT_EQ(c.anchors.tianfu, 10);
}

TEST(ComputeAnchors, ZiweiByBureauAndDay) {
    const struct {
        std::uint8_t year_stem, month, hour;  // chooses the bureau
        std::uint8_t day;
        std::uint8_t bureau, ziwei, tianfu;
    } cases[] = {
        {0, 1, 0, 1, 4, 9, 7},    // fire: q = -4
        {0, 1, 0, 30, 4, 6, 10},  // fire: remainder 0
        {0, 5, 6, 1, 0, 1, 3},    // water
        {0, 5, 6, 2, 0, 2, 2},
        {0, 5, 6, 3, 0, 2, 2},
        {0, 5, 6, 4, 0, 3, 1},
        {3, 5, 6, 1, 1, 4, 0},  // wood
        {3, 5, 6, 2, 1, 1, 3},
        {3, 5, 6, 3, 1, 2, 2},
        {3, 5, 6, 4, 1, 5, 11},
        {3, 5, 6, 6, 1, 3, 1},
    };
    for (const auto& c : cases) {
        const Computed r = compute(make_facts(c.year_stem, c.month, c.day, c.hour));
        ASSERT_EQ(r.status, kOk) << int(c.day);
        EXPECT_EQ(r.anchors.bureau, c.bureau) << int(c.day);
        EXPECT_EQ(r.anchors.ziwei, c.ziwei) << int(c.bureau) << " " << int(c.day);
        EXPECT_EQ(r.anchors.tianfu, c.tianfu) << int(c.bureau) << " " << int(c.day);
    }
}

TEST(ComputeAnchors, ZiweiAndTianfuMeetOnlyAtYinAndShen) {
    for (std::uint8_t stem = 0; stem < 10; ++stem) {
        for (std::uint8_t day = 1; day <= 30; ++day) {
            const Computed r = compute(make_facts(stem, 3, day, 4));
            ASSERT_EQ(r.status, kOk);
            if (r.anchors.ziwei == r.anchors.tianfu) {
                EXPECT_TRUE(r.anchors.ziwei == 2 || r.anchors.ziwei == 8) << int(r.anchors.ziwei);
            }
        }
    }
}

TEST(ComputeAnchors, LifeAndBodyByChartMode) {
    const struct {
        std::uint8_t month, hour, mode;
        std::uint8_t life, body;
    } cases[] = {
        {1, 0, 0, 2, 2},   {1, 0, 1, 2, 2},  {1, 0, 2, 4, 2},  {12, 11, 0, 2, 0},
        {12, 11, 1, 0, 0}, {12, 11, 2, 4, 0}, {5, 6, 0, 0, 0},  {3, 1, 0, 3, 5},
        {3, 1, 1, 5, 5},   {11, 2, 2, 0, 2},
    };
    for (const auto& c : cases) {
        ChartOptions options;
        options.chart_mode = c.mode;
        const Computed r = compute(make_facts(0, c.month, 10, c.hour), options);
        ASSERT_EQ(r.status, kOk);
        EXPECT_EQ(r.anchors.palace_branches, palaces_from(c.life))
            << int(c.month) << " " << int(c.hour) << " " << int(c.mode);
        EXPECT_EQ(r.body, c.body) << int(c.month) << " " << int(c.hour) << " " << int(c.mode);
    }
    EXPECT_EQ(palaces_from(0), (Branches{0, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(ComputeAnchors, SolarOrLunarYearStemForTheBureau) {
    // Lunar jia year, solar gui year (born after the lunar new year, before spring begins):
    // life branch 2 has stem bing (fire bureau) from jia and stem jia (water bureau) from gui.
    const BirthFacts facts = make_facts(0, 1, 1, 0);
    ChartOptions lunar, solar;
    solar.wu_hu_dun_boundary = 0;
    EXPECT_EQ(compute(facts, lunar).anchors.bureau, 4);
    EXPECT_EQ(compute(facts, solar).anchors.bureau, 0);

    // And the other way round: lunar gui, solar jia.
    BirthFacts swapped = facts;
    std::swap(swapped.lunar_pillars[0], swapped.solar_pillars[0]);
    std::swap(swapped.lunar_pillars[1], swapped.solar_pillars[1]);
    EXPECT_EQ(compute(swapped, lunar).anchors.bureau, 0);
    EXPECT_EQ(compute(swapped, solar).anchors.bureau, 4);
}

TEST(ComputeAnchors, InvalidInputsLeaveOutputs) {
    const struct {
        const char* name;
        void (*mutate)(BirthFacts&, ChartOptions&);
    } cases[] = {
        {"chart mode 3", [](BirthFacts&, ChartOptions& o) { o.chart_mode = 3; }},
        {"wu hu dun 2", [](BirthFacts&, ChartOptions& o) { o.wu_hu_dun_boundary = 2; }},
        {"sihua 2", [](BirthFacts&, ChartOptions& o) { o.sihua_boundary = 2; }},
        {"body master 2", [](BirthFacts&, ChartOptions& o) { o.body_master_boundary = 2; }},
        {"day 0", [](BirthFacts& f, ChartOptions&) { f.lunar_day = 0; }},
        {"day 31", [](BirthFacts& f, ChartOptions&) { f.lunar_day = 31; }},
        {"month 0", [](BirthFacts& f, ChartOptions&) { f.effective_lunar_month = 0; }},
        {"month 13", [](BirthFacts& f, ChartOptions&) { f.effective_lunar_month = 13; }},
        {"solar year parity", [](BirthFacts& f, ChartOptions&) { f.solar_pillars[1] = 0; }},
        {"solar hour branch 12", [](BirthFacts& f, ChartOptions&) { f.solar_pillars[7] = 12; }},
        {"lunar month stem 10", [](BirthFacts& f, ChartOptions&) { f.lunar_pillars[2] = 10; }},
        {"lunar hour parity", [](BirthFacts& f, ChartOptions&) { f.lunar_pillars[6] = 1; }},
    };
    for (const auto& c : cases) {
        BirthFacts facts = make_facts(0, 1, 1, 0);
        ChartOptions options;
        c.mutate(facts, options);
        ZiweiAnchors anchors;
        anchors.bureau = 42;
        std::uint8_t body = 42;
        EXPECT_EQ(compute_anchors(facts, options, &anchors, &body), kInvalidArgument) << c.name;
        EXPECT_EQ(anchors.bureau, 42) << c.name;
        EXPECT_EQ(body, 42) << c.name;
    }
}

TEST(PalaceStems, FiveTigersRule) {
    // The stem of the yin branch: jia/ji bing, yi/geng wu, bing/xin geng, ding/ren ren, wu/gui jia.
    const std::uint8_t yin_stem[10] = {2, 4, 6, 8, 0, 2, 4, 6, 8, 0};
    for (std::uint8_t stem = 0; stem < 10; ++stem) {
        std::array<std::uint8_t, 12> stems{};
        ASSERT_EQ(palace_stems(stem, &stems), kOk);
        EXPECT_EQ(stems[2], yin_stem[stem]) << int(stem);
        for (int b = 3; b < 12; ++b) EXPECT_EQ(stems[b], (stems[b - 1] + 1) % 10);
        EXPECT_EQ(stems[0], (stems[11] + 1) % 10);
        EXPECT_EQ(stems[1], (stems[0] + 1) % 10);
    }
    std::array<std::uint8_t, 12> jia{}, ji{};
    palace_stems(0, &jia);
    palace_stems(5, &ji);
    EXPECT_EQ(jia, (std::array<std::uint8_t, 12>{2, 3, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1}));
    EXPECT_EQ(jia, ji);

    std::array<std::uint8_t, 12> untouched{};
    untouched.fill(99);
    const auto before = untouched;
    EXPECT_EQ(palace_stems(10, &untouched), kInvalidArgument);
    EXPECT_EQ(untouched, before);
}

TEST(AnchorsValid, RecordCheck) {
    const Computed good = compute(make_facts(0, 1, 1, 0));
    ASSERT_EQ(good.status, kOk);
    EXPECT_TRUE(anchors_valid(good.anchors));

    const struct {
        const char* name;
        void (*mutate)(ZiweiAnchors&);
    } cases[] = {
        {"bureau 5", [](ZiweiAnchors& a) { a.bureau = 5; }},
        {"ziwei 12", [](ZiweiAnchors& a) { a.ziwei = 12; }},
        {"tianfu 12", [](ZiweiAnchors& a) { a.tianfu = 12; }},
        {"palace 12", [](ZiweiAnchors& a) { a.palace_branches[11] = 12; }},
        {"two palaces on one branch",
         [](ZiweiAnchors& a) { a.palace_branches[5] = a.palace_branches[4]; }},
        {"solar pillar parity", [](ZiweiAnchors& a) { a.solar_pillars[5] = 5; }},
        {"lunar pillar stem 10", [](ZiweiAnchors& a) { a.lunar_pillars[6] = 10; }},
    };
    for (const auto& c : cases) {
        ZiweiAnchors anchors = good.anchors;
        c.mutate(anchors);
        EXPECT_FALSE(anchors_valid(anchors)) << c.name;
    }
}

}  // namespace
}  // namespace veskor::ziwei
