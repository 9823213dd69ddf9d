// The one pybind11 header of the bindings: include it first in every binding file.
#pragma once

#include <string>
#include <typeinfo>

#include <pybind11/pybind11.h>

#include <veskor/calendar_types.hpp>

namespace veskor::ziwei {
class CatalogHolder;
struct ZiweiChart;
namespace bindings {
struct ZiweiContext;
}
}  // namespace veskor::ziwei

namespace pybind11::detail {

// `Cls.__new__(Cls)` makes an instance whose C++ object was never constructed, and pybind11
// would hand its members uninitialized memory. This caster refuses such an instance first;
// every translation unit sees it, since this header comes first in each.
template <typename T>
class constructed_instance_caster : public type_caster_base<T> {
  public:
    bool load(handle src, bool convert) {
        const type_info* info = get_type_info(typeid(T));
        if (info != nullptr && PyObject_TypeCheck(src.ptr(), info->type) &&
            !reinterpret_cast<instance*>(src.ptr())
                 ->get_value_and_holder(info)
                 .holder_constructed())
            throw value_error(std::string(info->type->tp_name) + " instance is uninitialized");
        return type_caster_base<T>::load(src, convert);
    }
};

template <>
class type_caster<veskor::ziwei::CatalogHolder>
    : public constructed_instance_caster<veskor::ziwei::CatalogHolder> {};
template <>
class type_caster<veskor::ziwei::bindings::ZiweiContext>
    : public constructed_instance_caster<veskor::ziwei::bindings::ZiweiContext> {};
template <>
class type_caster<veskor::ziwei::ZiweiChart>
    : public constructed_instance_caster<veskor::ziwei::ZiweiChart> {};
// The core module's time types arrive as arguments and are refused the same way.
template <>
class type_caster<veskor::SplitJulianDate>
    : public constructed_instance_caster<veskor::SplitJulianDate> {};
template <>
class type_caster<veskor::CalendarDateTime>
    : public constructed_instance_caster<veskor::CalendarDateTime> {};

}  // namespace pybind11::detail

namespace veskor::ziwei::bindings {

namespace py = pybind11;

// One class each, registered in this order by the module body.
void register_catalog(py::module_& m);
void register_context(py::module_& m);
void register_chart(py::module_& m);

// The chart's flow members, registered after its natal members.
void add_chart_flow_members(py::class_<ZiweiChart>& chart);

}  // namespace veskor::ziwei::bindings
