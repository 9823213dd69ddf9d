/*
 * Checks decade and small-limit placement against hand-worked cases, and checks that each refused
 * call leaves its output unchanged. Expected branches are written as offsets from a fixed life
 * branch. Expected stems and palaces are read back from the same chart, so the cases check the
 * stepping and age arithmetic.
 */
#include "flow/decade.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

#include "flow/flow_test_support.hpp"

namespace veskor::ziwei {
namespace {

using testing::make_natal;
using testing::mod12;
using testing::NatalSetup;
using testing::palace_of;

// Life palace branch for the decade cases; each case's offset is counted from here.
constexpr std::uint8_t kLife = 2;

// Cases pair bureau, gender and birth-year parity so that both decade directions and both
// childhood strategies are covered, including a negative birth year, where floor_mod still reads
// -3 as odd.
TEST(DecadeFlow, DecadesAndChildhoodYears) {
    const struct {
        const char* name;
        // Index into the bureau list; the case comments give its number, e.g. 0 is water 2 and 4
        // is fire 6.
        std::uint8_t bureau;
        std::uint8_t gender;
        std::int32_t birth_year;
        std::int32_t target_year;
        std::int32_t strategy;
        int offset;  // branches forward of the life palace
        std::uint16_t index;
        std::int32_t start_age, end_age, start_year, end_year;
        bool childhood;
    } cases[] = {
        // Water 2, 1990 (yang) and gender 0 run forward; the first decade starts in 1991.
        {"age 1 on the life palace", 0, 0, 1990, 1990, 0, 0, 0, 1, 1, 1990, 1990, true},
        {"first decade", 0, 0, 1990, 1991, 0, 0, 1, 2, 11, 1991, 2000, false},
        {"last year of the first decade", 0, 0, 1990, 2000, 0, 0, 1, 2, 11, 1991, 2000, false},
        {"second decade one branch forward", 0, 0, 1990, 2001, 0, 1, 2, 12, 21, 2001, 2010, false},
        // Fire 6, 1991 (yin) and gender 0 run backward; the first decade starts in 1996.
        {"last childhood year, fixed offsets", 4, 0, 1991, 1995, 0, -10, 0, 5, 5, 1995, 1995, true},
        {"last childhood year, decade direction", 4, 0, 1991, 1995, 1, -4, 0, 5, 5, 1995, 1995,
         true},
        {"first decade starts at the bureau", 4, 0, 1991, 1996, 0, 0, 1, 6, 15, 1996, 2005, false},
        {"second decade backward", 4, 0, 1991, 2006, 0, -1, 2, 16, 25, 2006, 2015, false},
        {"yin year with gender 1 runs forward", 4, 1, 1991, 2006, 0, 1, 2, 16, 25, 2006, 2015,
         false},
        {"age 4, fixed offsets", 4, 0, 1990, 1993, 0, -2, 0, 4, 4, 1993, 1993, true},
        {"age 4, forward decade direction", 4, 0, 1990, 1993, 1, 3, 0, 4, 4, 1993, 1993, true},
        {"age 2, fixed offsets", 1, 1, 2000, 2001, 0, -4, 0, 2, 2, 2001, 2001, true},
        {"age 2, backward decade direction", 1, 1, 2000, 2001, 1, -1, 0, 2, 2, 2001, 2001, true},
        // -3 is odd: forward with gender 1, backward with gender 0.
        {"negative odd year, gender 1", 0, 1, -3, 8, 0, 1, 2, 12, 21, 8, 17, false},
        {"negative odd year, gender 0", 0, 0, -3, 8, 0, -1, 2, 12, 21, 8, 17, false},
        {"twelve decades wrap around", 0, 0, 1990, 2111, 0, 0, 13, 122, 131, 2111, 2120, false},
    };
    // Each expected branch is kLife + offset wrapped into 0..11. Example: the last case's 2111 is
    // decade (2111 - 1991) / 10 + 1 = 13, and its offset of 12 wraps back onto the life palace.
    for (const auto& c : cases) {
        // Only the life branch, bureau and gender vary; other setup fields keep make_natal's
        // defaults.
        const NatalSetup setup{.life = kLife, .bureau = c.bureau, .gender = c.gender};
        const NatalChartRecord natal = make_natal(setup);
        ZiweiDecadeFlow flow;
        ASSERT_EQ(compute_decade_flow(natal, c.birth_year, c.target_year, c.strategy, &flow), kOk)
            << c.name;
        const std::uint8_t branch = mod12(kLife + c.offset);
        // The level is Decade for childhood years as well.
        EXPECT_EQ(flow.level, 0) << c.name;
        EXPECT_EQ(flow.branch, branch) << c.name;
        EXPECT_EQ(flow.stem, natal.palace_stems[branch]) << c.name;
        EXPECT_EQ(flow.palace, palace_of(setup, branch)) << c.name;
        EXPECT_EQ(flow.index, c.index) << c.name;
        EXPECT_EQ(flow.start_age, c.start_age) << c.name;
        EXPECT_EQ(flow.end_age, c.end_age) << c.name;
        EXPECT_EQ(flow.start_year, c.start_year) << c.name;
        EXPECT_EQ(flow.end_year, c.end_year) << c.name;
        EXPECT_EQ(flow.is_childhood, c.childhood) << c.name;
    }
}

// With palaces running backward from the life palace, a fixed offset of k branches back lands on
// palace k.
TEST(DecadeFlow, FixedOffsetsVisitTheChildhoodPalaces) {
    // Fire 6 leaves ages 1..5 before the first decade: palaces 0, 4, 5, 2, 10.
    const NatalSetup setup{.bureau = 4};
    const NatalChartRecord natal = make_natal(setup);
    const std::uint8_t palaces[] = {0, 4, 5, 2, 10};
    for (int age = 1; age <= 5; ++age) {
        ZiweiDecadeFlow flow;
        // Age counts the birth year as 1, so age n falls in year 2000 + n - 1.
        ASSERT_EQ(compute_decade_flow(natal, 2000, 2000 + age - 1, 0, &flow), kOk);
        EXPECT_EQ(flow.palace, palaces[age - 1]) << age;
    }
}

TEST(DecadeFlow, FailuresLeaveOutputUnchanged) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    using Mutate = std::function<void(NatalChartRecord&)>;
    const Mutate keep = [](NatalChartRecord&) {};
    // The overflow cases use the default water 2 bureau. Born kMin with target kMax gives a decade
    // number of about 4.3e8, above the uint16 limit. Born kMax - 47 gives first year kMax - 46 and
    // decade 5 starting at kMax - 6, whose end year passes int32.
    const struct {
        const char* name;
        std::int32_t birth_year, target_year, strategy;
        Mutate mutate;
    } cases[] = {
        {"strategy 2", 1990, 2000, 2, keep},
        {"strategy -1", 1990, 2000, -1, keep},
        {"target before birth", 1990, 1989, 0, keep},
        {"decade number above 65535", kMin, kMax, 0, keep},
        {"end year beyond 32 bits", kMax - 47, kMax, 0, keep},
        {"gender 2", 1990, 2000, 0, [](NatalChartRecord& n) { n.gender = 2; }},
        {"body branch 12", 1990, 2000, 0, [](NatalChartRecord& n) { n.body_branch = 12; }},
        {"palace stem 10", 1990, 2000, 0, [](NatalChartRecord& n) { n.palace_stems[7] = 10; }},
        {"bureau 5", 1990, 2000, 0, [](NatalChartRecord& n) { n.anchors.bureau = 5; }},
        {"two palaces on one branch", 1990, 2000, 0,
         [](NatalChartRecord& n) { n.anchors.palace_branches[3] = n.anchors.palace_branches[4]; }},
        {"invalid pillar", 1990, 2000, 0,
         [](NatalChartRecord& n) { n.anchors.solar_pillars[1] = 1; }},
    };
    for (const auto& c : cases) {
        NatalChartRecord natal = make_natal();
        c.mutate(natal);
        ZiweiDecadeFlow flow;
        // A sentinel that any write to *out would overwrite.
        flow.index = 999;
        EXPECT_EQ(compute_decade_flow(natal, c.birth_year, c.target_year, c.strategy, &flow),
                  kInvalidArgument)
            << c.name;
        EXPECT_EQ(flow.index, 999) << c.name;
    }
}

TEST(DecadeFlow, LastRepresentableDecade) {
    // Water 2: the decade starting in kMax - 9 ends exactly on the largest year.
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    ZiweiDecadeFlow flow;
    // Born kMax - 50 gives first year kMax - 49 and decade 5 starting at kMax - 9, so the end year
    // lands exactly on kMax and the range check still passes.
    ASSERT_EQ(compute_decade_flow(make_natal(), kMax - 50, kMax, 0, &flow), kOk);
    EXPECT_EQ(flow.end_year, kMax);
}

TEST(SmallLimit, StartsByYearBranchAndMovesByGender) {
    const struct {
        std::uint8_t year_branch;
        std::uint8_t gender;
        std::int32_t age;
        std::uint8_t branch;
    } cases[] = {
        {2, 0, 1, 4},   // yin year starts on chen
        {2, 0, 2, 5},   // male: forward
        {2, 1, 2, 3},   // female: backward
        {0, 0, 1, 10},  // zi year on xu
        {8, 0, 1, 10},  // shen year on xu
        {1, 0, 1, 7},   // chou year on wei
        {11, 1, 1, 1},  // hai year on chou
        {3, 0, 13, 1},  // a full round returns to the start
        {0, 1, 14, 9}, {6, 0, 100, 7},
    };
    // The last three cases wrap. Branch 3 shares hai's start, chou, and 1 + 12 steps returns to 1.
    // Zi starts on xu, and 10 - 13 wraps to 9. Wu shares yin's chen, and 4 + 99 = 103, which is 7.
    for (const auto& c : cases) {
        const NatalSetup setup{.gender = c.gender};
        const NatalChartRecord natal = make_natal(setup);
        ZiweiSmallLimit limit;
        ASSERT_EQ(compute_small_limit(natal, c.year_branch, c.age, &limit), kOk);
        EXPECT_EQ(limit.branch, c.branch) << int{c.year_branch} << " " << c.age;
        EXPECT_EQ(limit.stem, natal.palace_stems[c.branch]);
        EXPECT_EQ(limit.palace, palace_of(setup, c.branch));
        EXPECT_EQ(limit.virtual_age, c.age);
    }
}

// Each case breaks one input; virtual_age 77 on the sentinel shows the result was never written.
TEST(SmallLimit, FailuresLeaveOutputUnchanged) {
    const struct {
        const char* name;
        std::uint8_t year_branch;
        std::int32_t age;
        std::uint8_t gender;
    } cases[] = {
        {"age 0", 2, 0, 0},
        {"negative age", 2, -1, 0},
        {"year branch 12", 12, 1, 0},
        {"corrupt gender", 2, 1, 2},
    };
    for (const auto& c : cases) {
        NatalChartRecord natal = make_natal();
        natal.gender = c.gender;
        ZiweiSmallLimit limit;
        limit.virtual_age = 77;
        EXPECT_EQ(compute_small_limit(natal, c.year_branch, c.age, &limit), kInvalidArgument)
            << c.name;
        EXPECT_EQ(limit.virtual_age, 77) << c.name;
    }
}

}  // namespace
}  // namespace veskor::ziwei
