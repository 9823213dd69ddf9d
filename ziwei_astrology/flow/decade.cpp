/*
 * Places a target year in the chart's major periods: the decade (or, before the first decade, a
 * childhood year) and the yearly small limit. Each public function checks the natal record and
 * hands over to its detail version, which checks only its own arguments. Both work out a branch,
 * then read the stem and palace standing on it. Both write *out only after every check passes.
 */
#include "flow/decade.hpp"

#include <limits>

#include "engine/sexagenary.hpp"
#include "flow/natal_preconditions.hpp"

namespace veskor::ziwei {
namespace {

// Branch `offset` steps forward (negative: backward) from the life palace, with the stem and
// palace index standing there.
bool locate_from_life(const NatalChartRecord& natal, std::int64_t offset,
                      ZiweiFlowCoordinate* out) noexcept {
    const std::int64_t life = natal.anchors.palace_branches[0];
    // offset % 12 lies in -11..11, so adding 12 keeps the sum positive for a life branch 0..11;
    // e.g. offset -10 from life 2 gives branch 4.
    const auto branch = static_cast<std::uint8_t>((offset % 12 + life + 12) % 12);
    const std::uint8_t stem = natal.palace_stems[branch];
    std::uint8_t palace = 0;
    // A stem above 9, or a branch no palace stands on, fails the lookup before out is written.
    if (stem > 9 || !detail::palace_on_branch(natal, branch, &palace)) return false;
    out->stem = stem;
    out->branch = branch;
    out->palace = palace;
    return true;
}

}  // namespace

Status compute_decade_flow(const NatalChartRecord& natal, std::int32_t birth_year,
                           std::int32_t target_year, std::int32_t childhood_strategy,
                           ZiweiDecadeFlow* out) noexcept {
    if (out == nullptr || !detail::natal_ready_for_flows(natal)) return kInvalidArgument;
    return detail::compute_decade_flow_on_ready_natal(natal, birth_year, target_year,
                                                      childhood_strategy, out);
}

Status detail::compute_decade_flow_on_ready_natal(const NatalChartRecord& natal,
                                                  std::int32_t birth_year,
                                                  std::int32_t target_year,
                                                  std::int32_t childhood_strategy,
                                                  ZiweiDecadeFlow* out) noexcept {
    if (out == nullptr) return kInvalidArgument;
    if (childhood_strategy < 0 || childhood_strategy > 1 || birth_year > target_year)
        return kInvalidArgument;
    const std::int64_t by = birth_year;
    const std::int64_t ty = target_year;
    // The bureau number is the age at which the first decade starts; first_year is the year of
    // that age, counting the birth year as age 1.
    const std::int64_t bureau_number = natal.anchors.bureau + 2;
    const std::int64_t first_year = by + bureau_number - 1;
    // Yang years run forward for gender 0, yin years for gender 1.
    const bool forward = detail::floor_mod(by, 2) == natal.gender;

    ZiweiDecadeFlow flow;
    flow.level = static_cast<std::uint8_t>(ZiweiFlowLevel::Decade);
    if (ty < first_year) {
        const std::int64_t age = ty - by + 1;
        // Both bounds already follow from birth_year <= target_year and ty < first_year; they also
        // keep the kChildhoodOffsets index within the childhood ages.
        if (age < 1 || age >= bureau_number) return kInvalidArgument;
        // Strategy 0 steps backward by the table entry for this age; strategy 1 steps one branch
        // per year from the life palace in the decade direction, e.g. age 5 running backward gives
        // offset -4.
        const std::int64_t offset =
            childhood_strategy == 0 ? -kChildhoodOffsets[age - 1] : (forward ? age - 1 : 1 - age);
        if (!locate_from_life(natal, offset, &flow)) return kInvalidArgument;
        flow.index = 0;
        flow.start_age = flow.end_age = static_cast<std::int32_t>(age);
        flow.start_year = flow.end_year = target_year;
        flow.is_childhood = true;
        *out = flow;
        return kOk;
    }

    // ty >= first_year here, so the division never rounds a negative value. Example: water 2, born
    // 1990, has first_year 1991; target 2001 gives n = 2, ages 12..21 and years 2001..2010.
    const std::int64_t n = (ty - first_year) / 10 + 1;
    if (n > std::numeric_limits<std::uint16_t>::max()) return kInvalidArgument;
    if (!locate_from_life(natal, forward ? n - 1 : 1 - n, &flow)) return kInvalidArgument;
    const std::int64_t start_age = bureau_number + 10 * (n - 1);
    const std::int64_t start_year = first_year + 10 * (n - 1);
    // The n bound above keeps the ages small; the end year is checked against int32 here, before
    // the casts.
    if (start_year + 9 > std::numeric_limits<std::int32_t>::max()) return kInvalidArgument;
    flow.index = static_cast<std::uint16_t>(n);
    flow.start_age = static_cast<std::int32_t>(start_age);
    flow.end_age = static_cast<std::int32_t>(start_age + 9);
    flow.start_year = static_cast<std::int32_t>(start_year);
    flow.end_year = static_cast<std::int32_t>(start_year + 9);
    flow.is_childhood = false;
    *out = flow;
    return kOk;
}

Status compute_small_limit(const NatalChartRecord& natal, std::uint8_t birth_year_branch,
                           std::int32_t virtual_age, ZiweiSmallLimit* out) noexcept {
    if (out == nullptr || !detail::natal_ready_for_flows(natal)) return kInvalidArgument;
    return detail::compute_small_limit_on_ready_natal(natal, birth_year_branch, virtual_age,
                                                      out);
}

Status detail::compute_small_limit_on_ready_natal(const NatalChartRecord& natal,
                                                  std::uint8_t birth_year_branch,
                                                  std::int32_t virtual_age,
                                                  ZiweiSmallLimit* out) noexcept {
    if (out == nullptr) return kInvalidArgument;
    if (virtual_age <= 0 || birth_year_branch > 11) return kInvalidArgument;
    // Year branches four apart share a start (zi and shen both start on xu), so the table is
    // indexed by branch % 4.
    const std::int64_t start = kSmallLimitStartBranches[birth_year_branch % 4];
    const std::int64_t steps = std::int64_t{virtual_age} - 1;
    // Gender 0 steps forward and any other gender backward, one branch per year of age after the
    // first; floor_mod brings a negative sum back to 0..11, e.g. start 10 moved 13 steps back
    // gives 9.
    const auto branch = static_cast<std::uint8_t>(
        detail::floor_mod(natal.gender == 0 ? start + steps : start - steps, 12));
    ZiweiSmallLimit limit;
    limit.stem = natal.palace_stems[branch];
    if (limit.stem > 9 || !detail::palace_on_branch(natal, branch, &limit.palace))
        return kInvalidArgument;
    limit.branch = branch;
    limit.virtual_age = virtual_age;
    *out = limit;
    return kOk;
}

}  // namespace veskor::ziwei
