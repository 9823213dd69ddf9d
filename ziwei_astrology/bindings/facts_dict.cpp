#include "bindings/facts_dict.hpp"

#include <cstddef>

#include <pybind11/stl.h>

namespace pybind11::detail {

// Accepts what a list of ints would accept (any sequence, set, generator, dict view, map or
// zip, never str or bytes) and converts the same way, so that a wrong value raises the same
// cast error; but it reads an iterator only up to a fifth value, where the list conversion
// would first drain it, endlessly for an endless generator.
template <>
struct type_caster<veskor::ziwei::PillarBytes> {
    PYBIND11_TYPE_CASTER(veskor::ziwei::PillarBytes, const_name("pillars"));

    bool load(handle src, bool convert) {
        if (!object_is_convertible_to_std_vector(src)) return false;
        object items = reinterpret_borrow<object>(src);
        if (!isinstance<sequence>(src)) {
            if (!convert) return false;
            // As in the list conversion, the values leave the iterator before any is converted.
            list taken;
            for (const handle item : reinterpret_borrow<iterable>(src)) {
                taken.append(item);
                if (taken.size() == value.bytes.size()) break;
            }
            items = std::move(taken);
        }
        veskor::ziwei::PillarBytes out;
        for (const handle item : items) {
            if (out.count == out.bytes.size()) break;
            make_caster<std::uint8_t> byte;
            if (!byte.load(item, convert)) return false;
            out.bytes[out.count++] = cast_op<std::uint8_t>(byte);
        }
        value = out;
        return true;
    }
};

}  // namespace pybind11::detail

namespace veskor::ziwei::bindings {
namespace {

// Five values stand for "more than four": the reader refuses them with its length message.
constexpr std::uint8_t kTooMany = 5;

template <class T>
T required(const py::dict& facts, const char* key) {
    return py::object(facts[key]).cast<T>();
}

py::object optional(const py::dict& facts, const char* key) {
    return facts.attr("get")(key, py::none());
}

template <class T>
std::optional<T> optional_value(const py::dict& facts, const char* key) {
    const py::object value = optional(facts, key);
    if (value.is_none()) return std::nullopt;
    return value.cast<T>();
}

// A sequence of known length above four is refused before any value is converted, which
// would otherwise walk all of it (range(10**12) is a sequence).
PillarBytes pillars(const py::object& value) {
    if (PySequence_Check(value.ptr()) && !py::isinstance<py::str>(value) &&
        !py::isinstance<py::bytes>(value) && !py::isinstance<py::bytearray>(value)) {
        const Py_ssize_t size = PySequence_Size(value.ptr());
        if (size < 0) throw py::error_already_set();
        if (size > 4) return PillarBytes{{}, kTooMany};
    }
    return value.cast<PillarBytes>();
}

}  // namespace

PillarBytes FactsDict::solar_pillars() { return pillars(facts_["solar_pillars"]); }

std::int32_t FactsDict::lunar_year() { return required<std::int32_t>(facts_, "lunar_year"); }

std::uint8_t FactsDict::lunar_month() { return required<std::uint8_t>(facts_, "lunar_month"); }

std::uint8_t FactsDict::lunar_day() { return required<std::uint8_t>(facts_, "lunar_day"); }

bool FactsDict::lunar_is_leap() { return required<bool>(facts_, "lunar_is_leap"); }

std::uint8_t FactsDict::lunar_month_name() {
    return required<std::uint8_t>(facts_, "lunar_month_name");
}

std::uint16_t FactsDict::solar_day_from_previous_jie() {
    return required<std::uint16_t>(facts_, "solar_day_from_previous_jie");
}

std::optional<std::int32_t> FactsDict::effective_lunar_year() {
    return optional_value<std::int32_t>(facts_, "effective_lunar_year");
}

std::optional<std::uint8_t> FactsDict::effective_lunar_month() {
    return optional_value<std::uint8_t>(facts_, "effective_lunar_month");
}

std::optional<PillarBytes> FactsDict::lunar_pillars() {
    const py::object value = optional(facts_, "lunar_pillars");
    if (value.is_none()) return std::nullopt;
    return pillars(value);
}

std::uint8_t FactsDict::lunar_month_sequence() {
    return facts_["lunar_month_sequence"].cast<std::uint8_t>();
}

std::optional<std::uint32_t> FactsDict::lunar_month_building_branch() {
    PyObject* raw = nullptr;
    if (PyDict_GetItemStringRef(facts_.ptr(), "lunar_month_building_branch", &raw) < 0)
        throw py::error_already_set();
    const auto value = py::reinterpret_steal<py::object>(raw);
    if (!value || value.is_none()) return std::nullopt;
    return value.cast<std::uint32_t>();
}

}  // namespace veskor::ziwei::bindings
