#include "engine/facts_reader.hpp"

#include <stdexcept>
#include <vector>

#include <pybind11/stl.h>

namespace veskor::ziwei {
namespace {

namespace py = pybind11;

// Required keys by subscription (a missing one raises the dict's own KeyError).
template <class T>
T required(const py::dict& facts, const char* key) {
    return py::object(facts[key]).cast<T>();
}

// Optional keys through the dict's get: missing and None are the same.
py::object optional(const py::dict& facts, const char* key) {
    return facts.attr("get")(key, py::none());
}

// Four packed pillar bytes, unpacked to stem, branch, ...; false unless each is valid.
bool unpack_pillars(const std::vector<std::uint8_t>& bytes, Pillars* out) {
    Pillars pillars{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!is_valid_ganzhi_byte(bytes[i])) return false;
        pillars[2 * i] = static_cast<std::uint8_t>(bytes[i] >> 4);
        pillars[2 * i + 1] = static_cast<std::uint8_t>(bytes[i] & 0x0F);
    }
    *out = pillars;
    return true;
}

// Pillar bytes; a sequence longer than four is refused before conversion, which would
// otherwise reserve room for all of it first (range(10**12) asks for a terabyte).
std::vector<std::uint8_t> pillar_bytes(const py::object& value, const char* length_message) {
    if (PySequence_Check(value.ptr()) && !py::isinstance<py::str>(value) &&
        !py::isinstance<py::bytes>(value) && !py::isinstance<py::bytearray>(value)) {
        const Py_ssize_t size = PySequence_Size(value.ptr());
        if (size < 0) throw py::error_already_set();
        if (size > 4) throw py::value_error(length_message);
    }
    return value.cast<std::vector<std::uint8_t>>();
}

}  // namespace

BirthFacts read_birth_facts(const py::dict& facts, const SplitJulianDate& instant_utc,
                            const CalendarDateTime& virtual_time, std::int32_t gender,
                            std::int32_t leap_month_strategy) {
    BirthFacts out;

    const auto solar =
        pillar_bytes(py::object(facts["solar_pillars"]), "solar_pillars must have four values");
    if (solar.size() != 4) throw py::value_error("solar_pillars must have four values");
    if (!unpack_pillars(solar, &out.solar_pillars))
        throw py::value_error("solar_pillars contains invalid Ganzhi values");

    out.instant = instant_utc;
    out.civil_time = virtual_time;
    out.gender = static_cast<std::uint8_t>(gender);

    out.lunar_year = required<std::int32_t>(facts, "lunar_year");
    out.lunar_month = required<std::uint8_t>(facts, "lunar_month");
    out.lunar_day = required<std::uint8_t>(facts, "lunar_day");
    out.lunar_is_leap = required<bool>(facts, "lunar_is_leap") ? 1 : 0;
    out.lunar_month_name = required<std::uint8_t>(facts, "lunar_month_name");
    out.solar_day_from_previous_jie = required<std::uint16_t>(facts, "solar_day_from_previous_jie");

    const py::object year_value = optional(facts, "effective_lunar_year");
    const bool has_year = !year_value.is_none();
    const std::int32_t year = has_year ? year_value.cast<std::int32_t>() : 0;
    const py::object month_value = optional(facts, "effective_lunar_month");
    const bool has_month = !month_value.is_none();
    const std::uint8_t month = has_month ? month_value.cast<std::uint8_t>() : 0;
    if (has_year != has_month)
        throw py::value_error(
            "effective_lunar_year and effective_lunar_month must be supplied together");
    if (has_year) {
        if (month < 1 || month > 12)
            throw py::value_error("effective_lunar_month must be from 1 through 12");
        out.effective_lunar_year = year;
        out.effective_lunar_month = month;
    } else {
        check_status(resolve_effective_lunar_month(
                         out.lunar_year, out.lunar_month, out.lunar_day, out.lunar_is_leap,
                         static_cast<std::uint8_t>(leap_month_strategy),
                         &out.effective_lunar_year, &out.effective_lunar_month),
                     "Ziwei resolve effective lunar month");
    }

    const py::object lunar_value = optional(facts, "lunar_pillars");
    if (!lunar_value.is_none()) {
        const auto lunar =
            pillar_bytes(lunar_value, "lunar_pillars must contain four valid Ganzhi values");
        if (lunar.size() != 4 || !unpack_pillars(lunar, &out.lunar_pillars))
            throw py::value_error("lunar_pillars must contain four valid Ganzhi values");
    } else {
        // The lunar year and month pair from the effective date; day and hour are the solar ones.
        derive_lunar_year_month(out.effective_lunar_year, out.effective_lunar_month,
                                &out.lunar_pillars);
        for (std::size_t i = 4; i < 8; ++i) out.lunar_pillars[i] = out.solar_pillars[i];
        if (!pillars_valid(out.lunar_pillars))
            throw std::runtime_error("Ziwei produced invalid lunar pillars");
    }
    return out;
}

}  // namespace veskor::ziwei
