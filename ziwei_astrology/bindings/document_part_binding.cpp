// DocumentPart: the document lines of one part of a batch, each row cast from its UTC instants
// and written natively (document/instant_document.hpp), the part's rows crossing in one call;
// and instant_document_json, the same for one document without a row (the web API's answer).
// It translates; instant_document decides.
#include "bindings/document_part_binding.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bindings/context.hpp"
#include "bindings/document_binding.hpp"
#include "bindings/row_reader.hpp"
#include "document/document_json.hpp"
#include "document/instant_document.hpp"

namespace veskor::ziwei::bindings {
namespace {

using document::InstantDocumentRequest;
using document::JsonBuffer;
using document::JsonValue;

bool read_label(PyObject* given, std::optional<std::string>* out) {
    if (given == Py_None) return true;
    if (!PyUnicode_Check(given)) return false;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(given, &size);
    if (text == nullptr) throw py::error_already_set();
    out->emplace(text, static_cast<std::size_t>(size));
    return true;
}

struct PendingRow {
    InstantDocumentRequest request;
    std::optional<std::string> row_json;
};

// A target's columns, items first .. first + 3 of a tuple: (UTC seconds, conventions, flow
// options, label or None).
bool read_target(PyObject* columns, Py_ssize_t first, InstantDocumentRequest* out) {
    auto item = [&](Py_ssize_t i) { return PyTuple_GET_ITEM(columns, first + i); };
    const auto target = int_in<std::int64_t>(item(0), std::numeric_limits<long long>::min(),
                                             std::numeric_limits<long long>::max());
    InstantMoment moment;
    if (!target || !read_conventions(item(1), &moment.conventions)) return false;
    moment.utc_seconds = *target;
    out->cast.target = moment;
    // Every option, in the document's order, as the package hands a document's.
    return read_flow_options(item(2), OptionsGiven::kEveryInOrder, &out->cast.flow) &&
           read_label(item(3), &out->target_label);
}

// One row as the package hands it: (birth UTC seconds, birth conventions, gender, natal
// options, birth label or None, target UTC seconds or None, target conventions or None, flow
// options or None, target label or None, the row's JSON text or None). False for anything
// else: the package's own path then reads it.
bool read_row(PyObject* row, PendingRow* out) {
    if (!PyTuple_Check(row) || PyTuple_GET_SIZE(row) != 10) return false;
    auto item = [&](Py_ssize_t i) { return PyTuple_GET_ITEM(row, i); };
    InstantCastRequest& r = out->request.cast;
    const auto birth = int_in<std::int64_t>(item(0), std::numeric_limits<long long>::min(),
                                            std::numeric_limits<long long>::max());
    const auto gender = int_in<std::int32_t>(item(2), 0, 1);
    if (!birth || !gender || !read_conventions(item(1), &r.birth.conventions)) return false;
    r.birth.utc_seconds = *birth;
    r.gender = *gender;
    // The package hands a document's options with every default filled in, in its order.
    if (!read_natal_options(item(3), OptionsGiven::kEveryInOrder, &r.natal) ||
        !read_label(item(4), &out->request.birth_label))
        return false;
    if (item(5) != Py_None && !read_target(row, 5, &out->request)) return false;
    return read_label(item(9), &out->row_json);
}

// Casts and writes one row; false when the row is refused (the package's way says why).
bool append_row(const ZiweiContext& context, const document::DocumentJsonWriter& writer,
                const JsonValue& profile, std::int32_t rounds, const PendingRow& row,
                JsonBuffer* out) {
    std::optional<std::string_view> row_json;
    if (row.row_json) row_json = *row.row_json;
    try {
        document::append_instant_document(context.state, writer, profile, row.request, rounds,
                                          row_json, out);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void check_context(const ZiweiContext& context) {
    if (!context.state) throw py::value_error("NativeZiweiContext is not initialized");
}

class DocumentPart {
  public:
    DocumentPart(py::object builder, const py::handle& profile, std::int32_t rounds)
        : writer_(builder_writer(builder)),
          builder_(std::move(builder)),
          profile_(json_value_of(profile)),
          rounds_(rounds) {}

    // Casts rows[start:] in order, each from its UTC instants, and appends their lines; stops
    // before the first row it cannot read or cast, and returns its index (len(rows) when
    // every row was cast). The interpreter runs other threads meanwhile.
    std::size_t cast(const ZiweiContext& context, const py::list& rows, std::size_t start) {
        check_context(context);
        check_unexported();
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
            while (done < pending.size() &&
                   append_row(context, writer_, profile_, rounds_, pending[done], &text_))
                ++done;
        }
        return start + done;
    }

    // Appends bytes as they are: a line written the package's way.
    void append(const py::buffer& data) {
        check_unexported();
        const py::buffer_info info = data.request();
        if (info.itemsize != 1 || info.ndim != 1)
            throw py::type_error("DocumentPart.append: bytes expected");
        text_.append({static_cast<const char*>(info.ptr), static_cast<std::size_t>(info.size)});
    }

    // Forgets the lines, keeping the memory they took for the next part.
    void clear() {
        check_unexported();
        text_.clear();
    }

    std::size_t size() const { return text_.size(); }

    // The buffer protocol, counting the views open on the lines: while one is, they stay.
    static int get_buffer(PyObject* self, Py_buffer* view, int flags) {
        DocumentPart* part = nullptr;
        try {
            part = py::handle(self).cast<DocumentPart*>();
        } catch (const std::exception&) {
            PyErr_SetString(PyExc_BufferError, "DocumentPart: not initialized");
            return -1;
        }
        static char empty = 0;
        const std::string_view text = part->text_.view();
        char* data = text.empty() ? &empty : const_cast<char*>(text.data());
        if (PyBuffer_FillInfo(view, self, data, static_cast<Py_ssize_t>(text.size()), 1, flags) != 0)
            return -1;
        view->internal = part;
        ++part->exports_;
        return 0;
    }
    static void release_buffer(PyObject*, Py_buffer* view) {
        --static_cast<DocumentPart*>(view->internal)->exports_;
    }

  private:
    void check_unexported() const {
        if (exports_ > 0)
            throw py::buffer_error("DocumentPart: its lines are still in use (release the "
                                   "memoryview first)");
    }

    const document::DocumentJsonWriter& writer_;
    py::object builder_;  // keeps writer_
    JsonValue profile_;
    std::int32_t rounds_;
    JsonBuffer text_;
    int exports_ = 0;
};

// One document without a row, as UTF-8 JSON bytes, or None when the row cannot be read or
// cast natively.
py::object instant_document_json(const py::handle& builder, const ZiweiContext& context,
                                 const py::handle& profile, const py::handle& row,
                                 std::int32_t rounds, const py::object& indent) {
    check_context(context);
    std::optional<int> width;
    if (!indent.is_none()) {
        const auto w = int_in<int>(indent.ptr(), 0, 64);
        if (!w) throw py::value_error("indent must be 0 .. 64");
        width = *w;
    }
    const document::DocumentJsonWriter& writer = builder_writer(builder);
    PendingRow pending;
    if (!read_row(row.ptr(), &pending) || pending.row_json) return py::none();
    const JsonValue entry = json_value_of(profile);
    // One buffer per thread, kept: a document's ~55 KB are written into memory already there.
    thread_local JsonBuffer buffer;
    buffer.clear();
    bool done = false;
    {
        py::gil_scoped_release release;
        done = append_row(context, writer, entry, rounds, pending, &buffer);
    }
    if (!done) return py::none();
    if (width) {
        const std::string out = document::indent_json(buffer.view(), *width);
        return py::bytes(out.data(), out.size());
    }
    const std::string_view text = buffer.view();
    return py::bytes(text.data(), text.size());
}

// A birth kept for one flow target after another: its columns read, its natal chart cast and
// its document's natal part written once; each document then casts and writes only the flows.
class KeptBirth {
  public:
    KeptBirth(py::object builder, std::unique_ptr<document::KeptBirthDocuments> documents)
        : builder_(std::move(builder)), documents_(std::move(documents)) {}

    // The birth's columns as a row's first five (UTC seconds, conventions, gender, natal
    // options, label); None when they cannot be read or cast natively.
    static py::object make(py::object builder, const ZiweiContext& context,
                           const py::handle& profile, const py::handle& birth,
                           std::int32_t rounds) {
        check_context(context);
        const document::DocumentJsonWriter& writer = builder_writer(builder);
        const JsonValue entry = json_value_of(profile);
        if (!PyTuple_Check(birth.ptr()) || PyTuple_GET_SIZE(birth.ptr()) != 5) return py::none();
        const py::tuple row = py::reinterpret_steal<py::tuple>(
            PySequence_Concat(birth.ptr(), py::make_tuple(py::none(), py::none(), py::none(),
                                                          py::none(), py::none()).ptr()));
        if (!row) throw py::error_already_set();
        PendingRow pending;
        if (!read_row(row.ptr(), &pending)) return py::none();
        std::unique_ptr<document::KeptBirthDocuments> documents;
        {
            py::gil_scoped_release release;
            try {
                documents = std::make_unique<document::KeptBirthDocuments>(
                    context.state, writer, entry, pending.request, rounds);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception&) {
            }
        }
        if (!documents) return py::none();
        return py::cast(KeptBirth(std::move(builder), std::move(documents)));
    }

    // The document of the birth with a target's columns (UTC seconds, conventions, flow
    // options, label), as instant_document_json gives the whole row's; None as there.
    py::object document_json(const py::handle& target) {
        if (!PyTuple_Check(target.ptr()) || PyTuple_GET_SIZE(target.ptr()) != 4) return py::none();
        InstantDocumentRequest request;
        if (!read_target(target.ptr(), 0, &request)) return py::none();
        thread_local JsonBuffer buffer;
        buffer.clear();
        bool done = true;
        {
            py::gil_scoped_release release;
            try {
                documents_->append(*request.cast.target, request.cast.flow,
                                   request.target_label, &buffer);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception&) {
                done = false;
            }
        }
        if (!done) return py::none();
        const std::string_view text = buffer.view();
        return py::bytes(text.data(), text.size());
    }

    // The same document as (natal part, flow part), the first the same bytes object for
    // every target that counts years the same way; None as document_json.
    py::object document_parts(const py::handle& target) {
        if (!PyTuple_Check(target.ptr()) || PyTuple_GET_SIZE(target.ptr()) != 4) return py::none();
        InstantDocumentRequest request;
        if (!read_target(target.ptr(), 0, &request)) return py::none();
        thread_local JsonBuffer buffer;
        buffer.clear();
        std::optional<std::string_view> natal;
        {
            py::gil_scoped_release release;
            try {
                natal = documents_->append_flow_part(*request.cast.target, request.cast.flow,
                                                     request.target_label, &buffer);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception&) {
            }
        }
        if (!natal) return py::none();
        // One bytes object for each natal part (both ways of counting years may share one).
        py::object* kept = nullptr;
        for (auto& [text, bytes] : natal_bytes_) {
            if (!bytes) {
                text = natal->data();
                bytes = py::bytes(natal->data(), natal->size());
            }
            if (text == natal->data()) {
                kept = &bytes;
                break;
            }
        }
        if (kept == nullptr) return py::none();  // not a part it wrote: cannot happen
        const std::string_view text = buffer.view();
        return py::make_tuple(*kept, py::bytes(text.data(), text.size()));
    }

  private:
    py::object builder_;  // keeps the writer the documents write with
    std::unique_ptr<document::KeptBirthDocuments> documents_;
    // By the natal part's text: made when first asked for, under the GIL.
    std::array<std::pair<const char*, py::object>, 2> natal_bytes_{};
};

}  // namespace

void add_document_part(py::module_& m) {
    py::class_<DocumentPart> part(m, "DocumentPart", py::buffer_protocol(),
                                  "The document lines of one part of a batch, as UTF-8 bytes "
                                  "(a memoryview of it reads them without a copy)");
    part.def(py::init<py::object, const py::handle&, std::int32_t>(), py::arg("builder"),
             py::arg("profile"), py::arg("rounds"))
        .def("cast", &DocumentPart::cast, py::arg("context"), py::arg("rows"),
             py::arg("start") = 0,
             "Casts rows[start:] from their UTC instants, each a tuple (birth UTC seconds, "
             "birth conventions, gender, natal options, birth label, target UTC seconds or "
             "None, target conventions or None, flow options or None, target label, row JSON "
             "text or None), and appends their document lines; returns the index of the first "
             "row it refused (len(rows) when none)")
        .def("append", &DocumentPart::append, py::arg("data"),
             "Appends bytes as they are (a line written the usual way)")
        .def("clear", &DocumentPart::clear, "Forgets the lines, keeping their memory")
        .def("__len__", &DocumentPart::size);
    // The buffer protocol with a count of open views, so that the lines cannot change or move
    // under a memoryview.
    auto* type = reinterpret_cast<PyTypeObject*>(part.ptr());
    type->tp_as_buffer->bf_getbuffer = &DocumentPart::get_buffer;
    type->tp_as_buffer->bf_releasebuffer = &DocumentPart::release_buffer;
    py::class_<KeptBirth>(m, "KeptBirth",
                          "A birth cast once for one flow target after another")
        .def_static("make", &KeptBirth::make, py::arg("builder"), py::arg("context"),
                    py::arg("profile"), py::arg("birth"), py::arg("rounds"),
                    "The birth of a row's first five columns (as instant_document_json takes "
                    "a row), cast now; None when it cannot be read or cast this way")
        .def("document_json", &KeptBirth::document_json, py::arg("target"),
             "The document of the birth with a target's four columns (UTC seconds, "
             "conventions, flow options, label) as UTF-8 JSON bytes, as "
             "instant_document_json gives it; None when the target cannot be cast this way")
        .def("document_parts", &KeptBirth::document_parts, py::arg("target"),
             "document_json's bytes in two parts (natal, flows): the first everything before "
             "the flow's value, the same object for each target counting years the same way; "
             "None as document_json");
    m.def("instant_document_json", &instant_document_json, py::arg("builder"),
          py::arg("context"), py::arg("profile"), py::arg("row"), py::arg("rounds"),
          py::arg("indent") = py::none(),
          "One document as UTF-8 JSON bytes, its row a tuple as DocumentPart.cast takes them "
          "(its row JSON None), or None when the row cannot be cast this way");
}

}  // namespace veskor::ziwei::bindings
