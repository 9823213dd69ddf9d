// _ziwei_readings: whole-chart readings beside _ziwei_native's surface, for the companion
// package. It reads charts made by _ziwei_native (the same registered class) and returns plain
// lists in one call, where the per-star members would take one call per star.
#include "bindings/pybind.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "bindings/catalog_words_binding.hpp"
#include "bindings/document_binding.hpp"
#include "bindings/document_part_binding.hpp"
#include "bindings/instant_cast_binding.hpp"
#include "bindings/record_binding.hpp"
#include "catalog/constants.hpp"
#include "engine/natal.hpp"
#include "flow/chart.hpp"
#include "status/status.hpp"

namespace veskor::ziwei::bindings {
namespace {

// A list of ints made directly: these lists are long and built on every chart described.
template <class Range, class Value>
py::list int_list(const Range& values, Value value_of) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(values.size()));
    if (list == nullptr) throw py::error_already_set();
    py::list out = py::reinterpret_steal<py::list>(list);
    for (std::size_t i = 0; i < values.size(); ++i) {
        PyObject* item = PyLong_FromLong(value_of(values[i]));
        if (item == nullptr) throw py::error_already_set();
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return out;
}

long branch_or_minus_one(std::uint8_t branch) { return branch == kNoBranch ? -1 : branch; }

// (branches, palaces, brightness levels, transform masks), each indexed by StarId; -1 where a
// star stands nowhere.
py::tuple star_table(const ZiweiChart& chart) {
    const NatalChartRecord& natal = chart.natal;
    std::vector<std::uint8_t> branches;
    check_status(star_branch_table(natal, &branches), "star_table");
    std::array<long, kBranchCount> palace_of{};
    for (std::size_t k = 0; k < kBranchCount; ++k)
        palace_of[natal.anchors.palace_branches[k] % kBranchCount] = static_cast<long>(k);
    std::vector<std::int8_t> levels(branches.size(), -1);
    for (std::size_t star = 0; star < branches.size(); ++star)
        if (branches[star] != kNoBranch)
            check_status(brightness_at(chart.state->tables, static_cast<StarId>(star),
                                       branches[star], &levels[star]),
                         "star_table");
    std::vector<std::uint16_t> masks(branches.size(), 0);
    for (std::size_t star = 0; star < branches.size() && star < natal.transform_marks.size();
         ++star)
        masks[star] = natal.transform_marks[star];
    return py::make_tuple(
        int_list(branches, branch_or_minus_one),
        int_list(branches,
                 [&](std::uint8_t b) { return b == kNoBranch ? -1L : palace_of[b % kBranchCount]; }),
        int_list(levels, [](std::int8_t level) { return static_cast<long>(level); }),
        int_list(masks, [](std::uint16_t mask) { return static_cast<long>(mask); }));
}

}  // namespace
}  // namespace veskor::ziwei::bindings

PYBIND11_MODULE(_ziwei_readings, m) {
    using namespace veskor::ziwei::bindings;
    m.doc() = "Whole-chart readings of _ziwei_native charts for the ziwei package";
    // The chart class is registered by _ziwei_native; import it before any call can need it.
    py::module_::import("_ziwei_native");
    m.def("star_table", &star_table, py::arg("chart"),
          "(branches, palaces, brightness levels, transform masks) of every star, by star id; "
          "-1 where a star stands nowhere");
    add_catalog_words(m);
    add_document_builder(m);
    add_document_part(m);
    add_instant_cast(m);
    add_records(m);
}
