// RecordPart: the compact records of one part of a batch (summary lines or Parquet columns),
// each row cast from its UTC instants and written natively, the part's rows crossing in one
// call; a chart cast the usual way is added one at a time. It translates; chart_record decides.
#include "bindings/record_binding.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bindings/context.hpp"
#include "bindings/document_binding.hpp"
#include "document/chart_record.hpp"
#include "flow/chart.hpp"
#include "status/status.hpp"

namespace veskor::ziwei::bindings {
namespace {

using document::ChartRecord;
using document::Column;
using document::ColumnType;

// Bytes held for Python: an Arrow buffer wraps them without a copy.
class RecordBuffer {
  public:
    explicit RecordBuffer(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
        bytes_.reserve(8);  // a buffer always has an address, even when empty
    }
    py::buffer_info info() {
        return py::buffer_info(bytes_.data(), 1, py::format_descriptor<std::uint8_t>::format(),
                               static_cast<py::ssize_t>(bytes_.size()));
    }

  private:
    std::vector<std::uint8_t> bytes_;
};

py::object buffer(std::vector<std::uint8_t> bytes) {
    return py::cast(RecordBuffer(std::move(bytes)));
}

const char* type_name(ColumnType type) {
    switch (type) {
        case ColumnType::kBool: return "bool";
        case ColumnType::kInt8: return "int8";
        case ColumnType::kUInt8: return "uint8";
        case ColumnType::kInt16: return "int16";
        case ColumnType::kUInt16: return "uint16";
        case ColumnType::kInt32: return "int32";
        case ColumnType::kInt64: return "int64";
        case ColumnType::kFloat64: return "float64";
        case ColumnType::kString: return "string";
    }
    return "";
}

constexpr long long kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr long long kInt64Max = std::numeric_limits<std::int64_t>::max();

// An int of a tuple that fits T and lies in [low, high]; nullopt otherwise.
template <class T>
std::optional<T> int_in(PyObject* value, long long low, long long high) {
    if (!PyLong_Check(value) || PyBool_Check(value)) return std::nullopt;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0 || v < low || v > high) return std::nullopt;
    return static_cast<T>(v);
}

PyObject* tuple_item(PyObject* tuple, Py_ssize_t size, Py_ssize_t at) {
    if (!PyTuple_Check(tuple) || PyTuple_GET_SIZE(tuple) != size) return nullptr;
    return PyTuple_GET_ITEM(tuple, at);
}

// (zone offset seconds, clock, longitude, late rat hour, leap month flow), as cast_instant
// takes them.
bool read_conventions(PyObject* given, MomentConventions* out) {
    PyObject* items[5];
    for (Py_ssize_t i = 0; i < 5; ++i)
        if ((items[i] = tuple_item(given, 5, i)) == nullptr) return false;
    const auto offset = int_in<std::int32_t>(items[0], -86400, 86400);
    const auto clock = int_in<std::uint8_t>(items[1], 0, 2);
    const auto rat = int_in<std::uint8_t>(items[3], 0, 1);
    const auto flow = int_in<std::uint8_t>(items[4], 0, 1);
    if (!offset || !clock || !rat || !flow) return false;
    if (!PyFloat_Check(items[2]) && !PyLong_Check(items[2])) return false;
    const double longitude = PyFloat_AsDouble(items[2]);
    if (longitude == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    out->zone_offset_seconds = *offset;
    out->clock = static_cast<calendar::ChartClock>(*clock);
    out->longitude = longitude;
    out->late_rat_hour = static_cast<calendar::LateRatHour>(*rat);
    out->leap_month_flow = static_cast<calendar::LeapMonthFlow>(*flow);
    return true;
}

// A dict of create_chart's or set_flow's options by keyword (None: the defaults).
template <std::size_t N>
bool read_options(PyObject* given, const std::array<std::pair<const char*, std::int32_t*>, N>& fields) {
    if (given == Py_None) return true;
    if (!PyDict_Check(given)) return false;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(given, &pos, &key, &value)) {
        bool known = false;
        for (const auto& [name, out] : fields)
            if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, name) == 0) {
                const auto v = int_in<std::int32_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                    std::numeric_limits<std::int32_t>::max());
                if (!v) return false;
                *out = *v;
                known = true;
            }
        if (!known) return false;
    }
    return true;
}

struct PendingRow {
    InstantCastRequest request;
    std::string row_json;
};

