// The periods of a whole life, palace by palace: which decade each natal palace governs and
// at which ages the small limit stands on it.
#pragma once

#include <array>
#include <cstdint>

#include "engine/natal.hpp"
#include "flow/decade.hpp"
#include "flow/request.hpp"
#include "status/status.hpp"

namespace veskor::ziwei {

struct ZiweiPalacePeriods {
    std::int32_t effective_birth_year = 0;
    // By natal palace index: the decade standing on that palace (decades 1..12 cover all twelve).
    std::array<ZiweiDecadeFlow, 12> decades{};
    // By natal palace index: the first virtual age (1..12) whose small limit stands on it; the
    // small limit returns every twelve years.
    std::array<std::uint8_t, 12> first_small_limit_age{};
};

// Decades 1..12 and small-limit ages 1..12 of a natal chart, with the birth year counted as the
// flows count it: boundary 1 the birth's lunar year, 0 its solar-term year. Every value comes
// from compute_decade_flow and compute_small_limit, so it agrees with set_flow for any target.
// kOk, or kInvalidArgument (a boundary other than 0/1, a solar pillar that names no year near
// the civil one, a corrupt chart, a birth year too late for twelve decades); on failure *out is
// unchanged.
Status compute_palace_periods(const NatalChartRecord& natal, std::int32_t boundary,
                              ZiweiPalacePeriods* out) noexcept;

}  // namespace veskor::ziwei
