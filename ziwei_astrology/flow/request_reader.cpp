#include "flow/request_reader.hpp"

#include <optional>

namespace veskor::ziwei {

namespace py = pybind11;

ZiweiFlowRequest resolve_flow_request(const NatalChartRecord& natal, const BirthFacts& target,
                                      const py::dict& facts, const CalendarDateTime& virtual_time,
                                      std::int32_t boundary, std::int32_t rat_hour_mode) {
    if (boundary == kSolarBoundary)
        return resolve_solar_flow_request(natal.facts, target, rat_hour_mode, virtual_time.hour);
    if (boundary != kLunarBoundary) throw py::value_error("invalid Ziwei flow request");

    const auto sequence = facts["lunar_month_sequence"].cast<std::uint8_t>();
    std::optional<std::uint8_t> building_branch;
    PyObject* raw = nullptr;
    if (PyDict_GetItemStringRef(facts.ptr(), "lunar_month_building_branch", &raw) < 0)
        throw py::error_already_set();
    const auto value = py::reinterpret_steal<py::object>(raw);
    if (value && !value.is_none()) {
        const auto branch = value.cast<std::uint32_t>();
        if (branch > 11)
            throw py::value_error("lunar_month_building_branch must be from 0 through 11");
        building_branch = static_cast<std::uint8_t>(branch);
    }
    return resolve_lunar_flow_request(natal.facts, target, sequence, building_branch, rat_hour_mode,
                                      virtual_time.hour);
}

}  // namespace veskor::ziwei
