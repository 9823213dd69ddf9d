// Registers the catalog's words (star names, rings, display groups, option choices) on the
// readings module.
#pragma once

#include "bindings/pybind.hpp"

namespace veskor::ziwei::bindings {

void add_catalog_words(py::module_& m);

}  // namespace veskor::ziwei::bindings
