#include "bindings/row_reader.hpp"

#include <array>
#include <cstddef>
#include <limits>

namespace veskor::ziwei::bindings {
namespace {

// The names of an options struct's fields, and the same as interned str objects (made once,
// kept for the process): a dict's keys written as literals or attribute names are those very
// objects, found by pointer before any text is compared.
template <std::size_t N>
struct OptionNames {
    explicit OptionNames(const std::array<const char*, N>& names) : text(names) {
        for (std::size_t i = 0; i < N; ++i)
            if ((objects[i] = PyUnicode_InternFromString(names[i])) == nullptr)
                throw py::error_already_set();
    }
    // The index of key among the names; N for anything else.
    std::size_t find(PyObject* key) const {
        std::size_t at = 0;
        while (at < N && key != objects[at]) ++at;
        if (at == N && PyUnicode_Check(key))
            for (at = 0; at < N; ++at)
                if (PyUnicode_CompareWithASCIIString(key, text[at]) == 0) break;
        return at;
    }
    std::array<const char*, N> text;
    std::array<PyObject*, N> objects{};
};

// A dict of options into out[i] for names[i], in the form asked for.
template <std::size_t N>
bool read_options(PyObject* given, OptionsGiven form, const OptionNames<N>& names,
                  const std::array<std::int32_t*, N>& out) {
    const bool every = form == OptionsGiven::kEveryInOrder;
    if (!every && given == Py_None) return true;
    if (!PyDict_Check(given)) return false;
    if (every && PyDict_GET_SIZE(given) != static_cast<Py_ssize_t>(N)) return false;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    for (std::size_t i = 0; PyDict_Next(given, &pos, &key, &value); ++i) {
        const std::size_t at = names.find(key);
        if (at == N || (every && at != i)) return false;
        const auto v = int_in<std::int32_t>(value, std::numeric_limits<std::int32_t>::min(),
                                            std::numeric_limits<std::int32_t>::max());
        if (!v) return false;
        *out[at] = *v;
    }
    return true;
}

}  // namespace

bool read_conventions(PyObject* given, MomentConventions* out) {
    if (!PyTuple_Check(given) || PyTuple_GET_SIZE(given) != 5) return false;
    const auto offset = int_in<std::int32_t>(PyTuple_GET_ITEM(given, 0), -86400, 86400);
    const auto clock = int_in<std::uint8_t>(PyTuple_GET_ITEM(given, 1), 0, 2);
    const auto rat = int_in<std::uint8_t>(PyTuple_GET_ITEM(given, 3), 0, 1);
    const auto flow = int_in<std::uint8_t>(PyTuple_GET_ITEM(given, 4), 0, 1);
    PyObject* longitude = PyTuple_GET_ITEM(given, 2);
    if (!offset || !clock || !rat || !flow) return false;
    if (!PyFloat_Check(longitude) && !(PyLong_Check(longitude) && !PyBool_Check(longitude)))
        return false;
    const double degrees = PyFloat_AsDouble(longitude);
    if (degrees == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    out->zone_offset_seconds = *offset;
    out->clock = static_cast<calendar::ChartClock>(*clock);
    out->longitude = degrees;
    out->late_rat_hour = static_cast<calendar::LateRatHour>(*rat);
    out->leap_month_flow = static_cast<calendar::LeapMonthFlow>(*flow);
    return true;
}

bool read_natal_options(PyObject* given, OptionsGiven form, NatalOptions* out) {
    // In the order a document shows them.
    static const OptionNames<6> names({"rat_hour_mode", "leap_month_strategy", "chart_mode",
                                       "wu_hu_dun_boundary", "sihua_boundary",
                                       "body_master_boundary"});
    return read_options(given, form, names,
                        {&out->rat_hour_mode, &out->leap_month_strategy, &out->chart_mode,
                         &out->wu_hu_dun_boundary, &out->sihua_boundary,
                         &out->body_master_boundary});
}

bool read_flow_options(PyObject* given, OptionsGiven form, FlowOptions* out) {
    static const OptionNames<4> names({"boundary", "rat_hour_mode", "childhood_strategy",
                                       "deepest_level"});
    return read_options(given, form, names,
                        {&out->boundary, &out->rat_hour_mode, &out->childhood_strategy,
                         &out->deepest_level});
}

}  // namespace veskor::ziwei::bindings
