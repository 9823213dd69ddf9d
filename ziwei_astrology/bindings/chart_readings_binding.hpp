// Registers the chart readings functions on a module that imports _ziwei_native first.
#pragma once

#include "bindings/pybind.hpp"

namespace veskor::ziwei::bindings {

void add_chart_readings(py::module_& m);

}  // namespace veskor::ziwei::bindings
