// The yearly, monthly, daily and hourly coordinates, each from the one above it.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/natal.hpp"
#include "flow/flow_layer.hpp"
#include "status/status.hpp"

namespace veskor::ziwei {

struct ZiweiYearlyFlow : ZiweiFlowCoordinate {
    std::int32_t year = 0;
};

struct ZiweiMonthlyFlow : ZiweiFlowCoordinate {
    std::int32_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t sequence = 0;
    bool is_leap = false;
    std::uint8_t first_month_branch = 0;
};

struct ZiweiDailyFlow : ZiweiFlowCoordinate {
    std::uint8_t day = 0;
};

struct ZiweiHourlyFlow : ZiweiFlowCoordinate {
    std::uint8_t hour_branch = 0;
    std::uint8_t rat_segment = 0;
};

// Rat-hour segments of an hour.
inline constexpr std::uint8_t kNotRatHour = 0;
inline constexpr std::uint8_t kRatHourWhole = 1;
inline constexpr std::uint8_t kRatHourEarly = 2;
inline constexpr std::uint8_t kRatHourLate = 3;

// Yearly layer of an effective target year: the year's own stem and branch.
// kOk or kInvalidArgument; on failure *out is unchanged.
Status compute_yearly_flow(const NatalChartRecord& natal, std::int32_t target_year,
                           ZiweiYearlyFlow* out) noexcept;

// Monthly layer: the first month counts back from the year branch to the birth month and on
// by the birth hour; the sequence moves forward from there. The stem follows the sequence
// unless a building branch is given. kOk or kInvalidArgument; on failure *out is unchanged.
Status compute_monthly_flow(const NatalChartRecord& natal, std::int32_t target_year,
                            std::uint8_t month, std::uint8_t sequence, bool is_leap,
                            std::optional<std::uint8_t> building_branch,
                            ZiweiMonthlyFlow* out) noexcept;

// Daily layer: day 1 on the monthly palace, one branch forward per day; stem = day stem.
// kOk or kInvalidArgument; on failure *out is unchanged.
Status compute_daily_flow(const NatalChartRecord& natal, const ZiweiMonthlyFlow& monthly,
                          std::uint8_t day, std::uint8_t day_stem, ZiweiDailyFlow* out) noexcept;

// Hourly layer: the zi hour on the daily palace, one branch forward per hour.
// kOk or kInvalidArgument; on failure *out is unchanged.
Status compute_hourly_flow(const NatalChartRecord& natal, const ZiweiDailyFlow& daily,
                           std::uint8_t hour_stem, std::uint8_t hour_branch,
                           std::uint8_t rat_segment, ZiweiHourlyFlow* out) noexcept;

}  // namespace veskor::ziwei
