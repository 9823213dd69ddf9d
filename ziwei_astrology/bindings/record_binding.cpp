// RecordPart: the compact records of one part of a batch (summary lines or Parquet columns),
// each row cast from its UTC instants and written natively, the part's rows crossing in one
// call; a chart cast the usual way is added one at a time. It translates; chart_record decides.
#include "bindings/record_binding.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "bindings/context.hpp"
#include "bindings/document_binding.hpp"
#include "bindings/row_reader.hpp"
#include "document/chart_record.hpp"
#include "flow/chart.hpp"
#include "status/status.hpp"

namespace veskor::ziwei::bindings {
namespace {

using document::ChartRecord;
using document::Column;
using document::ColumnType;

// Storage of the bytes a part hands to Python (its summary text, its columns' buffers), kept
// between parts with its capacity: a part's text is megabytes, and touching fresh memory for
// the first time (a page fault every 4 KB) cost more than writing the text into it. Each kind
// of buffer has its own slot (a column's values, offsets, validity), so that a buffer comes
// back to a part that needs about as much. Buffers come back when Python drops them, from any
// thread: the pool locks. It keeps at most kMostBytes; a buffer beyond is freed.
template <class Storage>
class StoragePool {
  public:
    // A cleared buffer of this slot, with the capacity it had, or an empty one.
    Storage take(std::size_t slot) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (slot >= slots_.size() || slots_[slot].empty()) return Storage();
        Storage out = std::move(slots_[slot].back());
        slots_[slot].pop_back();
        held_ -= out.capacity() * sizeof(typename Storage::value_type);
        return out;
    }

    // Keeps a buffer for a later take(slot), unless the pool holds enough already (it is then
    // freed with its owner).
    void give(std::size_t slot, Storage& storage) noexcept {
        const std::size_t bytes = storage.capacity() * sizeof(typename Storage::value_type);
        if (bytes < kSmallest) return;
        try {
            std::lock_guard<std::mutex> lock(mutex_);
            if (slot >= slots_.size()) slots_.resize(slot + 1);
            std::vector<Storage>& kept = slots_[slot];
            if (held_ + bytes > kMostBytes) return;
            storage.clear();
            kept.push_back(std::move(storage));
            held_ += bytes;
        } catch (...) {  // no room to keep it (or no lock): it is freed instead
        }
    }

  private:
    static constexpr std::size_t kSmallest = 4096;  // smaller ones cost nothing to make again
    static constexpr std::size_t kMostBytes = std::size_t{256} << 20;
    std::mutex mutex_;
    std::vector<std::vector<Storage>> slots_;
    std::size_t held_ = 0;
};

using Text = std::string;
using Bytes = std::vector<std::uint8_t>;
using Offsets = std::vector<std::int32_t>;

StoragePool<Text>& text_pool() {
    static StoragePool<Text>* pool = new StoragePool<Text>();  // outlives every buffer
    return *pool;
}
StoragePool<Bytes>& bytes_pool() {
    static StoragePool<Bytes>* pool = new StoragePool<Bytes>();
    return *pool;
}
StoragePool<Offsets>& offsets_pool() {
    static StoragePool<Offsets>* pool = new StoragePool<Offsets>();
    return *pool;
}

void give_back(std::size_t slot, Text& s) { text_pool().give(slot, s); }
void give_back(std::size_t slot, Bytes& s) { bytes_pool().give(slot, s); }
void give_back(std::size_t slot, Offsets& s) { offsets_pool().give(slot, s); }

// Read-only bytes held for Python without a copy (an Arrow buffer wraps them, a file writes
// them); their storage goes back to its pool when Python drops the object.
class RecordBuffer {
  public:
    using Storage = std::variant<Text, Bytes, Offsets>;

    RecordBuffer(Storage storage, std::size_t slot) : storage_(std::move(storage)), slot_(slot) {}
    RecordBuffer(const RecordBuffer&) = delete;
    RecordBuffer& operator=(const RecordBuffer&) = delete;
    ~RecordBuffer() {
        std::visit([this](auto& s) { give_back(slot_, s); }, storage_);
    }

    py::buffer_info info() {
        static const std::uint8_t kEmpty = 0;  // an empty buffer still has an address
        const std::size_t n = size();
        const void* data = std::visit([](auto& s) -> const void* { return s.data(); }, storage_);
        return py::buffer_info(const_cast<void*>(n == 0 ? &kEmpty : data), 1,
                               py::format_descriptor<std::uint8_t>::format(),
                               static_cast<py::ssize_t>(n), /*readonly=*/true);
    }

    std::size_t size() const {
        return std::visit(
            [](const auto& s) { return s.size() * sizeof(typename std::decay_t<decltype(s)>::value_type); },
            storage_);
    }

