// What a reader takes from a cast chart beside its stars: the origin palace, each palace's
// group of three sides and four directions, the flying transforms of each palace stem, the
// first-month palace of a flow year and the palace order of a flow layer.
#pragma once

#include <array>
#include <cstdint>

#include "catalog/compiled_tables.hpp"
#include "engine/natal.hpp"
#include "status/status.hpp"

namespace veskor::ziwei {

inline constexpr std::uint8_t kNoPalace = 0xFF;

struct ZiweiPalaceReading {
    // Palace indices: the palace itself, the one opposite, then the two in trine with it.
    std::array<std::uint8_t, 4> three_sides{};
    // The stars that this palace's stem transforms (lu, quan, ke, ji), by the chart's
    // transform table, and the natal palace each stands in (kNoPalace when it stands nowhere).
    std::array<StarId, kTransformCount> flying_stars{kNoStar, kNoStar, kNoStar, kNoStar};
    std::array<std::uint8_t, kTransformCount> flying_palaces{kNoPalace, kNoPalace, kNoPalace,
                                                             kNoPalace};
};

struct ZiweiChartReadings {
    // The origin palace: among the branches yin to hai, the one whose palace stem is the year
    // stem the palace stems were built from.
    std::uint8_t origin_palace = 0;
    std::array<ZiweiPalaceReading, kPalaceCount> palaces{};  // by palace index
};

// Readings of a natal chart cast with these tables. kOk, or kInvalidArgument (a record that
// fails the flow preconditions, tables for another registry, palace stems built from neither
// year stem); on failure *out is unchanged.
Status compute_chart_readings(const NatalChartRecord& natal, const CompiledZiweiTables& tables,
                              ZiweiChartReadings* out) noexcept;

// The first-month palace (dou jun) of a flow year with this branch: from the year branch back
// to the birth month, then on by the birth hour. kOk or kInvalidArgument (branch above 11, no
// birth month 1..12 or hour branch in the record); on failure *out is unchanged.
Status first_month_branch(const NatalChartRecord& natal, std::uint8_t year_branch,
                          std::uint8_t* out) noexcept;

// Palace index of each branch in a flow layer whose life palace stands on `life_branch`: the
// natal palace order laid from the layer's life palace. kOk or kInvalidArgument (branch above
// 11); on failure *out is unchanged.
Status layer_palace_order(std::uint8_t life_branch,
                          std::array<std::uint8_t, kBranchCount>* out) noexcept;

}  // namespace veskor::ziwei
