// Time values of the package's core module, as this stand-in registers them.
#pragma once

#include <cstdint>

namespace veskor {

// A civil date and time; year first, hour the fourth field.
struct CalendarDateTime {
    std::int32_t year = 0;
    std::int32_t month = 1;
    std::int32_t day = 1;
    std::int32_t hour = 0;
    std::int32_t minute = 0;
    std::int32_t second = 0;

    bool operator==(const CalendarDateTime&) const = default;
};

// An instant as a two-part Julian date: whole days and the fraction of a day.
struct SplitJulianDate {
    std::int64_t day = 0;
    double fraction = 0.0;

    bool operator==(const SplitJulianDate&) const = default;
};

}  // namespace veskor
