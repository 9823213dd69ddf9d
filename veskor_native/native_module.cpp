// Stand-in for the core module veskor._native: registers CalendarDateTime and
// SplitJulianDate in pybind11's shared type registry so that other modules built with
// the same internals accept them as arguments.
#include <pybind11/operators.h>
#include <pybind11/pybind11.h>

#include <string>

#include <veskor/calendar_types.hpp>

namespace py = pybind11;

PYBIND11_MODULE(_native, m) {
    m.doc() = "Minimal stand-in for the Veskor core module: calendar time types only";

    py::class_<veskor::CalendarDateTime>(m, "CalendarDateTime")
        .def(py::init([](std::int32_t year, std::int32_t month, std::int32_t day,
                         std::int32_t hour, std::int32_t minute, std::int32_t second) {
                 return veskor::CalendarDateTime{year, month, day, hour, minute, second};
             }),
             py::arg("year"), py::arg("month") = 1, py::arg("day") = 1, py::arg("hour") = 0,
             py::arg("minute") = 0, py::arg("second") = 0)
        .def_readonly("year", &veskor::CalendarDateTime::year)
        .def_readonly("month", &veskor::CalendarDateTime::month)
        .def_readonly("day", &veskor::CalendarDateTime::day)
        .def_readonly("hour", &veskor::CalendarDateTime::hour)
        .def_readonly("minute", &veskor::CalendarDateTime::minute)
        .def_readonly("second", &veskor::CalendarDateTime::second)
        .def(py::self == py::self)
        .def("__hash__", [](const veskor::CalendarDateTime& t) {
            return py::hash(py::make_tuple(t.year, t.month, t.day, t.hour, t.minute, t.second));
        })
        .def("__repr__", [](const veskor::CalendarDateTime& t) {
            return "CalendarDateTime(" + std::to_string(t.year) + ", " + std::to_string(t.month) +
                   ", " + std::to_string(t.day) + ", " + std::to_string(t.hour) + ", " +
                   std::to_string(t.minute) + ", " + std::to_string(t.second) + ")";
        });

    py::class_<veskor::SplitJulianDate>(m, "SplitJulianDate")
        .def(py::init([](std::int64_t day, double fraction) {
                 return veskor::SplitJulianDate{day, fraction};
             }),
             py::arg("day"), py::arg("fraction") = 0.0)
        .def_readonly("day", &veskor::SplitJulianDate::day)
        .def_readonly("fraction", &veskor::SplitJulianDate::fraction)
        .def(py::self == py::self)
        .def("__hash__", [](const veskor::SplitJulianDate& d) {
            return py::hash(py::make_tuple(d.day, d.fraction));
        })
        .def("__repr__", [](const veskor::SplitJulianDate& d) {
            return "SplitJulianDate(" + std::to_string(d.day) + ", " +
                   py::repr(py::float_(d.fraction)).cast<std::string>() + ")";
        });
}
