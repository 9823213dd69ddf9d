// What every flow coordinate needs from the natal record before it can be trusted.
#pragma once

#include <cstdint>

#include "engine/natal.hpp"

namespace veskor::ziwei::detail {

// Anchors pass their record check, body branch <= 11, gender 0 or 1, palace stems <= 9.
bool natal_ready_for_flows(const NatalChartRecord& natal) noexcept;

// Index of the natal palace standing on a branch; false when none does.
bool palace_on_branch(const NatalChartRecord& natal, std::uint8_t branch,
                      std::uint8_t* out_palace) noexcept;

}  // namespace veskor::ziwei::detail
