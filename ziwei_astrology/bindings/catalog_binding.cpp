// NativeZiweiDataCatalog: the Python handle of one rule profile.
#include "bindings/pybind.hpp"

#include "catalog/catalog_holder.hpp"

namespace veskor::ziwei::bindings {

void register_catalog(py::module_& m) {
    py::class_<CatalogHolder>(m, "NativeZiweiDataCatalog");
}

}  // namespace veskor::ziwei::bindings
