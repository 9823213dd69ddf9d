// Readings of a chart for the companion package: the origin palace, three sides and flying
// transforms of every palace, the first-month palace and each flow layer's palace order.
// Translation only: every value comes from flow/chart_readings.
#include "bindings/chart_readings_binding.hpp"

#include <array>
#include <cstdint>

#include "catalog/constants.hpp"
#include "flow/chart.hpp"
#include "flow/chart_readings.hpp"
#include "flow/flow_layer.hpp"
#include "status/status.hpp"

namespace veskor::ziwei::bindings {
namespace {

py::object star_or_none(StarId star) {
    return star == kNoStar ? py::object(py::none()) : py::object(py::int_(star));
}

py::object palace_or_none(std::uint8_t palace) {
    return palace == kNoPalace ? py::object(py::none()) : py::object(py::int_(palace));
}

py::dict chart_readings(const ZiweiChart& chart) {
    ZiweiChartReadings readings;
    check_status(compute_chart_readings(chart.natal, chart.state->tables, &readings),
                 "chart_readings");
    py::list palaces(kPalaceCount);
    for (std::size_t k = 0; k < kPalaceCount; ++k) {
        const ZiweiPalaceReading& p = readings.palaces[k];
        py::dict flying;
        for (std::size_t kind = 0; kind < kTransformCount; ++kind)
            flying[py::str(kTransformKeys[kind].data(), kTransformKeys[kind].size())] =
                py::make_tuple(star_or_none(p.flying_stars[kind]),
                               palace_or_none(p.flying_palaces[kind]));
        py::dict palace;
        palace["three_sides"] = py::make_tuple(p.three_sides[0], p.three_sides[1],
                                               p.three_sides[2], p.three_sides[3]);
        palace["flying_transforms"] = std::move(flying);
        palaces[k] = std::move(palace);
    }
    py::dict out;
    out["origin_palace"] = readings.origin_palace;
    out["palaces"] = std::move(palaces);
    return out;
}

// The first-month palace of the chart's flow year; None without a yearly layer.
py::object dou_jun(const ZiweiChart& chart) {
    constexpr auto kYearly = static_cast<std::size_t>(ZiweiFlowLevel::Yearly);
    if (chart.layers.size() <= kYearly) return py::none();
    std::uint8_t branch = 0;
    check_status(first_month_branch(chart.natal, chart.layers[kYearly].coordinate_branch, &branch),
                 "dou_jun");
    return py::int_(branch);
}

// For each flow layer, decade first, the layer's palace index on each branch.
py::list layer_palaces(const ZiweiChart& chart) {
    py::list out(chart.layers.size());
    for (std::size_t i = 0; i < chart.layers.size(); ++i) {
        std::array<std::uint8_t, kBranchCount> order{};
        check_status(layer_palace_order(chart.layers[i].life_palace, &order), "layer_palaces");
        py::list palaces(kBranchCount);
        for (std::size_t b = 0; b < kBranchCount; ++b) palaces[b] = order[b];
        out[i] = std::move(palaces);
    }
    return out;
}

}  // namespace

void add_chart_readings(py::module_& m) {
    m.def("chart_readings", &chart_readings, py::arg("chart"),
          "{\"origin_palace\": palace index, \"palaces\": 12 dicts by palace index with "
          "\"three_sides\" (self, opposite, the two trines) and \"flying_transforms\" (lu, quan, "
          "ke, ji: (star id or None, palace index or None))}");
    m.def("dou_jun", &dou_jun, py::arg("chart"),
          "Branch of the first-month palace of the chart's flow year; None without flows");
    m.def("layer_palaces", &layer_palaces, py::arg("chart"),
          "For each flow layer, decade first, the layer's palace index on each branch");
}

}  // namespace veskor::ziwei::bindings
