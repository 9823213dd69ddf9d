// The thirty chart quantities a placement table may be indexed by.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "catalog/constants.hpp"

namespace veskor::ziwei {

namespace input {
// Codes run without gaps from 0 to kCount - 1 and serve as indices into kInputSourceNames and
// kInputSourceCardinality. Both arrays list sources in this same order, so a new source needs an
// entry in each array at its code and a larger kCount.
inline constexpr InputSource kSolarYearStem = 0;
inline constexpr InputSource kSolarYearBranch = 1;
inline constexpr InputSource kSolarMonthStem = 2;
inline constexpr InputSource kSolarMonthBranch = 3;
inline constexpr InputSource kSolarDayStem = 4;
inline constexpr InputSource kSolarDayBranch = 5;
inline constexpr InputSource kSolarHourStem = 6;
inline constexpr InputSource kSolarHourBranch = 7;
inline constexpr InputSource kLunarYearStem = 8;
inline constexpr InputSource kLunarYearBranch = 9;
inline constexpr InputSource kLunarMonthStem = 10;
inline constexpr InputSource kLunarMonthBranch = 11;
inline constexpr InputSource kLunarDayStem = 12;
inline constexpr InputSource kLunarDayBranch = 13;
inline constexpr InputSource kLunarHourStem = 14;
inline constexpr InputSource kLunarHourBranch = 15;
inline constexpr InputSource kAnchorBureau = 16;
inline constexpr InputSource kAnchorZiwei = 17;
inline constexpr InputSource kAnchorTianfu = 18;
inline constexpr InputSource kAnchorLife = 19;
inline constexpr InputSource kAnchorBody = 20;
inline constexpr InputSource kSolarZhengKong = 21;
inline constexpr InputSource kSolarFuKong = 22;
inline constexpr InputSource kLunarZhengKong = 23;
inline constexpr InputSource kLunarFuKong = 24;
inline constexpr InputSource kSolarMonthIndex = 25;
inline constexpr InputSource kLunarMonthIndex = 26;
inline constexpr InputSource kLunarDayIndex = 27;
inline constexpr InputSource kSolarDayIndex = 28;
inline constexpr InputSource kBirthGender = 29;
inline constexpr std::size_t kCount = 30;
}  // namespace input

// A name's position here is its code, since find_input_source returns the index of the match.
// Names are compared byte for byte, so "Birth.gender" names no source.
inline constexpr std::array<std::string_view, input::kCount> kInputSourceNames = {
    "solar.year_stem",   "solar.year_branch", "solar.month_stem",  "solar.month_branch",
    "solar.day_stem",    "solar.day_branch",  "solar.hour_stem",   "solar.hour_branch",
    "lunar.year_stem",   "lunar.year_branch", "lunar.month_stem",  "lunar.month_branch",
    "lunar.day_stem",    "lunar.day_branch",  "lunar.hour_stem",   "lunar.hour_branch",
    "anchor.bureau",     "anchor.ziwei",      "anchor.tianfu",     "anchor.life",
    "anchor.body",       "solar.zheng_kong",  "solar.fu_kong",     "lunar.zheng_kong",
    "lunar.fu_kong",     "solar.month_index", "lunar.month_index", "lunar.day_index",
    "solar.day_index",   "birth.gender"};

// Values per code. For example, kAnchorBureau (16) takes 5 values, kLunarDayIndex (27) takes 30
// and kSolarDayIndex (28) takes 32. A placement's shape entry must equal the cardinality of its
// input, so a [12] shape on solar.day_index is rejected with "expected 32".
inline constexpr std::array<std::uint8_t, input::kCount> kInputSourceCardinality = {
    10, 12, 10, 12, 10, 12, 10, 12,  // solar pillars
    10, 12, 10, 12, 10, 12, 10, 12,  // lunar pillars
    5,  12, 12, 12, 12,              // anchors
    12, 12, 12, 12,                  // void branches
    12, 12, 30, 32, 2};              // month, day indices and gender

// Number of values the source takes; 0 for a code that names no source.
inline constexpr std::uint16_t input_cardinality(InputSource code) noexcept {
    // The bound check makes any code of 30 or more yield 0 instead of reading past the array.
    return code < input::kCount ? kInputSourceCardinality[code] : 0;
}

inline constexpr std::optional<InputSource> find_input_source(std::string_view name) noexcept {
    // Linear scan over the thirty names, returning the first exact match. An empty or unknown name
    // falls through to nullopt.
    for (std::size_t i = 0; i < kInputSourceNames.size(); ++i)
        if (kInputSourceNames[i] == name) return static_cast<InputSource>(i);
    return std::nullopt;
}

// Flow layers supply only the year stem and branch (as the layer's coordinate) and the gender.
inline constexpr bool is_flow_input(InputSource code) noexcept {
    // Every other source yields false, including the month, day and hour pillars, the anchors, the
    // void branches and the month and day indices.
    return code == input::kSolarYearStem || code == input::kSolarYearBranch ||
           code == input::kLunarYearStem || code == input::kLunarYearBranch ||
           code == input::kBirthGender;
}

}  // namespace veskor::ziwei
