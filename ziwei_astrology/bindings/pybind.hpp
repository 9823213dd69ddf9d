// The one pybind11 header of the bindings: include it first in every binding file.
#pragma once

#include <pybind11/pybind11.h>

namespace veskor::ziwei {
struct ZiweiChart;
}

namespace veskor::ziwei::bindings {

namespace py = pybind11;

// One class each, registered in this order by the module body.
void register_catalog(py::module_& m);
void register_context(py::module_& m);
void register_chart(py::module_& m);

// The chart's flow members, registered after its natal members.
void add_chart_flow_members(py::class_<ZiweiChart>& chart);

}  // namespace veskor::ziwei::bindings
