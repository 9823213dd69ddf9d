// Batch documents on _ziwei_readings: a part's rows cast and written as document lines in one
// call, and one document the same way (document/instant_document.hpp).
#pragma once

#include "bindings/pybind.hpp"

namespace veskor::ziwei::bindings {

void add_document_part(py::module_& m);

}  // namespace veskor::ziwei::bindings
