// NativeZiweiDataCatalog: the Python handle of one rule profile.
#include "bindings/pybind.hpp"

#include <exception>
#include <string>
#include <string_view>

#include "bindings/catalog_capsule.hpp"
#include "catalog/catalog_holder.hpp"
#include "catalog/rule_error.hpp"

namespace veskor::ziwei::bindings {
namespace {

// Releases the catalog object that the capsule kept alive.
void release_capsule_catalog(PyObject* capsule) {
    PyObject* pending = PyErr_GetRaisedException();
    Py_XDECREF(static_cast<PyObject*>(PyCapsule_GetContext(capsule)));
    PyErr_SetRaisedException(pending);
}

// The capsule points to the holder and holds a reference to the catalog object as its
// context, so that a capsule outliving its catalog never points to freed memory.
py::capsule make_catalog_capsule(CatalogHolder& holder) {
    py::object catalog = py::cast(&holder, py::return_value_policy::reference);
    PyObject* capsule = PyCapsule_New(&holder, kCatalogCapsuleName, &release_capsule_catalog);
    if (capsule == nullptr) throw py::error_already_set();
    if (PyCapsule_SetContext(capsule, catalog.ptr()) != 0) {
        Py_DECREF(capsule);
        throw py::error_already_set();
    }
    catalog.release();  // now owned by the capsule
    return py::reinterpret_steal<py::capsule>(capsule);
}

// Rule messages quote paths as given, and a path given as bytes need not be UTF-8: the
// standard translation would then raise UnicodeDecodeError instead of the RuntimeError.
// Undecodable bytes are shown as backslash escapes; other messages read as before.
void translate_rule_load_error(std::exception_ptr raised) {
    try {
        if (raised) std::rethrow_exception(raised);
    } catch (const RuleLoadError& error) {
        const std::string_view text = error.what();
        PyObject* message = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                                 "backslashreplace");
        if (message == nullptr) return;  // the decoding error (out of memory) stands
        PyErr_SetObject(PyExc_RuntimeError, message);
        Py_DECREF(message);
    }
}

}  // namespace

void register_catalog(py::module_& m) {
    py::class_<CatalogHolder>(m, "NativeZiweiDataCatalog")
        .def(py::init<std::string>(), py::arg("profile_path"))
        .def("_core_context_capsule", &make_catalog_capsule)
        .def("reload", &CatalogHolder::reload)
        .def_property_readonly("generation", &CatalogHolder::generation);
    py::register_local_exception_translator(&translate_rule_load_error);
}

}  // namespace veskor::ziwei::bindings
