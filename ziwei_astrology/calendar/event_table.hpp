// The astronomical events the calendar is computed from, written by tools/gen_calendar_events.py
// into event_table_data.cpp: solar terms and new moons as UT1 seconds since 1970-01-01 00:00.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veskor::ziwei::calendar::detail {

// Term k is the instant the Sun's apparent longitude reaches (first_term_longitude + 15 k)
// mod 360 degrees; both arrays ascend.
extern const int first_term_longitude;
extern const std::size_t solar_term_count;
extern const std::int64_t solar_term_seconds[];

extern const std::size_t new_moon_count;
extern const std::int64_t new_moon_seconds[];

}  // namespace veskor::ziwei::calendar::detail
