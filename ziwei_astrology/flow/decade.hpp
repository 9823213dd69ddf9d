// The decade (or childhood year) and the small limit of a target year.
#pragma once

#include <cstdint>

#include "engine/natal.hpp"
#include "flow/flow_layer.hpp"
#include "status/status.hpp"

namespace veskor::ziwei {

struct ZiweiDecadeFlow : ZiweiFlowCoordinate {
    std::uint16_t index = 0;  // 1 for the first decade; 0 for a childhood year
    std::int32_t start_age = 0;
    std::int32_t end_age = 0;  // inclusive
    std::int32_t start_year = 0;
    std::int32_t end_year = 0;  // inclusive
    bool is_childhood = false;
};

// Not a layer: reported beside the stack.
struct ZiweiSmallLimit {
    std::uint8_t stem = 0;
    std::uint8_t branch = 0;
    std::uint8_t palace = 0;
    std::int32_t virtual_age = 0;
};

// Decade of the effective target year for the effective birth year; before the first decade
// a childhood year chosen by childhood_strategy (0 fixed palace offsets, 1 one palace per year
// in the decade direction). kOk or kInvalidArgument; on failure *out is unchanged.
Status compute_decade_flow(const NatalChartRecord& natal, std::int32_t birth_year,
                           std::int32_t target_year, std::int32_t childhood_strategy,
                           ZiweiDecadeFlow* out) noexcept;

// Small limit for a birth year branch and a virtual age (>= 1). kOk or kInvalidArgument;
// on failure *out is unchanged.
Status compute_small_limit(const NatalChartRecord& natal, std::uint8_t birth_year_branch,
                           std::int32_t virtual_age, ZiweiSmallLimit* out) noexcept;

namespace detail {

// The two above on a natal record known to pass natal_ready_for_flows (a caller computing
// many periods of one chart checks it once): the same results without checking it again.
Status compute_decade_flow_on_ready_natal(const NatalChartRecord& natal,
                                          std::int32_t birth_year, std::int32_t target_year,
                                          std::int32_t childhood_strategy,
                                          ZiweiDecadeFlow* out) noexcept;
Status compute_small_limit_on_ready_natal(const NatalChartRecord& natal,
                                          std::uint8_t birth_year_branch,
                                          std::int32_t virtual_age,
                                          ZiweiSmallLimit* out) noexcept;

}  // namespace detail

}  // namespace veskor::ziwei
