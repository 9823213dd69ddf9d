// NativeZiweiChart: one cast chart; created only by NativeZiweiContext.create_chart.
#include "bindings/pybind.hpp"

#include "flow/chart.hpp"

namespace veskor::ziwei::bindings {

void register_chart(py::module_& m) {
    py::class_<ZiweiChart> chart(m, "NativeZiweiChart");
    add_chart_flow_members(chart);
}

}  // namespace veskor::ziwei::bindings
