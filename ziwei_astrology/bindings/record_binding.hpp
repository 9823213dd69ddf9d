// Batch records on _ziwei_readings: a part's rows cast and written in one call
// (document/chart_record.hpp).
#pragma once

#include "bindings/pybind.hpp"

namespace veskor::ziwei::bindings {

void add_records(py::module_& m);

}  // namespace veskor::ziwei::bindings