  private:
    Storage storage_;
    std::size_t slot_;
};

template <class Storage>
py::object buffer(Storage&& storage, std::size_t slot) {
    return py::cast(std::make_unique<RecordBuffer>(std::move(storage), slot));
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
    if (!read_natal_options(PyTuple_GET_ITEM(row, 3), OptionsGiven::kAny, &r.natal))
        return false;
    if (target_utc != Py_None) {
        const auto target = int_in<std::int64_t>(target_utc, kInt64Min, kInt64Max);
        InstantMoment moment;
        if (!target || !read_conventions(PyTuple_GET_ITEM(row, 5), &moment.conventions))
            return false;
        moment.utc_seconds = *target;
        r.target = moment;
        if (!read_flow_options(PyTuple_GET_ITEM(row, 6), OptionsGiven::kAny, &r.flow))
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
        pending.reserve(size > start ? size - start : 0);
        for (std::size_t i = start; i < size; ++i) {
            PendingRow row;
            if (!read_row(PyList_GET_ITEM(rows.ptr(), static_cast<Py_ssize_t>(i)), &row)) break;
            pending.push_back(std::move(row));
        }
        std::size_t done = 0;
        {
            py::gil_scoped_release release;
            ChartRecord record;  // its storage serves row after row
            for (; done < pending.size(); ++done) {
                try {
                    document::cast_chart_record(context.state, pending[done].request, &record);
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

    // The summary lines appended so far, each ending in a line break, as a list of read-only
    // buffers to be written one after the other (no copy); the part starts again.
    py::list summary() {
        py::list out;
        for (Text& chunk : chunks_) out.append(buffer(std::move(chunk), kTextSlot));
        chunks_.clear();
        if (!text_.empty()) out.append(buffer(std::move(text_), kTextSlot));
        text_ = Text();
        return out;
    }

    // The columns appended so far: (name, type, is list, length, items, null count, validity
    // buffer or None, offsets buffer or None, values buffer), the buffers in Arrow's layout.
    // The part starts again, on storage from the pool.
    py::list columns() {
        if (!columns_) throw py::value_error("RecordPart: a summary part has no columns");
        py::list out;
        std::vector<Column>& columns = columns_->columns();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            Column& c = columns[i];
            py::object validity = py::none();
            if (!c.validity.empty()) {
                validity = buffer(std::move(c.validity), 3 * i + 2);
                c.validity = bytes_pool().take(3 * i + 2);
            }
            py::object offsets = py::none();
            if (!c.offsets.empty()) {
                offsets = buffer(std::move(c.offsets), 3 * i + 1);
                c.offsets = offsets_pool().take(3 * i + 1);
            }
            py::object values = buffer(std::move(c.values), 3 * i);
            c.values = bytes_pool().take(3 * i);
            out.append(py::make_tuple(c.name, type_name(c.type), c.is_list, c.length, c.items,
                                      c.null_count, validity, offsets, values));
        }
        records_ = 0;
        if (columns_->clear() != kOk) {
            columns_.emplace(*words_);
            throw std::bad_alloc();
        }
        return out;
    }

    ~RecordPart() {
        for (Text& chunk : chunks_) give_back(kTextSlot, chunk);
        give_back(kTextSlot, text_);
    }

  private:
    // False when the summary line is refused (a fraction that is no number).
    bool append(const ChartRecord& record, const std::string& row_json) {
        if (columns_) {
            check_status(columns_->append(record), "RecordPart");
        } else {
            // The text goes into chunks of about kChunk bytes from the pool: the same memory
            // serves part after part, where one growing text would be fresh memory each part.
            if (text_.size() + kLineRoom > text_.capacity()) {
                if (!text_.empty()) chunks_.push_back(std::move(text_));
                text_ = text_pool().take(kTextSlot);
                text_.reserve(kChunk);
            }
            if (document::append_summary_record(record, row_json, &text_) != kOk) return false;
            text_.push_back('\n');
        }
        ++records_;
        return true;
    }

    static constexpr std::size_t kTextSlot = 0;
    static constexpr std::size_t kChunk = std::size_t{256} << 10;
    static constexpr std::size_t kLineRoom = std::size_t{16} << 10;  // a line is ~4 KB
    std::shared_ptr<const document::DocumentWords> words_;
    std::optional<document::RecordColumns> columns_;
    std::vector<Text> chunks_;  // filled, in order, before text_
    Text text_;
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
                             "Read-only bytes of a part's summary text or of a record column "
                             "(the buffer protocol), kept without a copy")
        .def_buffer(&RecordBuffer::info)
        .def("__len__", &RecordBuffer::size);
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
        .def("summary", &RecordPart::summary,
             "The summary lines so far, as a list of read-only buffers of UTF-8 bytes, in "
             "order")
        .def("columns", &RecordPart::columns, "The Parquet columns so far, as Arrow buffers");
    m.def("record_words", &record_words, py::arg("builder"), py::arg("context"),
          py::arg("profile_json"),
          "The words of a file of records (the summary's first line) as compact JSON bytes");
}

}  // namespace veskor::ziwei::bindings