// One row as the package hands it: (birth UTC seconds, birth conventions, gender, natal
// options, target UTC seconds or None, target conventions or None, flow options or None, the
// row's JSON text or None). False for anything else: the package's own path then reads it.
bool read_row(PyObject* row, PendingRow* out) {
    if (!PyTuple_Check(row) || PyTuple_GET_SIZE(row) != 8) return false;
    InstantCastRequest& r = out->request;
    PyObject* birth_utc = PyTuple_GET_ITEM(row, 0);
    PyObject* target_utc = PyTuple_GET_ITEM(row, 4);
    PyObject* row_json = PyTuple_GET_ITEM(row, 7);
    const auto birth = int_in<std::int64_t>(birth_utc, kInt64Min, kInt64Max);
    const auto gender = int_in<std::int32_t>(PyTuple_GET_ITEM(row, 2), 0, 1);
    if (!birth || !gender || !read_conventions(PyTuple_GET_ITEM(row, 1), &r.birth.conventions))
        return false;
    r.birth.utc_seconds = *birth;
    r.gender = *gender;
    NatalOptions& n = r.natal;
    if (!read_options<6>(PyTuple_GET_ITEM(row, 3),
                         {{{"rat_hour_mode", &n.rat_hour_mode},
                           {"leap_month_strategy", &n.leap_month_strategy},
                           {"chart_mode", &n.chart_mode},
                           {"wu_hu_dun_boundary", &n.wu_hu_dun_boundary},
                           {"sihua_boundary", &n.sihua_boundary},
                           {"body_master_boundary", &n.body_master_boundary}}}))
        return false;
    if (target_utc != Py_None) {
        const auto target = int_in<std::int64_t>(target_utc, kInt64Min, kInt64Max);
        InstantMoment moment;
        if (!target || !read_conventions(PyTuple_GET_ITEM(row, 5), &moment.conventions))
            return false;
        moment.utc_seconds = *target;
        r.target = moment;
        FlowOptions& f = r.flow;
        if (!read_options<4>(PyTuple_GET_ITEM(row, 6),
                             {{{"boundary", &f.boundary},
                               {"rat_hour_mode", &f.rat_hour_mode},
                               {"childhood_strategy", &f.childhood_strategy},
                               {"deepest_level", &f.deepest_level}}}))
            return false;
    }
    if (row_json != Py_None) {
        if (!PyUnicode_Check(row_json)) return false;
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(row_json, &size);
        if (text == nullptr) throw py::error_already_set();
        out->row_json.assign(text, static_cast<std::size_t>(size));
    }
    return true;
}

std::string utf8(const py::handle& value, const char* what) {
    if (!PyUnicode_Check(value.ptr())) throw py::type_error(std::string(what) + " must be a str");
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (data == nullptr) throw py::error_already_set();
    return std::string(data, static_cast<std::size_t>(size));
}

// (civil time (6 ints), (instant day, fraction)) of a moment.
document::RecordMoment moment_of(const py::handle& given, const char* what) {
    const py::tuple parts = py::cast<py::tuple>(given);
    const py::tuple civil = py::cast<py::tuple>(parts[0]);
    const py::tuple instant = py::cast<py::tuple>(parts[1]);
    if (civil.size() != 6 || instant.size() != 2)
        throw py::value_error(std::string(what) + ": a civil time of 6 and an instant of 2");
    document::RecordMoment m;
    for (std::size_t i = 0; i < 6; ++i) m.civil_time[i] = civil[i].cast<std::int32_t>();
    m.day = instant[0].cast<std::int64_t>();
    m.fraction = instant[1].cast<double>();
    return m;
}

class RecordPart {
  public:
    RecordPart(const py::handle& builder, bool columns) : words_(builder_words(builder)) {
        if (columns) columns_.emplace(*words_);
    }

    // Casts rows[start:] in order, each from its UTC instants, and appends their records;
    // stops before the first row it cannot read or cast, and returns its index (len(rows) when
    // every row was cast). The interpreter runs other threads meanwhile.
    std::size_t cast(const ZiweiContext& context, const py::list& rows, std::size_t start) {
        if (!context.state) throw py::value_error("NativeZiweiContext is not initialized");
        std::vector<PendingRow> pending;
        const std::size_t size = rows.size();
        for (std::size_t i = start; i < size; ++i) {
            PendingRow row;
            if (!read_row(PyList_GET_ITEM(rows.ptr(), static_cast<Py_ssize_t>(i)), &row)) break;
            pending.push_back(std::move(row));
        }
        std::size_t done = 0;
        {
            py::gil_scoped_release release;
            for (; done < pending.size(); ++done) {
                ChartRecord record;
                try {
                    record = document::cast_chart_record(context.state, pending[done].request);
                } catch (const std::bad_alloc&) {
                    throw;
                } catch (const std::exception&) {
                    break;  // the package's path says why, naming the field
                }
                if (!append(record, pending[done].row_json)) break;
            }
        }
        return start + done;
    }

