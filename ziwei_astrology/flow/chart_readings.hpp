// What a reader takes from a cast chart beside its stars: the origin palace, each palace's
// group of three sides and four directions, the flying transforms of each palace stem, the
// first-month palace of a flow year, the palace order and period pillar of a flow layer, and
// which stars of a list need their ring named beside a shared name.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "catalog/compiled_tables.hpp"
#include "engine/natal.hpp"
#include "flow/flow_layer.hpp"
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

struct ZiweiPillar {
    std::uint8_t stem = 0;    // 0..9
    std::uint8_t branch = 0;  // 0..11
};

// What a flow target tells of its own periods, as set_flow resolved them.
struct ZiweiPeriodFacts {
    std::uint8_t month_branch = 0;  // building branch of the target month
    std::uint8_t day_pillar = 0;    // the target day's pillar, stem * 16 + branch
    std::uint8_t hour_branch = 0;   // branch of the target hour
};

// The calendar pillar of a flow layer's period: the year's for the yearly layer, the month's,
// day's and hour's for the finer ones. The coordinate of a finer layer pairs the period's stem
// with the layer's palace branch, which is not a pillar, so the branch comes from the period
// itself (the day's stem too). The decade has no pillar: *has_pillar false. kOk or
// kInvalidArgument (a level above 4, or a stem above 9 or branch above 11 among the values the
// level uses); on failure *has_pillar and *out are unchanged.
Status flow_period_pillar(const ZiweiFlowLayer& layer, const ZiweiPeriodFacts& period,
                          bool* has_pillar, ZiweiPillar* out) noexcept;

// For a list of stars given by the names they show (name_groups: one number per star, equal
// where the names are equal), whether each star's name is shown by another star of the same
// list too: those stars name their ring beside it. kOk or kOutOfMemory; on failure *out is
// unchanged.
Status shared_name_flags(const std::vector<std::uint32_t>& name_groups,
                         std::vector<std::uint8_t>* out) noexcept;

}  // namespace veskor::ziwei
