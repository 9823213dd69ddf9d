// The facts of one moment (birth or flow target) as the engine reads them.
#pragma once

#include <array>
#include <cstdint>

#include <veskor/calendar_types.hpp>

#include "catalog/constants.hpp"
#include "status/status.hpp"

namespace veskor::ziwei {

struct ZiweiAnchors;

// Pillars: year, month, day, hour, each as stem then branch.
using Pillars = std::array<std::uint8_t, 8>;

struct BirthFacts {
    SplitJulianDate instant;
    CalendarDateTime civil_time;
    std::uint8_t gender = 0;
    std::int32_t lunar_year = 0;
    std::uint8_t lunar_month = 0;
    std::uint8_t lunar_day = 0;
    std::uint8_t lunar_is_leap = 0;
    std::uint8_t lunar_month_name = 0;
    Pillars solar_pillars{};
    Pillars lunar_pillars{};
    std::int32_t effective_lunar_year = 0;
    std::uint8_t effective_lunar_month = 0;
    std::uint16_t solar_day_from_previous_jie = 0;
};

// An integer option (gender, leap-month strategy, chart mode, a boundary) as a caller's int
// reaches the byte-sized fields: a value outside 0..255 is no option's, so it becomes 255,
// which every option check refuses. Cutting it to its low byte would turn 256 into 0, a
// valid and silently different option.
constexpr std::uint8_t option_byte(std::int32_t value) noexcept {
    return value >= 0 && value <= 255 ? static_cast<std::uint8_t>(value) : std::uint8_t{255};
}

// A stem and a branch pair only with equal parity.
constexpr bool is_valid_pair(std::uint8_t stem, std::uint8_t branch) noexcept {
    return stem <= 9 && branch <= 11 && stem % 2 == branch % 2;
}

// A packed pillar byte: stem * 16 + branch.
constexpr bool is_valid_ganzhi_byte(std::uint8_t byte) noexcept {
    return byte != 255 && is_valid_pair(byte >> 4, byte & 0x0F);
}

// Every pair of the four pillars is valid.
constexpr bool pillars_valid(const Pillars& pillars) noexcept {
    for (std::size_t i = 0; i < pillars.size(); i += 2)
        if (!is_valid_pair(pillars[i], pillars[i + 1])) return false;
    return true;
}

// Leap-month strategies: 0 a leap month counts as the month it repeats, 1 as the next month,
// 2 its days 1..15 as the month it repeats and 16..30 as the next.
inline constexpr std::uint8_t kMaxLeapMonthStrategy = 2;

// Effective lunar (year, month) of a lunar date under a leap-month strategy 0..2.
// Returns kOk or kInvalidArgument; on failure *out_year and *out_month are unchanged.
Status resolve_effective_lunar_month(std::int32_t year, std::uint8_t month, std::uint8_t day,
                                     std::uint8_t leap, std::uint8_t strategy,
                                     std::int32_t* out_year, std::uint8_t* out_month) noexcept;

// Lunar year and month pillars (the first four bytes) for an effective lunar year and
// month (1..12); the day and hour bytes are left as they are.
void derive_lunar_year_month(std::int32_t year, std::uint8_t month, Pillars* pillars) noexcept;

// The value of one input source for a chart. False (and *out unchanged) when the
// source's condition does not hold or the code names no source.
bool input_value(InputSource code, const BirthFacts& facts, const ZiweiAnchors& anchors,
                 std::uint8_t body_branch, std::uint8_t* out) noexcept;

// The civil year (Y or Y - 1) whose year pair is the solar year pillar.
// Throws std::runtime_error when neither does (its text is in birth_facts.cpp).
std::int32_t solar_year(const BirthFacts& facts);

}  // namespace veskor::ziwei
