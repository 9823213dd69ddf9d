// Bureau, Ziwei, Tianfu, life and body palaces and palace stems of a chart.
#pragma once

#include <array>
#include <cstdint>

#include "engine/birth_facts.hpp"
#include "status/status.hpp"

namespace veskor::ziwei {

// 31 bytes, in the order of the chart's anchors() list.
struct ZiweiAnchors {
    Pillars solar_pillars{};
    Pillars lunar_pillars{};
    std::uint8_t bureau = 0;  // 0 water 2, 1 wood 3, 2 metal 4, 3 earth 5, 4 fire 6
    std::uint8_t ziwei = 0;
    std::uint8_t tianfu = 0;
    std::array<std::uint8_t, kPalaceCount> palace_branches{};  // palace 0 is the life palace
};
static_assert(sizeof(ZiweiAnchors) == 31);

struct ChartOptions {
    std::uint8_t wu_hu_dun_boundary = 1;    // palace stems from 0 solar / 1 lunar year stem
    std::uint8_t sihua_boundary = 1;        // birth-year transforms from 0 solar / 1 lunar stem
    std::uint8_t body_master_boundary = 1;  // body master from 0 solar / 1 lunar year branch
    std::uint8_t chart_mode = 0;            // life palace: 0 base, 1 body, 2 base + 2
};

// The options of a chart from a caller's ints (option_byte: out-of-range values stay refused).
constexpr ChartOptions make_chart_options(std::int32_t wu_hu_dun_boundary,
                                          std::int32_t sihua_boundary,
                                          std::int32_t body_master_boundary,
                                          std::int32_t chart_mode) noexcept {
    return ChartOptions{option_byte(wu_hu_dun_boundary), option_byte(sihua_boundary),
                        option_byte(body_master_boundary), option_byte(chart_mode)};
}

// Palace stem of each branch for a year stem. kInvalidArgument for a stem above 9;
// on failure *out is unchanged.
Status palace_stems(std::uint8_t year_stem, std::array<std::uint8_t, kBranchCount>* out) noexcept;

// The anchors record check: valid pillars, bureau, Ziwei, Tianfu, distinct palaces.
bool anchors_valid(const ZiweiAnchors& anchors) noexcept;

// kOk, kInvalidArgument or kInternalError; on failure *out and *out_body are unchanged.
Status compute_anchors(const BirthFacts& facts, const ChartOptions& options, ZiweiAnchors* out,
                       std::uint8_t* out_body) noexcept;

}  // namespace veskor::ziwei
