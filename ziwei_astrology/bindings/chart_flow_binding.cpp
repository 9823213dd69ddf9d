// The flow members of NativeZiweiChart.
#include "bindings/pybind.hpp"

#include "flow/chart.hpp"

namespace veskor::ziwei::bindings {

void add_chart_flow_members(py::class_<ZiweiChart>& /*chart*/) {}

}  // namespace veskor::ziwei::bindings
