// Module entry: version check, multi-phase definition, and the module body.
#include "bindings/pybind.hpp"

#include "bindings/version_check.hpp"

namespace py = pybind11;

static int pybind11_exec__ziwei_native(PyObject*);

// As pybind11's own entry, with the version rule kept in a testable function.
PYBIND11_PLUGIN_IMPL(_ziwei_native) {
    const char* compiled = PYBIND11_TOSTRING(PY_MAJOR_VERSION) "." PYBIND11_TOSTRING(PY_MINOR_VERSION);
    const char* runtime = Py_GetVersion();
    if (!veskor::ziwei::interpreter_version_compatible(runtime, compiled)) {
        PyErr_Format(PyExc_ImportError,
                     "Python version mismatch: module was compiled for Python %s, "
                     "but the interpreter version is incompatible: %s.",
                     compiled, runtime);
        return nullptr;
    }
    try {
        py::detail::ensure_internals();
        // No free-threading slot; sub-interpreters are refused by the default slot.
        static py::detail::slots_array slots =
            py::detail::init_slots(&pybind11_exec__ziwei_native);
        static PyModuleDef def{PyModuleDef_HEAD_INIT, "_ziwei_native", nullptr, 0, nullptr,
                               slots.data(), nullptr, nullptr, nullptr};
        return PyModuleDef_Init(&def);
    }
    PYBIND11_CATCH_INIT_EXCEPTIONS
    return nullptr;
}

PYBIND11_MODULE_EXEC(_ziwei_native, m) {
    using namespace veskor::ziwei::bindings;
    m.attr("__doc__") = "Direct pybind11 bindings for the optional Veskor Ziwei extension";
    // Imported only so that the core module registers its time types before any use.
    py::module_::import("veskor._native");
    register_catalog(m);
    register_context(m);
    register_chart(m);
}
