// Registers DocumentBuilder (the whole chart document per chart) on _ziwei_readings.
#pragma once

#include "bindings/pybind.hpp"

#include <memory>

#include "document/chart_document.hpp"
#include "document/document_json.hpp"
#include "document/json_value.hpp"

namespace veskor::ziwei::bindings {

void add_document_builder(py::module_& m);

// The words of a DocumentBuilder (TypeError for anything else): other writers of the same
// profile, language and display choice share them.
std::shared_ptr<const document::DocumentWords> builder_words(const py::handle& builder);

// The JSON writer of a DocumentBuilder (TypeError for anything else), valid while the builder
// lives.
const document::DocumentJsonWriter& builder_writer(const py::handle& builder);

// A Python value as the document shows it (None, bool, int, float, str, list, tuple, dict with
// str keys); TypeError for anything else, ValueError for an int beyond 64 bits.
document::JsonValue json_value_of(const py::handle& value);

}  // namespace veskor::ziwei::bindings
