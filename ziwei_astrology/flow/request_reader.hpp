// Resolving a flow request from a target's facts dict (its two month keys) and boundary.
#pragma once

#include <cstdint>

#include <pybind11/pybind11.h>

#include "engine/natal.hpp"
#include "flow/request.hpp"

namespace veskor::ziwei {

// Lunar boundary (1) reads facts["lunar_month_sequence"] (KeyError when missing, cast error
// unless 0..255) and facts.get("lunar_month_building_branch") (None or absent: derived; cast
// error unless unsigned 32-bit; ValueError "lunar_month_building_branch must be from 0
// through 11" above 11). Solar boundary (0) reads neither key and throws what
// resolve_solar_flow_request throws. Any other boundary: ValueError "invalid Ziwei flow
// request".
ZiweiFlowRequest resolve_flow_request(const NatalChartRecord& natal, const BirthFacts& target,
                                      const pybind11::dict& facts,
                                      const CalendarDateTime& virtual_time, std::int32_t boundary,
                                      std::int32_t rat_hour_mode);

}  // namespace veskor::ziwei
