// Fixed-size rule records: what one star/stem/option compiles to. They hold no pointers,
// so compiled tables keep them by value and the engine reads them without indirection.
#pragma once

#include <array>
#include <cstdint>

#include "catalog/constants.hpp"

namespace veskor::ziwei {

// One star's placement under one option: a row-major table over up to three inputs.
struct PlacementRecord {
    StarId star = 0;
    std::uint8_t dims = 0;
    std::array<InputSource, kMaxPlacementDims> inputs{};
    std::array<std::uint16_t, kMaxPlacementDims> strides{};
    std::uint16_t count = 0;
    std::array<std::uint8_t, kMaxPlacementCells> positions{};  // branch 0..11 per cell

    bool operator==(const PlacementRecord&) const = default;
};

// Brightness level per branch: -1 (none) to 6.
struct BrightnessRow {
    std::array<std::int8_t, kBranchCount> levels{};

    bool operator==(const BrightnessRow&) const = default;
};

// The four transform stars of one stem, in the order lu, quan, ke, ji.
struct TransformRow {
    std::array<StarId, kTransformCount> stars{kNoStar, kNoStar, kNoStar, kNoStar};

    bool operator==(const TransformRow&) const = default;
};

// Life and body masters per branch. Absent tables have present == 0 and every id kNoStar.
struct MasterTables {
    std::uint8_t present = 0;
    std::array<StarId, kBranchCount> life = filled();
    std::array<StarId, kBranchCount> body = filled();

    bool operator==(const MasterTables&) const = default;

private:
    static constexpr std::array<StarId, kBranchCount> filled() {
        std::array<StarId, kBranchCount> ids{};
        ids.fill(kNoStar);
        return ids;
    }
};

}  // namespace veskor::ziwei
