#include "flow/layer_build.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "catalog/input_source.hpp"
#include "flow/flow_test_support.hpp"

namespace veskor::ziwei {
namespace {

using testing::make_natal;
using testing::make_tables;
using testing::NatalSetup;

ZiweiFlowCoordinate coordinate(std::uint8_t level, std::uint8_t stem, std::uint8_t branch,
                               std::uint8_t palace = 0) {
    return ZiweiFlowCoordinate{level, stem, branch, palace};
}

// Branch of each star in a layer, -1 where it stands nowhere.
std::vector<int> positions(const ZiweiFlowLayer& layer) {
    std::vector<int> where(layer.stars[0].size(), -1);
    for (int b = 0; b < 12; ++b) layer.stars[b].for_each_set([&](std::size_t s) { where[s] = b; });
    return where;
}

TEST(FlowInputValue, OnlyYearStemBranchAndGender) {
    const ZiweiFlowCoordinate c = coordinate(2, 7, 9);
    for (InputSource code = 0; code < input::kCount + 2; ++code) {
        std::uint8_t value = 99;
        const bool ok = flow_input_value(code, c, 1, &value);
        switch (code) {
            case input::kSolarYearStem:
            case input::kLunarYearStem:
                EXPECT_TRUE(ok);
                EXPECT_EQ(value, 7);
                break;
            case input::kSolarYearBranch:
            case input::kLunarYearBranch:
                EXPECT_TRUE(ok);
                EXPECT_EQ(value, 9);
                break;
            case input::kBirthGender:
                EXPECT_TRUE(ok);
                EXPECT_EQ(value, 1);
                break;
            default:
                EXPECT_FALSE(ok) << int{code};
                EXPECT_EQ(value, 99) << int{code};
        }
    }
}

TEST(BuildFlowLayer, PlacesFlowStarsByTheCoordinateAndTakesItsStemsTransforms) {
    const struct {
        std::uint8_t gender, stem, branch;
        std::vector<int> where;
    } cases[] = {
        {0, 3, 5, {-1, -1, 3, 5}},
        {1, 3, 5, {-1, -1, 3, 11}},  // the gender-dependent star stands opposite
        {0, 8, 0, {-1, -1, 8, 0}},
    };
    const CompiledZiweiTables tables = make_tables();
    for (const auto& c : cases) {
        const NatalChartRecord natal = make_natal(NatalSetup{.gender = c.gender});
        std::vector<ZiweiFlowLayer> stack;
        ASSERT_EQ(build_flow_layer(natal, tables, coordinate(0, c.stem, c.branch), &stack), kOk);
        ASSERT_EQ(stack.size(), 1u);
        const ZiweiFlowLayer& layer = stack[0];
        EXPECT_EQ(layer.registry_fingerprint, tables.registry_fingerprint);
        EXPECT_EQ(layer.level, 0);
        EXPECT_EQ(layer.life_palace, c.branch);
        EXPECT_EQ(layer.coordinate_branch, c.branch);
        EXPECT_EQ(layer.coordinate_stem, c.stem);
        EXPECT_EQ(layer.transforms, tables.transforms[c.stem].stars);
        EXPECT_EQ(positions(layer), c.where) << int{c.stem} << " " << int{c.gender};
        for (std::size_t star = 0; star < c.where.size(); ++star)
            EXPECT_EQ(layer.star_branches.at(star),
                      c.where[star] < 0 ? kNoBranch : static_cast<std::uint8_t>(c.where[star]))
                << star;
    }
}

TEST(BuildFlowLayer, SameCoordinateGivesTheSameLayer) {
    const NatalChartRecord natal = make_natal();
    const CompiledZiweiTables tables = make_tables();
    std::vector<ZiweiFlowLayer> stack;
    ASSERT_EQ(build_flow_layer(natal, tables, coordinate(0, 4, 6), &stack), kOk);
    ASSERT_EQ(build_flow_layer(natal, tables, coordinate(1, 4, 6), &stack), kOk);
    EXPECT_EQ(stack[0].stars, stack[1].stars);
    EXPECT_EQ(stack[0].transforms, stack[1].transforms);
}

TEST(BuildFlowLayer, WithoutFlowStarsTheSetsAreEmpty) {
    CompiledZiweiTables tables = make_tables();
    tables.star_count = 2;
    tables.flow_placements.clear();
    tables.brightness.resize(2);
    NatalChartRecord natal = make_natal(NatalSetup{.star_count = 2});
    std::vector<ZiweiFlowLayer> stack;
    ASSERT_EQ(build_flow_layer(natal, tables, coordinate(0, 1, 1), &stack), kOk);
    for (const auto& set : stack[0].stars) {
        EXPECT_EQ(set.size(), 2u);
        EXPECT_EQ(set.count(), 0u);
    }
    EXPECT_EQ(stack[0].transforms, tables.transforms[1].stars);
}

TEST(BuildFlowLayer, FailuresLeaveTheStackUnchanged) {
    using Mutate = std::function<void(NatalChartRecord&, CompiledZiweiTables&)>;
    const Mutate keep = [](NatalChartRecord&, CompiledZiweiTables&) {};
    const struct {
        const char* name;
        ZiweiFlowCoordinate coordinate;
        Mutate mutate;
    } cases[] = {
        {"level 5", coordinate(5, 0, 0), keep},
        {"stem 10", coordinate(1, 10, 0), keep},
        {"branch 12", coordinate(1, 0, 12), keep},
        {"palace 12", coordinate(1, 0, 0, 12), keep},
        {"level out of order", coordinate(2, 0, 0), keep},
        {"natal gender 2", coordinate(1, 0, 0),
         [](NatalChartRecord& n, CompiledZiweiTables&) { n.gender = 2; }},
        {"natal body branch 12", coordinate(1, 0, 0),
         [](NatalChartRecord& n, CompiledZiweiTables&) { n.body_branch = 12; }},
        {"natal anchors broken", coordinate(1, 0, 0),
         [](NatalChartRecord& n, CompiledZiweiTables&) { n.anchors.ziwei = 12; }},
        {"natal fingerprint 0", coordinate(1, 0, 0),
         [](NatalChartRecord& n, CompiledZiweiTables& t) {
             n.registry_fingerprint = t.registry_fingerprint = 0;
         }},
        {"tables from another registry", coordinate(1, 0, 0),
         [](NatalChartRecord&, CompiledZiweiTables& t) { t.registry_fingerprint = 1; }},
        {"tables never built", coordinate(1, 0, 0),
         [](NatalChartRecord&, CompiledZiweiTables& t) { t.format_version = 0; }},
        {"flow table on a natal-only input", coordinate(1, 0, 0),
         [](NatalChartRecord&, CompiledZiweiTables& t) {
             t.flow_placements[0] = testing::one_dim_record(2, input::kAnchorLife);
         }},
    };
    for (const auto& c : cases) {
        NatalChartRecord natal = make_natal();
        CompiledZiweiTables tables = make_tables();
        c.mutate(natal, tables);
        std::vector<ZiweiFlowLayer> stack;
        ASSERT_EQ(build_flow_layer(make_natal(), make_tables(), coordinate(0, 0, 0), &stack), kOk);
        EXPECT_EQ(build_flow_layer(natal, tables, c.coordinate, &stack), kInvalidArgument)
            << c.name;
        EXPECT_EQ(stack.size(), 1u) << c.name;
    }
}

}  // namespace
}  // namespace veskor::ziwei
