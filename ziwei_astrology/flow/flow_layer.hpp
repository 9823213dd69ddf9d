// Flow levels, coordinates and layers: the time layers laid over a natal chart.
#pragma once

#include <array>
#include <cstdint>

#include "catalog/constants.hpp"
#include "engine/dynamic_bitset.hpp"
#include "engine/star_branches.hpp"

namespace veskor::ziwei {

enum class ZiweiFlowLevel : std::uint8_t {
    Decade = 0,
    Yearly = 1,
    Monthly = 2,
    Daily = 3,
    Hourly = 4
};
inline constexpr std::uint8_t kMaxFlowLevel = 4;
inline constexpr std::size_t kMaxFlowLayers = 5;

// Childhood palace offsets (counted backward from the life palace) by virtual age - 1;
// only ages 1..5 are reachable since the largest bureau number is 6.
inline constexpr std::array<std::int32_t, 6> kChildhoodOffsets = {0, 4, 5, 2, 10, 8};

// Small-limit start branch by birth year branch mod 4: zi/chen/shen start on xu, and so on.
inline constexpr std::array<std::uint8_t, 4> kSmallLimitStartBranches = {10, 7, 4, 1};

// The header of every level's computation.
struct ZiweiFlowCoordinate {
    std::uint8_t level = 0;
    std::uint8_t stem = 0;
    std::uint8_t branch = 0;  // branch of the layer's life palace
    std::uint8_t palace = 0;  // natal palace index on that branch
};

struct ZiweiFlowLayer {
    std::uint64_t registry_fingerprint = 0;
    std::uint8_t level = 0;
    std::uint8_t life_palace = 0;
    std::uint8_t coordinate_stem = 0;
    std::uint8_t coordinate_branch = 0;
    std::array<DynamicBitset, kBranchCount> stars;  // by branch
    std::array<StarId, kTransformCount> transforms{kNoStar, kNoStar, kNoStar, kNoStar};
    StarBranches star_branches;  // flow stars: the branch each was placed on
};

}  // namespace veskor::ziwei
