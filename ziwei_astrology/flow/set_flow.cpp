#include "flow/set_flow.hpp"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "engine/facts_reader.hpp"
#include "flow/decade.hpp"
#include "flow/layer_build.hpp"
#include "flow/periodic_flows.hpp"
#include "flow/request_reader.hpp"

namespace veskor::ziwei {

namespace py = pybind11;

namespace {

// Leap days 1..15 count as the month they repeat, 16..30 as the next.
constexpr std::int32_t kFlowLeapMonthStrategy = 2;
constexpr std::int64_t kMaxFlowYearSpan = 2147483646;

bool before(const SplitJulianDate& a, const SplitJulianDate& b) {
    return a.day != b.day ? a.day < b.day : a.fraction < b.fraction;
}

py::dict describe(const ZiweiFlowRequest& request, const ZiweiDecadeFlow& decade,
                  const ZiweiSmallLimit& small_limit) {
    py::dict decade_dict;
    decade_dict["index"] = decade.index;
    decade_dict["start_age"] = decade.start_age;
    decade_dict["end_age"] = decade.end_age;
    decade_dict["start_year"] = decade.start_year;
    decade_dict["end_year"] = decade.end_year;
    decade_dict["is_childhood"] = decade.is_childhood;
    decade_dict["life_palace"] = decade.branch;

    py::dict small_limit_dict;
    small_limit_dict["virtual_age"] = small_limit.virtual_age;
    small_limit_dict["stem"] = small_limit.stem;
    small_limit_dict["branch"] = small_limit.branch;

    py::dict result;
    result["effective_birth_year"] = request.effective_birth_year;
    result["effective_target_year"] = request.effective_target_year;
    result["target_month"] = request.target_month;
    result["target_month_sequence"] = request.target_month_sequence;
    result["target_month_building_branch"] = request.target_month_building_branch;
    result["target_day"] = request.target_day;
    result["target_hour_index"] = request.target_hour_index;
    result["target_rat_hour_segment"] = request.target_rat_hour_segment;
    result["target_month_is_leap"] = request.target_month_is_leap;
    result["decade"] = std::move(decade_dict);
    result["small_limit"] = std::move(small_limit_dict);
    return result;
}

}  // namespace

py::dict set_flow(ZiweiChart& chart, const py::dict& facts, const SplitJulianDate& instant_utc,
                  const CalendarDateTime& virtual_time, std::int32_t boundary,
                  std::int32_t rat_hour_mode, std::int32_t childhood_strategy,
                  std::int32_t deepest_level) {
    const NatalChartRecord& natal = chart.natal;
    if ((boundary != kSolarBoundary && boundary != kLunarBoundary) ||
        (childhood_strategy != 0 && childhood_strategy != 1) ||
        static_cast<std::uint32_t>(deepest_level) > kMaxFlowLevel ||
        before(instant_utc, natal.facts.instant))
        throw py::value_error("invalid Ziwei flow request");

    const BirthFacts target =
        read_birth_facts(facts, instant_utc, virtual_time, natal.gender, kFlowLeapMonthStrategy);
    const ZiweiFlowRequest request =
        resolve_flow_request(natal, target, facts, virtual_time, boundary, rat_hour_mode);

    const std::int64_t span =
        std::int64_t{request.effective_target_year} - request.effective_birth_year;
    if (span < 0 || span > kMaxFlowYearSpan)
        throw py::value_error("flow target is before the Ziwei birth year");
    const auto virtual_age = static_cast<std::int32_t>(span + 1);

    ZiweiDecadeFlow decade;
    check_status(compute_decade_flow(natal, request.effective_birth_year,
                                     request.effective_target_year, childhood_strategy, &decade),
                 "Ziwei decade flow");
    ZiweiSmallLimit small_limit;
    check_status(
        compute_small_limit(natal, natal.facts.solar_pillars[1], virtual_age, &small_limit),
        "Ziwei small limit");
    ZiweiYearlyFlow yearly;
    check_status(compute_yearly_flow(natal, request.effective_target_year, &yearly),
                 "Ziwei yearly flow");
    ZiweiMonthlyFlow monthly;
    const std::optional<std::uint8_t> building_branch =
        request.building_branch_supplied
            ? std::optional<std::uint8_t>(request.target_month_building_branch)
            : std::nullopt;
    check_status(compute_monthly_flow(natal, request.effective_target_year, request.target_month,
                                      request.target_month_sequence, request.target_month_is_leap,
                                      building_branch, &monthly),
                 "Ziwei monthly flow");
    ZiweiDailyFlow daily;
    check_status(
        compute_daily_flow(natal, monthly, request.target_day, target.solar_pillars[4], &daily),
        "Ziwei daily flow");
    ZiweiHourlyFlow hourly;
    check_status(compute_hourly_flow(natal, daily, target.solar_pillars[6], target.solar_pillars[7],
                                     request.target_rat_hour_segment, &hourly),
                 "Ziwei hourly flow");

    // Built aside so that a failure leaves the chart's stack as it was.
    const std::array<const ZiweiFlowCoordinate*, kMaxFlowLayers> coordinates = {
        &decade, &yearly, &monthly, &daily, &hourly};
    std::vector<ZiweiFlowLayer> stack;
    for (std::int32_t level = 0; level <= deepest_level; ++level)
        check_status(build_flow_layer(natal, chart.state->tables, *coordinates[level], &stack),
                     "Ziwei flow layer");
    chart.layers.swap(stack);

    return describe(request, decade, small_limit);
}

}  // namespace veskor::ziwei
