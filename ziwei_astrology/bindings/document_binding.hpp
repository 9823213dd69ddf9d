// Registers DocumentBuilder (the whole chart document per chart) on _ziwei_readings.
#pragma once

#include "bindings/pybind.hpp"

namespace veskor::ziwei::bindings {

void add_document_builder(py::module_& m);

}  // namespace veskor::ziwei::bindings
