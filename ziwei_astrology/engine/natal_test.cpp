#include "engine/natal.hpp"

#include <array>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/input_source.hpp"

namespace veskor::ziwei {
namespace {

// A row-major record over the given inputs; cell(i) gives the branch of flat cell i.
PlacementRecord make_record(StarId star, std::initializer_list<InputSource> inputs,
                            const std::function<std::uint8_t(std::size_t)>& cell) {
    PlacementRecord record;
    record.star = star;
    record.dims = static_cast<std::uint8_t>(inputs.size());
    std::copy(inputs.begin(), inputs.end(), record.inputs.begin());
    std::uint16_t product = 1;
    for (int d = record.dims - 1; d >= 0; --d) {
        record.strides[d] = product;
        product = static_cast<std::uint16_t>(product * input_cardinality(record.inputs[d]));
    }
    record.count = product;
    for (std::size_t i = 0; i < product; ++i) record.positions[i] = cell(i);
    return record;
}

std::uint8_t identity(std::size_t i) { return static_cast<std::uint8_t>(i % 12); }

// Natal stars A..F (0..5) and one flow star G (6).
enum : StarId { A, B, C, D, E, F, G };

// Lunar jia-zi year, solar gui-hai year, lunar month 1, day 1, hour zi: life and body at
// branch 2, fire bureau, Ziwei 9. Palace stems from jia by branch: 2 3 2 3 4 5 6 7 8 9 0 1.
struct NatalChart {
    BirthFacts facts;
    ZiweiAnchors anchors;
    std::uint8_t body = 0;
    ChartOptions options;
    CompiledZiweiTables tables;

    NatalChart() {
        facts.lunar_pillars = {0, 0, 2, 2, 4, 4, 0, 0};
        facts.solar_pillars = {9, 11, 1, 1, 4, 4, 0, 0};
        facts.effective_lunar_month = 1;
        facts.lunar_day = 1;
        facts.solar_day_from_previous_jie = 3;
        facts.gender = 0;
        EXPECT_EQ(compute_anchors(facts, options, &anchors, &body), kOk);

        tables.format_version = 2;
        tables.star_count = 7;
        tables.natal_star_count = 6;
        tables.registry_fingerprint = 0x1234;
        tables.natal_placements = {
            make_record(A, {input::kAnchorZiwei}, identity),  // branch 9
            make_record(B, {input::kAnchorLife}, identity),   // branch 2
            make_record(C, {input::kLunarYearStem, input::kAnchorBureau}, identity),  // cell 4
            make_record(D, {input::kBirthGender}, [](std::size_t g) { return g == 0 ? 6 : 7; }),
            make_record(E, {input::kAnchorZiwei}, [](std::size_t z) { return (z + 6) % 12; }),
            make_record(F, {input::kAnchorZiwei}, [](std::size_t) { return 5; }),
        };
        tables.flow_placements = {make_record(G, {input::kSolarYearStem}, identity)};
        tables.brightness.resize(7);
        for (auto& row : tables.brightness) row.levels.fill(3);
        tables.brightness[A].levels[9] = -1;
        tables.brightness[B].levels[2] = 6;
        // F fills every row that a test does not set.
        for (auto& row : tables.transforms) row.stars = {F, F, F, F};
        tables.transforms[0].stars = {B, C, F, A};  // jia: birth year, and branch 10's stem
        tables.transforms[9].stars = {F, E, F, A};  // gui: branch 9's stem, opposite of 3
        tables.transforms[6].stars = {D, F, F, F};  // geng: branch 6's stem
        tables.transforms[2].stars = {F, F, B, F};  // bing: branch 2's stem
        tables.transforms[8].stars = {F, F, F, B};  // ren: branch 8's stem, opposite of 2
    }

    Status natal(NatalChartRecord* out) const {
        return evaluate_natal(facts, anchors, body, options, tables, out);
    }

