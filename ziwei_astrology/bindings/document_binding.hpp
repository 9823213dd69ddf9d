// Registers DocumentBuilder (the whole chart document per chart) on _ziwei_readings.
#pragma once

#include "bindings/pybind.hpp"

#include <memory>

#include "document/chart_document.hpp"

namespace veskor::ziwei::bindings {

void add_document_builder(py::module_& m);

// The words of a DocumentBuilder (TypeError for anything else): other writers of the same
// profile, language and display choice share them.
std::shared_ptr<const document::DocumentWords> builder_words(const py::handle& builder);

}  // namespace veskor::ziwei::bindings
