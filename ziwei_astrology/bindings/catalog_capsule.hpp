// The capsule that hands a catalog's holder to a context: its name and how to open it.
#pragma once

#include "bindings/pybind.hpp"

#include "catalog/catalog_holder.hpp"

namespace veskor::ziwei::bindings {

// The ".v1" suffix versions the capsule contract; a consumer accepts exactly this name.
inline constexpr const char* kCatalogCapsuleName = "veskor_ziwei._native.NativeZiweiDataCatalog.v1";

// The holder a catalog capsule points to. A capsule of another name raises the
// interpreter's own ValueError unchanged. The capsule keeps its catalog object alive
// through its context, so the holder outlives the capsule.
inline const CatalogHolder& holder_from_capsule(const py::capsule& capsule) {
    void* pointer = PyCapsule_GetPointer(capsule.ptr(), kCatalogCapsuleName);
    if (pointer == nullptr) throw py::error_already_set();
    return *static_cast<const CatalogHolder*>(pointer);
}

}  // namespace veskor::ziwei::bindings
