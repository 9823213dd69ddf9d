// Setting a chart's whole flow stack for a target moment.
#pragma once

#include <cstdint>

#include <pybind11/pybind11.h>

#include "flow/chart.hpp"

namespace veskor::ziwei {

// Reads the target facts, resolves the request, computes the decade, small limit and the four
// finer coordinates (all six, whatever deepest_level is), builds the layers Decade ..
// deepest_level aside and only then replaces the chart's stack. Returns the description dict.
// Throws ValueError "invalid Ziwei flow request" for a boundary or childhood_strategy other
// than 0/1, a deepest_level outside 0..4 or a target before the birth instant; ValueError
// "flow target is before the Ziwei birth year"; the facts reader's and request reader's
// errors; RuntimeError "<step context>: <status>" when a coordinate or layer fails. On any
// failure the chart's stack is unchanged.
pybind11::dict set_flow(ZiweiChart& chart, const pybind11::dict& facts,
                        const SplitJulianDate& instant_utc, const CalendarDateTime& virtual_time,
                        std::int32_t boundary, std::int32_t rat_hour_mode,
                        std::int32_t childhood_strategy, std::int32_t deepest_level);

}  // namespace veskor::ziwei
