// The pieces of the row tuples the package hands the native batch parts (RecordPart,
// DocumentPart): ints in a range, a moment's conventions, its options. Each reader only says
// whether a value has the expected shape; false (or nullopt) sends the row the package's own
// way, which reads it again and names the field. A Python error raised while reading
// propagates as py::error_already_set. On false, *out may be partly written: the caller drops
// the row.
#pragma once

#include "bindings/pybind.hpp"

#include <cstdint>
#include <optional>

#include "cast/instant_cast.hpp"

namespace veskor::ziwei::bindings {

// An int (not a bool) that lies in [low, high], as T; nullopt for anything else.
template <class T>
std::optional<T> int_in(PyObject* value, long long low, long long high) {
    if (!PyLong_Check(value) || PyBool_Check(value)) return std::nullopt;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0 || v < low || v > high) return std::nullopt;
    return static_cast<T>(v);
}

// (zone offset seconds, clock, longitude, late rat hour, leap month flow), as cast_instant
// takes them: a tuple of five, the longitude a float or an int.
bool read_conventions(PyObject* given, MomentConventions* out);

// Which dicts of options a reader takes.
enum class OptionsGiven {
    // None (every default) or a dict of any of the options, in any order.
    kAny,
    // A dict of every option in the order a document shows them: a writer that fills in each
    // default in that order hands no other.
    kEveryInOrder,
};

// create_chart's options (rat_hour_mode, leap_month_strategy, chart_mode, wu_hu_dun_boundary,
// sihua_boundary, body_master_boundary), each an int32.
bool read_natal_options(PyObject* given, OptionsGiven form, NatalOptions* out);
// set_flow's options (boundary, rat_hour_mode, childhood_strategy, deepest_level).
bool read_flow_options(PyObject* given, OptionsGiven form, FlowOptions* out);

}  // namespace veskor::ziwei::bindings