    NatalChartRecord natal_ok() const {
        NatalChartRecord record;
        EXPECT_EQ(natal(&record), kOk);
        return record;
    }
};

struct NatalFixture : ::testing::Test, NatalChart {};

TEST_F(NatalFixture, FixtureTablesAreValid) { EXPECT_TRUE(tables.validate()); }

TEST_F(NatalFixture, EvaluatePlacementReadsTheCell) {
    const struct {
        const char* name;
        PlacementRecord record;
        std::uint8_t want;
    } cases[] = {
        {"ziwei", make_record(A, {input::kAnchorZiwei}, identity), 9},
        {"year stem x bureau, strides 5 and 1",
         make_record(A, {input::kSolarYearStem, input::kAnchorBureau},
                     [](std::size_t i) { return i == 5 * 9 + 4 ? 11 : 0; }),
         11},
        {"three inputs",
         make_record(A, {input::kAnchorBureau, input::kLunarMonthIndex, input::kBirthGender},
                     [](std::size_t i) { return i == 4 * 24 + 0 * 2 + 0 ? 8 : 1; }),
         8},
        {"lunar day index", make_record(A, {input::kLunarDayIndex}, identity), 0},
        {"solar day index", make_record(A, {input::kSolarDayIndex}, identity), 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.record.count, c.record.strides[0] * input_cardinality(c.record.inputs[0]));
        std::uint8_t branch = 99;
        ASSERT_TRUE(evaluate_placement(c.record, facts, anchors, body, &branch)) << c.name;
        EXPECT_EQ(branch, c.want) << c.name;
    }
}

TEST_F(NatalFixture, EvaluatePlacementRejectsBadRecordsAndInputs) {
    const PlacementRecord good = make_record(A, {input::kAnchorZiwei}, identity);
    const struct {
        const char* name;
        void (*mutate)(PlacementRecord&, BirthFacts&);
    } cases[] = {
        {"dims 0", [](PlacementRecord& r, BirthFacts&) { r.dims = 0; }},
        {"dims 4", [](PlacementRecord& r, BirthFacts&) { r.dims = 4; }},
        {"code 30", [](PlacementRecord& r, BirthFacts&) { r.inputs[0] = 30; }},
        {"cell beyond count", [](PlacementRecord& r, BirthFacts&) { r.count = 9; }},
        {"count above 384", [](PlacementRecord& r, BirthFacts&) { r.count = 385; }},
        {"position 12", [](PlacementRecord& r, BirthFacts&) { r.positions[9] = 12; }},
        {"solar day index of day 0",
         [](PlacementRecord& r, BirthFacts& f) {
             r = make_record(A, {input::kSolarDayIndex}, identity);
             f.solar_day_from_previous_jie = 0;
         }},
        {"gender 2",
         [](PlacementRecord& r, BirthFacts& f) {
             r = make_record(A, {input::kBirthGender}, identity);
             f.gender = 2;
         }},
    };
    for (const auto& c : cases) {
        PlacementRecord record = good;
        BirthFacts changed = facts;
        c.mutate(record, changed);
        std::uint8_t branch = 99;
        EXPECT_FALSE(evaluate_placement(record, changed, anchors, body, &branch)) << c.name;
        EXPECT_EQ(branch, 99) << c.name;
    }
}

TEST_F(NatalFixture, PlacesEveryNatalStarOnce) {
    const NatalChartRecord record = natal_ok();
    const std::uint8_t want[] = {9, 2, 4, 6, 3, 5, kNoBranch};
    std::vector<std::uint8_t> table;
    ASSERT_EQ(star_branch_table(record, &table), kOk);
    EXPECT_EQ(table, std::vector<std::uint8_t>(std::begin(want), std::end(want)));
    // The record keeps each star's branch as placed: the same, without deriving a table.
    for (std::size_t star = 0; star <= 7; ++star)
        EXPECT_EQ(record.star_branches.at(star), star < 7 ? want[star] : kNoBranch) << star;
    for (const auto& stars : record.palace_stars) EXPECT_EQ(stars.size(), 7u);

    EXPECT_EQ(record.facts.lunar_day, facts.lunar_day);
    EXPECT_EQ(record.registry_fingerprint, 0x1234u);
    EXPECT_EQ(record.anchors.palace_branches, anchors.palace_branches);
    EXPECT_EQ(record.body_branch, 2);
    EXPECT_EQ(record.gender, 0);
    EXPECT_EQ(record.palace_stems,
              (std::array<std::uint8_t, 12>{2, 3, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1}));
}

TEST_F(NatalFixture, PalaceStemsFollowTheChosenYearStem) {
    options.wu_hu_dun_boundary = 0;  // solar gui year
    ASSERT_EQ(compute_anchors(facts, options, &anchors, &body), kOk);
    EXPECT_EQ(natal_ok().palace_stems,
              (std::array<std::uint8_t, 12>{0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(NatalFixture, TransformMarks) {
    const struct {
        const char* name;
        std::uint8_t sihua_boundary, gender;
        std::uint8_t stem;
        std::array<StarId, 4> stars;
        std::array<std::uint16_t, 7> marks;
    } cases[] = {
        // A: jia ji and gui (own stem) ji; B: jia lu, bing (own) ke, ren (opposite) ji;
        // C: jia quan and jia (opposite) quan; D: geng (own) lu; E: gui (opposite) quan;
        // F: jia ke and every own and opposite mark.
        {"lunar jia year", 1, 0, 0, {B, C, F, A}, {0x088, 0x841, 0x202, 0x010, 0x200, 0xFF4, 0}},
        {"gender moves D", 1, 1, 0, {B, C, F, A}, {0x088, 0x841, 0x202, 0x000, 0x200, 0xFF4, 0}},
        {"solar gui year", 0, 0, 9, {F, E, F, A}, {0x088, 0x840, 0x200, 0x010, 0x202, 0xFF5, 0}},
    };
    for (const auto& c : cases) {
        options.sihua_boundary = c.sihua_boundary;
        facts.gender = c.gender;
        const NatalChartRecord record = natal_ok();
        EXPECT_EQ(record.transform_stem, c.stem) << c.name;
        EXPECT_EQ(record.transform_stars, c.stars) << c.name;
        EXPECT_EQ(record.transform_marks,
                  std::vector<std::uint16_t>(c.marks.begin(), c.marks.end()))
            << c.name;
    }
}

TEST_F(NatalFixture, Masters) {
    EXPECT_EQ(natal_ok().life_master, kNoStar);
    EXPECT_EQ(natal_ok().body_master, kNoStar);

    tables.masters.present = 1;
    for (std::size_t b = 0; b < 12; ++b) {
        tables.masters.life[b] = static_cast<StarId>(b % 6);
        tables.masters.body[b] = static_cast<StarId>((b + 1) % 6);
    }
    const struct {
        std::uint8_t chart_mode, body_master_boundary;
        StarId life, body;
    } cases[] = {
        {0, 1, 2, 1},  // life branch 2; lunar year branch 0
        {0, 0, 2, 0},  // solar year branch 11
        {2, 1, 4, 1},  // life branch 4
    };
    for (const auto& c : cases) {
        options.chart_mode = c.chart_mode;
        options.body_master_boundary = c.body_master_boundary;
        ASSERT_EQ(compute_anchors(facts, options, &anchors, &body), kOk);
        const NatalChartRecord record = natal_ok();
        EXPECT_EQ(record.life_master, c.life) << int(c.chart_mode);
        EXPECT_EQ(record.body_master, c.body) << int(c.body_master_boundary);
    }
}

TEST_F(NatalFixture, FailuresLeaveTheRecord) {
    const struct {
        const char* name;
        void (*mutate)(NatalChart&);
    } cases[] = {
        {"invalid anchors", [](NatalChart& f) { f.anchors.palace_branches[1] = 2; }},
        {"body 12", [](NatalChart& f) { f.body = 12; }},
        {"gender 2", [](NatalChart& f) { f.facts.gender = 2; }},
        {"wu hu dun 2", [](NatalChart& f) { f.options.wu_hu_dun_boundary = 2; }},
        {"sihua 2", [](NatalChart& f) { f.options.sihua_boundary = 2; }},
        {"body master 2", [](NatalChart& f) { f.options.body_master_boundary = 2; }},
        {"tables never built", [](NatalChart& f) { f.tables.format_version = 0; }},
        {"transform of a flow star", [](NatalChart& f) { f.tables.transforms[3].stars[1] = G; }},
        {"placement input fails",
         [](NatalChart& f) {
             f.tables.natal_placements[F] = make_record(F, {input::kSolarDayIndex}, identity);
             f.facts.solar_day_from_previous_jie = 0;
         }},
    };
    const NatalChartRecord sentinel = [] {
        NatalChartRecord r;
        r.gender = 9;
        r.palace_stars[3] = DynamicBitset(5, true);
        r.transform_marks = {1, 2, 3};
        return r;
    }();
    for (const auto& c : cases) {
        NatalChart f;
        c.mutate(f);
        NatalChartRecord record = sentinel;
        EXPECT_EQ(f.natal(&record), kInvalidArgument) << c.name;
        EXPECT_EQ(record.gender, 9) << c.name;
        EXPECT_EQ(record.palace_stars[3], DynamicBitset(5, true)) << c.name;
        EXPECT_EQ(record.transform_marks, sentinel.transform_marks) << c.name;
    }
    EXPECT_EQ(natal(nullptr), kInvalidArgument);
}

TEST_F(NatalFixture, StarBranchTableFailures) {
    const NatalChartRecord good = natal_ok();
    const std::vector<std::uint8_t> sentinel = {1, 2, 3};

    NatalChartRecord twice = good;
    twice.palace_stars[0].set(A);  // A also stands in branch 9
    std::vector<std::uint8_t> table = sentinel;
    EXPECT_EQ(star_branch_table(twice, &table), kInvalidArgument);
    EXPECT_EQ(table, sentinel);

    NatalChartRecord uneven = good;
    uneven.palace_stars[11].resize(8);
    EXPECT_EQ(star_branch_table(uneven, &table), kInvalidArgument);
    EXPECT_EQ(table, sentinel);

    ASSERT_EQ(star_branch_table(NatalChartRecord{}, &table), kOk);
    EXPECT_TRUE(table.empty());
}

// Twelve sets of `bits` bits with each (star, branch) placed.
std::array<DynamicBitset, kBranchCount> branch_sets(
    std::size_t bits, std::initializer_list<std::pair<std::size_t, std::uint8_t>> placed) {
    std::array<DynamicBitset, kBranchCount> sets;
    for (DynamicBitset& set : sets) set.resize(bits);
    for (const auto& [star, branch] : placed) sets[branch].set(star);
    return sets;
}

// The ids by branch are the branch table read branch by branch, after any ids already there:
// in one word, across words, in sets past the inline words, and for the fixture's chart.
TEST_F(NatalFixture, StarsByBranchFollowTheBranchTable) {
    const struct {
        const char* name;
        std::array<DynamicBitset, kBranchCount> sets;
        std::vector<StarId> before;
    } cases[] = {
        {"no stars", branch_sets(0, {}), {}},
        {"the fixture's chart", natal_ok().palace_stars, {}},
        {"a branch of several, stars nowhere", branch_sets(20, {{19, 0}, {3, 0}, {7, 11}, {12, 0}}),
         {}},
        {"words past the inline ones",
         branch_sets(300, {{63, 1}, {64, 1}, {0, 1}, {255, 11}, {256, 0}, {299, 5}, {128, 5}}),
         {}},
        {"after ids already there", branch_sets(70, {{69, 3}, {1, 3}, {2, 10}}), {4, 4, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NatalChartRecord record;
        record.palace_stars = c.sets;
        std::vector<std::uint8_t> table;
        ASSERT_EQ(star_branch_table(record, &table), kOk);
        std::vector<StarId> want = c.before;
        std::array<std::uint32_t, kBranchCount + 1> want_starts{};
        for (std::uint8_t b = 0; b < kBranchCount; ++b) {
            want_starts[b] = static_cast<std::uint32_t>(want.size());
            for (std::size_t star = 0; star < table.size(); ++star)
                if (table[star] == b) want.push_back(static_cast<StarId>(star));
        }
        want_starts[kBranchCount] = static_cast<std::uint32_t>(want.size());

        std::vector<StarId> got = c.before;
        std::array<std::uint32_t, kBranchCount + 1> starts{};
        ASSERT_EQ(append_stars_by_branch(c.sets, &got, &starts), kOk);
        EXPECT_EQ(got, want);
        EXPECT_EQ(starts, want_starts);
    }
}

TEST(StarsByBranch, RefusalsLeaveTheOutputUnchanged) {
    auto uneven = branch_sets(70, {{1, 2}});
    uneven[11].resize(71);
    const struct {
        const char* name;
        std::array<DynamicBitset, kBranchCount> sets;
    } cases[] = {
        {"a star on two branches", branch_sets(300, {{5, 1}, {200, 3}, {200, 7}})},
        {"on the first and last branch", branch_sets(7, {{6, 0}, {6, 11}})},
        {"sets of two sizes", uneven},
    };
    const std::vector<StarId> sentinel = {1, 2, 3};
    const std::array<std::uint32_t, kBranchCount + 1> sentinel_starts{9};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<StarId> out = sentinel;
        auto starts = sentinel_starts;
        EXPECT_EQ(append_stars_by_branch(c.sets, &out, &starts), kInvalidArgument);
        EXPECT_EQ(out, sentinel);
        EXPECT_EQ(starts, sentinel_starts);
    }
    std::array<std::uint32_t, kBranchCount + 1> starts{};
    std::vector<StarId> out;
    EXPECT_EQ(append_stars_by_branch(branch_sets(7, {}), nullptr, &starts), kInvalidArgument);
    EXPECT_EQ(append_stars_by_branch(branch_sets(7, {}), &out, nullptr), kInvalidArgument);
}

TEST_F(NatalFixture, BrightnessAt) {
    const struct {
        StarId star;
        std::uint8_t branch;
        Status status;
        std::int8_t level;
    } cases[] = {
        {B, 2, kOk, 6},
        {A, 9, kOk, -1},
        {A, 8, kOk, 3},
        {G, 0, kOk, 3},
        {A, 12, kInvalidArgument, 42},
        {7, 0, kInvalidArgument, 42},
        {kNoStar, 0, kInvalidArgument, 42},
    };
    for (const auto& c : cases) {
        std::int8_t level = 42;
        EXPECT_EQ(brightness_at(tables, c.star, c.branch, &level), c.status) << c.star;
        EXPECT_EQ(level, c.level) << c.star << " " << int(c.branch);
    }
    for (const std::int8_t bad : {7, -2}) {
        tables.brightness[C].levels[4] = bad;
        std::int8_t level = 42;
        EXPECT_EQ(brightness_at(tables, C, 4, &level), kInternalError);
        EXPECT_EQ(level, 42);
    }
}

}  // namespace
}  // namespace veskor::ziwei
