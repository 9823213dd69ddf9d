#include "flow/set_flow.hpp"

#include <array>
#include <concepts>
#include <cstddef>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include <pybind11/gil_safe_call_once.h>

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

// The keys of the result dicts, in their insertion order.
enum ResultKey : std::size_t {
    kEffectiveBirthYear,
    kEffectiveTargetYear,
    kTargetMonth,
    kTargetMonthSequence,
    kTargetMonthBuildingBranch,
    kTargetDay,
    kTargetHourIndex,
    kTargetRatHourSegment,
    kTargetMonthIsLeap,
    kDecade,
    kSmallLimit,
    kIndex,
    kStartAge,
    kEndAge,
    kStartYear,
    kEndYear,
    kIsChildhood,
    kLifePalace,
    kVirtualAge,
    kStem,
    kBranch,
    kResultKeyCount
};

constexpr std::array<const char*, kResultKeyCount> kResultKeyNames = {
    "effective_birth_year",
    "effective_target_year",
    "target_month",
    "target_month_sequence",
    "target_month_building_branch",
    "target_day",
    "target_hour_index",
    "target_rat_hour_segment",
    "target_month_is_leap",
    "decade",
    "small_limit",
    "index",
    "start_age",
    "end_age",
    "start_year",
    "end_year",
    "is_childhood",
    "life_palace",
    "virtual_age",
    "stem",
    "branch"};

// The key strings are made once and kept for the process (never freed, so never after the
// interpreter is gone): a result dict then costs its insertions, not 21 new strings.
const std::array<py::object, kResultKeyCount>& result_keys() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<
        std::array<py::object, kResultKeyCount>>
        keys;
    return keys
        .call_once_and_store_result([] {
            std::array<py::object, kResultKeyCount> out;
            for (std::size_t i = 0; i < kResultKeyCount; ++i) {
                PyObject* key = PyUnicode_InternFromString(kResultKeyNames[i]);
                if (key == nullptr) throw py::error_already_set();
                out[i] = py::reinterpret_steal<py::object>(key);
            }
            return out;
        })
        .get_stored();
}

// dict[key] = value: ints and bools made directly, as item assignment would make them.
void put_new_reference(const py::dict& dict, ResultKey key, PyObject* value) {
    if (value == nullptr) throw py::error_already_set();
    const int failed = PyDict_SetItem(dict.ptr(), result_keys()[key].ptr(), value);
    Py_DECREF(value);
    if (failed != 0) throw py::error_already_set();
}

template <std::integral T>
void put(const py::dict& dict, ResultKey key, T value) {
    if constexpr (std::same_as<T, bool>)
        put_new_reference(dict, key, PyBool_FromLong(value));
    else
        put_new_reference(dict, key, PyLong_FromLongLong(value));
}

void put(const py::dict& dict, ResultKey key, const py::dict& value) {
    put_new_reference(dict, key, value.inc_ref().ptr());
}

py::dict describe(const ZiweiFlowRequest& request, const ZiweiDecadeFlow& decade,
                  const ZiweiSmallLimit& small_limit) {
    py::dict decade_dict;
    put(decade_dict, kIndex, decade.index);
    put(decade_dict, kStartAge, decade.start_age);
    put(decade_dict, kEndAge, decade.end_age);
    put(decade_dict, kStartYear, decade.start_year);
    put(decade_dict, kEndYear, decade.end_year);
    put(decade_dict, kIsChildhood, decade.is_childhood);
    put(decade_dict, kLifePalace, decade.branch);

    py::dict small_limit_dict;
    put(small_limit_dict, kVirtualAge, small_limit.virtual_age);
    put(small_limit_dict, kStem, small_limit.stem);
    put(small_limit_dict, kBranch, small_limit.branch);

    py::dict result;
    put(result, kEffectiveBirthYear, request.effective_birth_year);
    put(result, kEffectiveTargetYear, request.effective_target_year);
    put(result, kTargetMonth, request.target_month);
    put(result, kTargetMonthSequence, request.target_month_sequence);
    put(result, kTargetMonthBuildingBranch, request.target_month_building_branch);
    put(result, kTargetDay, request.target_day);
    put(result, kTargetHourIndex, request.target_hour_index);
    put(result, kTargetRatHourSegment, request.target_rat_hour_segment);
    put(result, kTargetMonthIsLeap, request.target_month_is_leap);
    put(result, kDecade, decade_dict);
    put(result, kSmallLimit, small_limit_dict);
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

    // Built aside so that a failure leaves the chart's stack as it was. The tables are the
    // chart's immutable ones: one check serves every layer.
    const CompiledZiweiTables& tables = chart.state->tables;
    if (!tables.validate(tables.star_count)) check_status(kInvalidArgument, "Ziwei flow layer");
    const std::array<const ZiweiFlowCoordinate*, kMaxFlowLayers> coordinates = {
        &decade, &yearly, &monthly, &daily, &hourly};
    std::vector<ZiweiFlowLayer> stack;
    try {
        stack.reserve(static_cast<std::size_t>(deepest_level) + 1);
    } catch (const std::bad_alloc&) {
        check_status(kOutOfMemory, "Ziwei flow layer");
    }
    for (std::int32_t level = 0; level <= deepest_level; ++level)
        check_status(
            detail::build_flow_layer_on_valid_tables(natal, tables, *coordinates[level], &stack),
            "Ziwei flow layer");
    chart.layers.swap(stack);

    return describe(request, decade, small_limit);
}

}  // namespace veskor::ziwei
