#include "catalog/placement_section.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/input_source.hpp"
#include "catalog/rule_error.hpp"

namespace veskor::ziwei::detail {
namespace {

std::string cells(std::size_t count) {
    std::string text = "[";
    for (std::size_t k = 0; k < count; ++k) text += (k ? "," : "") + std::to_string(k % 12);
    return text + "]";
}

PlacementRecord compile(const std::string& inputs, const std::string& shape, std::size_t count) {
    const auto entry = toml::parse_str("inputs = " + inputs + "\nshape = " + shape +
                                       "\npositions = " + cells(count) + "\n");
    return compile_placement_entry("p.toml", "placements[0]", 7, entry);
}

TEST(PlacementEntry, RowMajorStrides) {
    const struct {
        const char* inputs;
        const char* shape;
        std::vector<InputSource> codes;
        std::vector<std::uint16_t> strides;
        std::uint16_t count;
    } cases[] = {
        {R"(["anchor.ziwei"])", "[12]", {input::kAnchorZiwei}, {1}, 12},
        {R"(["lunar.month_branch", "lunar.hour_branch"])",
         "[12, 12]",
         {input::kLunarMonthBranch, input::kLunarHourBranch},
         {12, 1},
         144},
        {R"(["anchor.bureau", "lunar.month_index", "birth.gender"])",
         "[5, 12, 2]",
         {input::kAnchorBureau, input::kLunarMonthIndex, input::kBirthGender},
         {24, 2, 1},
         120},
        {R"(["solar.day_index", "solar.hour_branch"])",
         "[32, 12]",
         {input::kSolarDayIndex, input::kSolarHourBranch},
         {12, 1},
         384},  // exactly the limit
        {R"(["lunar.day_index"])", "[30]", {input::kLunarDayIndex}, {1}, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inputs);
        const PlacementRecord record = compile(c.inputs, c.shape, c.count);
        EXPECT_EQ(record.star, 7);
        ASSERT_EQ(record.dims, c.codes.size());
        for (std::size_t d = 0; d < kMaxPlacementDims; ++d) {
            EXPECT_EQ(record.inputs[d], d < c.codes.size() ? c.codes[d] : 0);
            EXPECT_EQ(record.strides[d], d < c.strides.size() ? c.strides[d] : 0);
        }
        EXPECT_EQ(record.count, c.count);
        for (std::size_t k = 0; k < kMaxPlacementCells; ++k)
            ASSERT_EQ(record.positions[k], k < c.count ? k % 12 : 0) << k;
    }
}

TEST(PlacementEntry, EveryInputSourceByName) {
    for (std::size_t code = 0; code < input::kCount; ++code) {
        const std::string name(kInputSourceNames[code]);
        const std::size_t cardinality = input_cardinality(static_cast<InputSource>(code));
        const PlacementRecord record =
            compile("[\"" + name + "\"]", "[" + std::to_string(cardinality) + "]", cardinality);
        EXPECT_EQ(record.inputs[0], code) << name;
        EXPECT_EQ(record.count, cardinality) << name;
    }
    EXPECT_EQ(input_cardinality(30), 0);
    EXPECT_EQ(input_cardinality(255), 0);
}

}  // namespace
}  // namespace veskor::ziwei::detail
