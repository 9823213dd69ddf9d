// NativeZiweiContext: a catalog compiled for one option selection.
#include "bindings/pybind.hpp"

#include "catalog/compiled_tables.hpp"

namespace veskor::ziwei::bindings {

void register_context(py::module_& m) {
    py::class_<ZiweiContextState>(m, "NativeZiweiContext");
}

}  // namespace veskor::ziwei::bindings