    // Appends the record of a chart cast the usual way: birth (civil time, instant, facts dict,
    // facts as compact JSON text or None), target (civil time, instant) or None.
    void add_chart(const ZiweiChart& chart, const py::tuple& birth, const py::object& target,
                   const py::object& row_json) {
        if (birth.size() != 4) throw py::value_error("RecordPart.add_chart: birth of 4");
        document::RecordFacts facts;
        const py::dict given = py::cast<py::dict>(birth[2]);
        const py::list pillars = py::cast<py::list>(given["solar_pillars"]);
        if (pillars.size() != 4) throw py::value_error("RecordPart.add_chart: 4 solar pillars");
        for (std::size_t i = 0; i < 4; ++i) facts.solar_pillars[i] = pillars[i].cast<std::uint8_t>();
        facts.lunar_year = given["lunar_year"].cast<std::int32_t>();
        facts.lunar_month = given["lunar_month"].cast<std::int32_t>();
        facts.lunar_day = given["lunar_day"].cast<std::int32_t>();
        facts.lunar_is_leap = given["lunar_is_leap"].cast<bool>();
        if (!birth[3].is_none()) facts.json = utf8(birth[3], "RecordPart.add_chart: facts text");
        std::optional<document::RecordMoment> target_moment;
        if (!target.is_none()) target_moment = moment_of(target, "RecordPart.add_chart: target");
        ChartRecord record;
        check_status(document::build_chart_record(chart, moment_of(birth, "RecordPart.add_chart"),
                                                  facts, target_moment, &record),
                     "RecordPart.add_chart");
        if (!append(record, row_json.is_none() ? std::string() : utf8(row_json, "row")))
            throw py::value_error("Out of range float values are not JSON compliant");
    }

    std::size_t size() const { return records_; }

    // The summary lines appended so far, each ending in a line break; the part starts again.
    py::bytes summary() {
        py::bytes out(text_);
        text_.clear();
        return out;
    }

    // The columns appended so far: (name, type, is list, length, items, null count, validity
    // buffer or None, offsets buffer or None, values buffer), the buffers in Arrow's layout.
    // The part starts again.
    py::list columns() {
        if (!columns_) throw py::value_error("RecordPart: a summary part has no columns");
        py::list out;
        for (Column& c : columns_->columns()) {
            std::vector<std::uint8_t> offsets(c.offsets.size() * sizeof(std::int32_t));
            if (!offsets.empty()) std::memcpy(offsets.data(), c.offsets.data(), offsets.size());
            out.append(py::make_tuple(
                c.name, type_name(c.type), c.is_list, c.length, c.items, c.null_count,
                c.validity.empty() ? py::object(py::none()) : buffer(std::move(c.validity)),
                c.offsets.empty() ? py::object(py::none()) : buffer(std::move(offsets)),
                buffer(std::move(c.values))));
        }
        columns_.emplace(*words_);
        records_ = 0;
        return out;
    }

  private:
    // False when the summary line is refused (a fraction that is no number).
    bool append(const ChartRecord& record, const std::string& row_json) {
        if (columns_) {
            check_status(columns_->append(record), "RecordPart");
        } else {
            if (document::append_summary_record(record, row_json, &text_) != kOk) return false;
            text_.push_back('\n');
        }
        ++records_;
        return true;
    }

    std::shared_ptr<const document::DocumentWords> words_;
    std::optional<document::RecordColumns> columns_;
    std::string text_;
    std::size_t records_ = 0;
};

py::bytes record_words(const py::handle& builder, const ZiweiContext& context,
                       const std::string& profile_json) {
    if (!context.state) throw py::value_error("NativeZiweiContext is not initialized");
    std::string out;
    check_status(document::append_record_words(*builder_words(builder),
                                               context.state->tables.natal_star_count,
                                               profile_json, &out),
                 "record_words");
    return py::bytes(out);
}

}  // namespace

void add_records(py::module_& m) {
    py::class_<RecordBuffer>(m, "RecordBuffer", py::buffer_protocol(),
                             "Bytes of a record column, for an Arrow buffer")
        .def_buffer(&RecordBuffer::info);
    py::class_<RecordPart>(m, "RecordPart",
                           "The compact records of one part of a batch: summary lines, or "
                           "Parquet columns when `columns`")
        .def(py::init<const py::handle&, bool>(), py::arg("builder"), py::arg("columns"))
        .def("cast", &RecordPart::cast, py::arg("context"), py::arg("rows"), py::arg("start") = 0,
             "Casts rows[start:] from their UTC instants, each a tuple (birth UTC seconds, "
             "birth conventions, gender, natal options, target UTC seconds or None, target "
             "conventions or None, flow options or None, row JSON text or None), and appends "
             "their records; returns the index of the first row it refused (len(rows) when "
             "none)")
        .def("add_chart", &RecordPart::add_chart, py::arg("chart"), py::arg("birth"),
             py::arg("target"), py::arg("row_json"),
             "Appends the record of a cast chart: birth (civil time, instant, facts, facts "
             "JSON text or None), target (civil time, instant) or None")
        .def("__len__", &RecordPart::size)
        .def("summary", &RecordPart::summary, "The summary lines so far, as UTF-8 bytes")
        .def("columns", &RecordPart::columns, "The Parquet columns so far, as Arrow buffers");
    m.def("record_words", &record_words, py::arg("builder"), py::arg("context"),
          py::arg("profile_json"),
          "The words of a file of records (the summary's first line) as compact JSON bytes");
}

}  // namespace veskor::ziwei::bindings
