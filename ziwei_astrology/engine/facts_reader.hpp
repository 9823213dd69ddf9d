// Reading a facts dict (birth or flow target) into BirthFacts: the engine's only
// contact with Python objects.
#pragma once

#include <cstdint>

#include <pybind11/pybind11.h>

#include "engine/birth_facts.hpp"

namespace veskor::ziwei {

// Reads and checks the dict. Throws KeyError for a missing required key, the binding
// library's cast error for a wrong type, ValueError / runtime_error with fixed texts for
// values out of their domain.
BirthFacts read_birth_facts(const pybind11::dict& facts, const SplitJulianDate& instant_utc,
                            const CalendarDateTime& virtual_time, std::int32_t gender,
                            std::int32_t leap_month_strategy);

}  // namespace veskor::ziwei
