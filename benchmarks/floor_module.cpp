// _ziwei_bench_floor: the least a chart-casting call can cost. It takes create_chart's
// arguments, converts them exactly as create_chart does and returns a new native object,
// so the benchmark can state every figure as a multiple of this floor.
#include "bindings/pybind.hpp"

#include <cstdint>
#include <memory>

#include <veskor/calendar_types.hpp>

#include "bindings/facts_dict.hpp"
#include "engine/birth_facts.hpp"
#include "engine/facts_reader.hpp"

namespace py = pybind11;

namespace {

struct FloorRecord {
    veskor::ziwei::BirthFacts facts;
};

// A stand-in for the context: the call goes through a bound method, as create_chart does.
struct FloorCaster {};

std::unique_ptr<FloorRecord> cast(const FloorCaster& /*caster*/, const py::dict& facts,
                                  const veskor::SplitJulianDate& instant_utc,
                                  const veskor::CalendarDateTime& virtual_time,
                                  std::int32_t gender, std::int32_t /*rat_hour_mode*/,
                                  std::int32_t leap_month_strategy, std::int32_t /*chart_mode*/,
                                  std::int32_t /*wu_hu_dun_boundary*/,
                                  std::int32_t /*sihua_boundary*/,
                                  std::int32_t /*body_master_boundary*/) {
    veskor::ziwei::bindings::FactsDict source(facts);
    return std::make_unique<FloorRecord>(FloorRecord{veskor::ziwei::read_birth_facts(
        source, instant_utc, virtual_time, gender, leap_month_strategy)});
}

}  // namespace

PYBIND11_MODULE(_ziwei_bench_floor, m) {
    m.doc() = "Benchmark floor: create_chart's argument conversions and a new native object";
    // The time types must be registered before any call converts them.
    py::module_::import("veskor._native");
    py::class_<FloorRecord>(m, "FloorRecord")
        .def_property_readonly("gender", [](const FloorRecord& r) { return r.facts.gender; });
    py::class_<FloorCaster>(m, "FloorCaster")
        .def(py::init<>())
        .def("cast", &cast, py::arg("facts"), py::arg("instant_utc"), py::arg("virtual_time"),
             py::arg("gender"), py::arg("rat_hour_mode") = 0, py::arg("leap_month_strategy") = 2,
             py::arg("chart_mode") = 0, py::arg("wu_hu_dun_boundary") = 1,
             py::arg("sihua_boundary") = 1, py::arg("body_master_boundary") = 1);
}
