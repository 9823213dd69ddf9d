#include "flow/periodic_flows.hpp"

#include "engine/sexagenary.hpp"
#include "flow/chart_readings.hpp"
#include "flow/natal_preconditions.hpp"

namespace veskor::ziwei {
namespace {

constexpr auto kYearly = static_cast<std::uint8_t>(ZiweiFlowLevel::Yearly);
constexpr auto kMonthly = static_cast<std::uint8_t>(ZiweiFlowLevel::Monthly);
constexpr auto kDaily = static_cast<std::uint8_t>(ZiweiFlowLevel::Daily);
constexpr auto kHourly = static_cast<std::uint8_t>(ZiweiFlowLevel::Hourly);

bool coordinate_usable(const ZiweiFlowCoordinate& c, std::uint8_t level) {
    return c.level == level && c.stem <= 9 && c.branch <= 11;
}

}  // namespace

Status compute_yearly_flow(const NatalChartRecord& natal, std::int32_t target_year,
                           ZiweiYearlyFlow* out) noexcept {
    if (out == nullptr || !detail::natal_ready_for_flows(natal)) return kInvalidArgument;
    ZiweiYearlyFlow flow;
    flow.level = kYearly;
    flow.stem = detail::year_stem_of(target_year);
    flow.branch = detail::year_branch_of(target_year);
    if (!detail::palace_on_branch(natal, flow.branch, &flow.palace)) return kInvalidArgument;
    flow.year = target_year;
    *out = flow;
    return kOk;
}

Status compute_monthly_flow(const NatalChartRecord& natal, std::int32_t target_year,
                            std::uint8_t month, std::uint8_t sequence, bool is_leap,
                            std::optional<std::uint8_t> building_branch,
                            ZiweiMonthlyFlow* out) noexcept {
    if (out == nullptr || !detail::natal_ready_for_flows(natal)) return kInvalidArgument;
    if (building_branch && *building_branch > 11) return kInvalidArgument;
    if (month < 1 || month > 12 || sequence < 1 || sequence > 13) return kInvalidArgument;
    ZiweiMonthlyFlow flow;
    flow.level = kMonthly;
    if (first_month_branch(natal, detail::year_branch_of(target_year),
                           &flow.first_month_branch) != kOk)
        return kInvalidArgument;
    flow.branch = static_cast<std::uint8_t>((flow.first_month_branch + (sequence - 1) % 12) % 12);
    // Jia and ji years open on bing, yi and geng on wu, and so on by fives.
    const int first_month_stem = 2 * (detail::year_stem_of(target_year) % 5 + 1);
    flow.stem =
        building_branch
            ? static_cast<std::uint8_t>((first_month_stem + (*building_branch + 10) % 12) % 10)
            : static_cast<std::uint8_t>((first_month_stem + sequence - 1) % 10);
    if (!detail::palace_on_branch(natal, flow.branch, &flow.palace)) return kInvalidArgument;
    flow.year = target_year;
    flow.month = month;
    flow.sequence = sequence;
    flow.is_leap = is_leap;
    *out = flow;
    return kOk;
}

Status compute_daily_flow(const NatalChartRecord& natal, const ZiweiMonthlyFlow& monthly,
                          std::uint8_t day, std::uint8_t day_stem, ZiweiDailyFlow* out) noexcept {
    if (out == nullptr || !detail::natal_ready_for_flows(natal)) return kInvalidArgument;
    if (!coordinate_usable(monthly, kMonthly)) return kInvalidArgument;
    if (day < 1 || day > 32 || day_stem > 9) return kInvalidArgument;
    ZiweiDailyFlow flow;
    flow.level = kDaily;
    flow.stem = day_stem;
    flow.branch = static_cast<std::uint8_t>((monthly.branch + (day - 1) % 12) % 12);
    if (!detail::palace_on_branch(natal, flow.branch, &flow.palace)) return kInvalidArgument;
    flow.day = day;
    *out = flow;
    return kOk;
}

Status compute_hourly_flow(const NatalChartRecord& natal, const ZiweiDailyFlow& daily,
                           std::uint8_t hour_stem, std::uint8_t hour_branch,
                           std::uint8_t rat_segment, ZiweiHourlyFlow* out) noexcept {
    if (out == nullptr || !detail::natal_ready_for_flows(natal)) return kInvalidArgument;
    if (!is_valid_pair(hour_stem, hour_branch)) return kInvalidArgument;
    if (!coordinate_usable(daily, kDaily)) return kInvalidArgument;
    if (rat_segment > kRatHourLate || (rat_segment != kNotRatHour) != (hour_branch == 0))
        return kInvalidArgument;
    ZiweiHourlyFlow flow;
    flow.level = kHourly;
    flow.stem = hour_stem;
    flow.branch = static_cast<std::uint8_t>((daily.branch + hour_branch) % 12);
    if (!detail::palace_on_branch(natal, flow.branch, &flow.palace)) return kInvalidArgument;
    flow.hour_branch = hour_branch;
    flow.rat_segment = rat_segment;
    *out = flow;
    return kOk;
}

}  // namespace veskor::ziwei
