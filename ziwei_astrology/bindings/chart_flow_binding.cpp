// The flow members of NativeZiweiChart.
#include "bindings/pybind.hpp"

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>

#include <pybind11/gil_safe_call_once.h>

#include "bindings/facts_dict.hpp"
#include "catalog/constants.hpp"
#include "flow/chart.hpp"
#include "flow/set_flow.hpp"
#include "flow/stack.hpp"
#include "status/status.hpp"

namespace veskor::ziwei::bindings {
namespace {

const ZiweiFlowLayer& layer_at(const ZiweiChart& chart, std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= chart.layers.size())
        throw py::index_error("flow layer is not present");
    return chart.layers[static_cast<std::size_t>(index)];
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

py::dict describe(const ZiweiFlowDescription& description) {
    const ZiweiFlowRequest& request = description.request;
    const ZiweiDecadeFlow& decade = description.decade;
    const ZiweiSmallLimit& small_limit = description.small_limit;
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

py::dict set_flow_dict(ZiweiChart& chart, const py::dict& facts, const SplitJulianDate& instant_utc,
                       const CalendarDateTime& virtual_time, std::int32_t boundary,
                       std::int32_t rat_hour_mode, std::int32_t childhood_strategy,
                       std::int32_t deepest_level) {
    FactsDict target(facts);
    return describe(set_flow(chart, target, instant_utc, virtual_time, boundary, rat_hour_mode,
                             childhood_strategy, deepest_level));
}

void truncate(ZiweiChart& chart, std::int32_t first_removed_level) {
    if (static_cast<std::uint32_t>(first_removed_level) > kMaxFlowLevel)
        throw py::value_error("first_removed_level must be a ZiweiFlowLevel");
    check_status(truncate_flow(&chart.layers, static_cast<std::uint32_t>(first_removed_level)),
                 "ZiweiChart.truncate_flow");
}

std::int32_t star_position(const ZiweiChart& chart, std::int32_t index, StarId star) {
    const std::uint8_t branch = layer_at(chart, index).star_branches.at(star);
    return branch == kNoBranch ? -1 : branch;
}

py::dict layer_summary(const ZiweiChart& chart, std::int32_t index) {
    const ZiweiFlowLayer& layer = layer_at(chart, index);
    py::dict transforms;
    for (std::size_t kind = 0; kind < kTransformCount; ++kind)
        transforms[py::str(kTransformKeys[kind].data(), kTransformKeys[kind].size())] =
            layer.transforms[kind];
    py::dict summary;
    summary["level"] = layer.level;
    summary["life_palace"] = layer.life_palace;
    summary["coordinate_stem"] = layer.coordinate_stem;
    summary["coordinate_branch"] = layer.coordinate_branch;
    summary["transforms"] = std::move(transforms);
    return summary;
}

py::list palace_stars(const ZiweiChart& chart, std::int32_t index, std::uint8_t branch) {
    const ZiweiFlowLayer& layer = layer_at(chart, index);
    if (branch > 11) throw py::value_error("branch must be from 0 through 11");
    const DynamicBitset& stars = layer.stars[branch];
    py::list ids(stars.count());
    std::size_t i = 0;
    stars.for_each_set([&](std::size_t star) { ids[i++] = static_cast<StarId>(star); });
    return ids;
}

}  // namespace

void add_chart_flow_members(py::class_<ZiweiChart>& chart) {
    chart.def("set_flow", &set_flow_dict, py::arg("facts"), py::arg("instant_utc"),
              py::arg("virtual_time"), py::arg("boundary") = 1, py::arg("rat_hour_mode") = 0,
              py::arg("childhood_strategy") = 0, py::arg("deepest_level") = 4);
    chart.def("truncate_flow", &truncate);
    chart.def_property_readonly("flow_layer_count", [](const ZiweiChart& self) {
        return static_cast<std::uint64_t>(self.layers.size());
    });
    chart.def("flow_star_position", &star_position);
    chart.def("flow_layer_summary", &layer_summary);
    chart.def("flow_palace_stars", &palace_stars);
}

}  // namespace veskor::ziwei::bindings
