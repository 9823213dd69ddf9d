// DocumentBuilder: the chart document (schema in python/ziwei/README.md) of one profile,
// language and display choice. The words come from the package once; each chart's document is
// built by document/chart_document (every decision is there) and emitted here either as Python
// objects or, by document/document_json, as JSON text. The Python form copies templates that
// already hold each dict's fixed entries, so a chart costs one copy and a few stores per dict;
// nothing mutable is shared between two documents: a reader may change one freely.
#include "bindings/document_binding.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "catalog/constants.hpp"
#include "document/chart_document.hpp"
#include "document/document_json.hpp"
#include "flow/chart.hpp"
#include "status/status.hpp"

namespace veskor::ziwei::bindings {
namespace {

using document::ChartDocument;
using document::JsonArray;
using document::JsonObject;
using document::JsonValue;
using document::kBrightnessCount;
using document::kBureauCount;
using document::kLevelCount;
using document::kPairCount;
using document::kSourceCount;

constexpr const char* kContext = "DocumentBuilder.document";

py::object own(PyObject* object) {
    if (object == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(object);
}

py::object interned(const char* text) { return own(PyUnicode_InternFromString(text)); }

PyObject* int_value(long long value) {
    PyObject* out = PyLong_FromLongLong(value);
    if (out == nullptr) throw py::error_already_set();
    return out;
}

py::object text(const std::string& value) {
    return own(PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()),
                                    "strict"));
}

// Stores a new reference (stolen) under an interned key.
void put(PyObject* dict, const py::object& key, PyObject* value) {
    if (value == nullptr) throw py::error_already_set();
    const int failed = PyDict_SetItem(dict, key.ptr(), value);
    Py_DECREF(value);
    if (failed != 0) throw py::error_already_set();
}

void put(PyObject* dict, const py::object& key, const py::object& value) {
    if (PyDict_SetItem(dict, key.ptr(), value.ptr()) != 0) throw py::error_already_set();
}

void put_int(PyObject* dict, const py::object& key, long long value) {
    put(dict, key, int_value(value));
}

PyObject* new_none() { return Py_NewRef(Py_None); }

py::object copy(const py::object& dict) { return own(PyDict_Copy(dict.ptr())); }

py::object new_list(std::size_t size) { return own(PyList_New(static_cast<Py_ssize_t>(size))); }

py::object item(const py::handle& sequence, std::size_t index) {
    return own(PySequence_GetItem(sequence.ptr(), static_cast<Py_ssize_t>(index)));
}

std::string utf8(const py::handle& value, const std::string& what) {
    if (!PyUnicode_Check(value.ptr())) throw py::type_error(what + " must be a str");
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (data == nullptr) throw py::error_already_set();
    return std::string(data, static_cast<std::size_t>(size));
}

std::int64_t integer(const py::handle& value, const std::string& what) {
    if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr()))
        throw py::type_error(what + " must be an int");
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0) throw py::value_error(what + " is out of range");
    return v;
}

// ---- Python values <-> JSON values -----------------------------------------------------------

// A value as json.dumps would write it: None, bool, int, float, str, list, tuple and dict with
// str keys. Anything else raises TypeError naming its type.
JsonValue from_python(PyObject* value, int depth = 0) {
    if (depth > 64) throw py::value_error("DocumentBuilder: a value nests too deeply");
    if (value == Py_None) return nullptr;
    if (PyBool_Check(value)) return value == Py_True;
    if (PyLong_Check(value)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow != 0) throw py::value_error("DocumentBuilder: an int beyond 64 bits");
        return std::int64_t{v};
    }
    if (PyFloat_Check(value)) return PyFloat_AS_DOUBLE(value);
    if (PyUnicode_Check(value)) return utf8(value, "a text");
    if (PyList_Check(value) || PyTuple_Check(value)) {
        const py::object items = own(PySequence_Fast(value, "a sequence"));
        const Py_ssize_t size = PySequence_Fast_GET_SIZE(items.ptr());
        JsonArray out;
        out.reserve(static_cast<std::size_t>(size));
        for (Py_ssize_t i = 0; i < size; ++i)
            out.push_back(from_python(PySequence_Fast_GET_ITEM(items.ptr(), i), depth + 1));
        return out;
    }
    if (PyDict_Check(value)) {
        JsonObject out;
        out.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(value)));
        PyObject* key = nullptr;
        PyObject* member = nullptr;
        Py_ssize_t pos = 0;
        while (PyDict_Next(value, &pos, &key, &member)) {
            if (!PyUnicode_Check(key))
                throw py::type_error("DocumentBuilder: a dict key of the document is not a str");
            out.emplace_back(utf8(key, "a key"), from_python(member, depth + 1));
        }
        return out;
    }
    throw py::type_error(std::string("DocumentBuilder: a ") + Py_TYPE(value)->tp_name +
                         " cannot stand in the document");
}

JsonObject object_from_python(PyObject* value, const char* what) {
    if (!PyDict_Check(value))
        throw py::type_error(std::string("DocumentBuilder.document: ") + what + " must be a dict");
    return std::get<JsonObject>(from_python(value).data);
}

struct ToPython {
    PyObject* operator()(std::nullptr_t) const { return new_none(); }
    PyObject* operator()(bool v) const { return Py_NewRef(v ? Py_True : Py_False); }
    PyObject* operator()(std::int64_t v) const { return int_value(v); }
    PyObject* operator()(double v) const { return own(PyFloat_FromDouble(v)).release().ptr(); }
    PyObject* operator()(const std::string& v) const { return text(v).release().ptr(); }
    PyObject* operator()(const JsonArray& items) const {
        py::object out = new_list(items.size());
        for (std::size_t i = 0; i < items.size(); ++i)
            PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), std::visit(*this, items[i].data));
        return out.release().ptr();
    }
    PyObject* operator()(const JsonObject& members) const {
        py::object out = own(PyDict_New());
        for (const auto& [key, member] : members) {
            const py::object k = text(key);
            PyObject* v = std::visit(*this, member.data);
            const int failed = PyDict_SetItem(out.ptr(), k.ptr(), v);
            Py_DECREF(v);
            if (failed != 0) throw py::error_already_set();
        }
        return out.release().ptr();
    }
};

PyObject* to_python(const JsonValue& value) { return std::visit(ToPython{}, value.data); }

// ---- Reading the package's words ---------------------------------------------------------

py::sequence sequence_of(const py::dict& labels, const char* name, std::size_t size,
                         std::size_t row_size) {
    py::object value = labels[name];
    const std::string what = std::string("DocumentBuilder: labels[\"") + name + "\"]";
    if (!PySequence_Check(value.ptr()) || PyUnicode_Check(value.ptr()))
        throw py::type_error(what + " must be a sequence");
    py::sequence rows = py::reinterpret_borrow<py::sequence>(value);
    if (size != 0 && rows.size() != size)
        throw py::value_error(what + " holds " + std::to_string(rows.size()) + " items, " +
                              std::to_string(size) + " expected");
    if (row_size != 0)
        for (const auto row : rows)
            if (!PySequence_Check(row.ptr()) || py::len(row) != row_size)
                throw py::value_error(what + " rows are sequences of " +
                                      std::to_string(row_size) + " items");
    return rows;
}

std::optional<std::string> optional_text(const py::object& value, const std::string& what) {
    if (value.is_none()) return std::nullopt;
    return utf8(value, what);
}

document::DocumentVocabulary vocabulary_of(const py::dict& labels) {
    document::DocumentVocabulary v;
    const py::sequence stars = sequence_of(labels, "stars", 0, 8);
    for (std::size_t id = 0; id < stars.size(); ++id) {
        const py::object row = item(stars, id);
        const std::string what = "DocumentBuilder: star " + std::to_string(id);
        document::StarVocabulary star;
        star.key = utf8(item(row, 0), what + " key");
        star.name = utf8(item(row, 1), what + " name");
        star.category = integer(item(row, 2), what + " category");
        star.category_name = utf8(item(row, 3), what + " category name");
        star.cycle = optional_text(item(row, 4), what + " ring");
        star.ring_mark = optional_text(item(row, 5), what + " ring mark");
        star.display = utf8(item(row, 6), what + " display");
        star.layer = from_python(item(row, 7).ptr());
        v.stars.push_back(std::move(star));
    }
    auto texts = [&](const char* name, auto& out) {
        const py::sequence rows = sequence_of(labels, name, out.size(), 0);
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = utf8(item(rows, i), std::string("DocumentBuilder: ") + name);
    };
    texts("brightness", v.brightness);
    texts("transform_kinds", v.transform_kinds);
    texts("transform_sources", v.transform_sources);
    texts("genders", v.genders);
    const py::sequence palaces = sequence_of(labels, "palaces", kPalaceCount, 3);
    for (std::size_t k = 0; k < kPalaceCount; ++k) {
        const py::object row = item(palaces, k);
        v.palaces[k] = {utf8(item(row, 0), "DocumentBuilder: palace key"),
                        utf8(item(row, 1), "DocumentBuilder: palace name"),
                        utf8(item(row, 2), "DocumentBuilder: palace name_en")};
    }
    const py::sequence pairs = sequence_of(labels, "pairs", kPairCount, 2);
    for (std::size_t p = 0; p < kPairCount; ++p) {
        const py::object row = item(pairs, p);
        v.pairs[p] = {utf8(item(row, 0), "DocumentBuilder: pair"),
                      utf8(item(row, 1), "DocumentBuilder: pair")};
    }
    const py::sequence levels = sequence_of(labels, "flow_levels", kLevelCount, 2);
    for (std::size_t l = 0; l < kLevelCount; ++l) {
        const py::object row = item(levels, l);
        v.flow_levels[l] = {utf8(item(row, 0), "DocumentBuilder: flow level"),
                            utf8(item(row, 1), "DocumentBuilder: flow level name")};
    }
    const py::sequence bureaus = sequence_of(labels, "bureaus", kBureauCount, 3);
    for (std::size_t b = 0; b < kBureauCount; ++b) {
        const py::object row = item(bureaus, b);
        v.bureaus[b] = {utf8(item(row, 0), "DocumentBuilder: bureau element"),
                        integer(item(row, 1), "DocumentBuilder: bureau number"),
                        utf8(item(row, 2), "DocumentBuilder: bureau name")};
    }
    v.schema = utf8(labels["schema"], "DocumentBuilder: labels[\"schema\"]");
    v.lang = utf8(labels["lang"], "DocumentBuilder: labels[\"lang\"]");
    return v;
}

std::vector<std::pair<std::string, std::string>> display_of(const py::dict& labels) {
    const py::object display = labels["display"];
    std::vector<std::pair<std::string, std::string>> out;
    if (display.is_none()) return out;
    if (!PyDict_Check(display.ptr()))
        throw py::type_error("DocumentBuilder: labels[\"display\"] must be a dict or None");
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(display.ptr(), &pos, &key, &value))
        out.emplace_back(utf8(key, "DocumentBuilder: a display group"),
                         utf8(value, "DocumentBuilder: a display choice"));
    return out;
}

std::shared_ptr<const document::DocumentWords> words_of(const py::dict& labels) {
    auto words = std::make_shared<document::DocumentWords>();
    document::DisplayError error;
    const Status status =
        document::make_document_words(vocabulary_of(labels), display_of(labels), words.get(),
                                      &error);
    if (status == kInvalidArgument && !error.field.empty()) {
        // ValueError(field, value, allowed): the package words it as its option error.
        PyErr_SetObject(PyExc_ValueError,
                        py::make_tuple(error.field, error.value, error.allowed).ptr());
        throw py::error_already_set();
    }
    check_status(status, "DocumentBuilder");
    return words;
}

// ---- Reading one chart's parts -----------------------------------------------------------

// A moment as the document shows it, the way the package's Moment.as_json writes it; a dict
// is taken as that form already.
JsonValue moment_of(const py::object& moment) {
    if (PyDict_Check(moment.ptr())) return from_python(moment.ptr());
    // Attribute names interned once (kept for the life of the process).
    static PyObject* const names[] = {
        PyUnicode_InternFromString("label"), PyUnicode_InternFromString("civil_time"),
        PyUnicode_InternFromString("instant"), PyUnicode_InternFromString("gender"),
        PyUnicode_InternFromString("facts"), PyUnicode_InternFromString("options")};
    for (PyObject* name : names)
        if (name == nullptr) throw py::error_already_set();
    auto attribute = [&](std::size_t i) { return own(PyObject_GetAttr(moment.ptr(), names[i])); };
    document::MomentDisplay m;
    m.label = from_python(attribute(0).ptr());
    JsonValue civil = from_python(attribute(1).ptr());
    if (!std::holds_alternative<JsonArray>(civil.data))
        throw py::type_error("DocumentBuilder.document: a moment's civil_time must be a "
                             "sequence");
    m.civil_time = std::move(std::get<JsonArray>(civil.data));
    const py::object instant = attribute(2);
    m.instant_day = from_python(item(instant, 0).ptr());
    m.instant_fraction = from_python(item(instant, 1).ptr());
    m.gender = from_python(attribute(3).ptr());
    m.facts = object_from_python(attribute(4).ptr(), "a moment's facts");
    m.options = object_from_python(attribute(5).ptr(), "a moment's options");
    return document::moment_json(std::move(m));
}

document::ChartDocumentInput input_of(const ZiweiChart& chart, const py::object& profile,
                                      const py::object& birth, std::int32_t boundary,
                                      std::int32_t rounds, const py::object& target) {
    document::ChartDocumentInput input;
    input.chart = &chart;
    input.profile = from_python(profile.ptr());
    input.birth = moment_of(birth);
    input.boundary = boundary;
    input.small_limit_rounds = rounds;
    if (!target.is_none()) {
        // What set_flow told is kept on the chart with its layers: read there, not back
        // from its result dict.
        if (!chart.flow)
            throw py::value_error("DocumentBuilder.document: a target was given, but the "
                                  "chart has no flows (set_flow first)");
        const ZiweiFlowRecord& record = *chart.flow;
        document::FlowDocumentInput f;
        f.target = moment_of(target);
        f.description = record.description;
        f.target_day_pillar =
            static_cast<std::uint8_t>(record.target_pillars[4] * 16 + record.target_pillars[5]);
        input.flow = std::move(f);
    }
    return input;
}

// ---- The builder -------------------------------------------------------------------------

class DocumentBuilder {
  public:
    // labels (every word in the display language):
    //   "stars": by star id, (key, name, category, category name, ring or None, the ring's mark
    //            or None, display ("group=choice" or ""), layer or None);
    //   "brightness": 7 names of levels 0..6; "transform_kinds": 4 (lu, quan, ke, ji);
    //   "transform_sources": 3 (birth year, own palace stem, opposite palace stem);
    //   "palaces": 12 (key, name, English name); "pairs": 120 (pinyin, Chinese) of the
    //   stem-branch pairs at stem * 12 + branch; "flow_levels": 5 (level name, name);
    //   "genders": 2 names; "bureaus": 5 (element, number, name); "schema", "lang";
    //   "display": the display choices asked for ({group: choice} or None).
    // A display choice the star list does not offer raises ValueError(field, value, allowed).
    explicit DocumentBuilder(const py::dict& labels)
        : words_(words_of(labels)), json_(words_) {
        const document::DocumentWords& w = *words_;
        const document::DocumentVocabulary& v = w.vocabulary;
        for (std::size_t i = 0; i < kBrightnessCount; ++i) brightness_[i] = text(v.brightness[i]);
        for (std::size_t i = 0; i < kTransformCount; ++i) kinds_[i] = text(v.transform_kinds[i]);
        for (std::size_t i = 0; i < 2; ++i) genders_[i] = text(v.genders[i]);
        for (std::size_t id = 0; id < w.stars.size(); ++id) {
            const document::StarWords& star = w.stars[id];
            const document::StarVocabulary& s = star.words;
            const py::object star_id = own(PyLong_FromSize_t(id));
            const py::object key = text(s.key), name = text(s.name),
                             category = own(PyLong_FromLongLong(s.category)),
                             category_name = text(s.category_name),
                             cycle = s.cycle ? text(*s.cycle) : py::none(),
                             layer = own(to_python(s.layer));
            ring_labels_.push_back(text(star.ring_label));

            py::object ref = own(PyDict_New());
            put(ref.ptr(), k_id_, star_id);
            put(ref.ptr(), k_key_, key);
            put(ref.ptr(), k_name_, name);
            refs_.push_back(ref);

            py::object natal = own(PyDict_New());
            put(natal.ptr(), k_id_, star_id);
            put(natal.ptr(), k_key_, key);
            put(natal.ptr(), k_name_, name);
            put(natal.ptr(), k_category_, category);
            put(natal.ptr(), k_category_name_, category_name);
            for (const py::object* k : {&k_branch_, &k_palace_, &k_brightness_,
                                        &k_brightness_name_, &k_transform_mask_, &k_transforms_})
                put(natal.ptr(), *k, new_none());
            put(natal.ptr(), k_cycle_, cycle);
            put(natal.ptr(), k_label_, name);
            put(natal.ptr(), k_shown_, own(PyBool_FromLong(star.shown)));
            natal_.push_back(natal);

            py::object unplaced = own(PyDict_New());
            put(unplaced.ptr(), k_id_, star_id);
            put(unplaced.ptr(), k_key_, key);
            put(unplaced.ptr(), k_name_, name);
            put(unplaced.ptr(), k_category_, category);
            put(unplaced.ptr(), k_category_name_, category_name);
            put(unplaced.ptr(), k_cycle_, cycle);
            put(unplaced.ptr(), k_label_, name);
            put(unplaced.ptr(), k_layer_, layer);
            unplaced_.push_back(unplaced);

            // A layer names its stars by id: their words are in "flow_stars".
            py::object in_layer = own(PyDict_New());
            put(in_layer.ptr(), k_id_, star_id);
            put(in_layer.ptr(), k_branch_, new_none());
            layer_stars_.push_back(in_layer);
        }

        for (int mark = 0; mark < kMarkCount; ++mark) {
            py::object entry = own(PyDict_New());
            put_int(entry.ptr(), k_mark_, mark);
            put(entry.ptr(), k_kind_, kinds_[mark % kTransformCount]);
            put(entry.ptr(), k_source_, text(v.transform_sources[mark / kTransformCount]));
            marks_[mark] = entry;
        }
        for (std::size_t pair = 0; pair < kPairCount; ++pair) {
            pinyin_[pair] = text(v.pairs[pair].pinyin);
            zh_[pair] = text(v.pairs[pair].zh);
            py::object pillar = own(PyDict_New());
            put_int(pillar.ptr(), k_stem_, static_cast<long>(pair / kBranchCount));
            put_int(pillar.ptr(), k_branch_, static_cast<long>(pair % kBranchCount));
            put(pillar.ptr(), k_ganzhi_, pinyin_[pair]);
            put(pillar.ptr(), k_ganzhi_zh_, zh_[pair]);
            pillars_[pair] = pillar;
        }
        for (std::size_t b = 0; b < kBureauCount; ++b) {
            py::object bureau = own(PyDict_New());
            put_int(bureau.ptr(), k_index_, static_cast<long>(b));
            put(bureau.ptr(), k_element_, text(v.bureaus[b].element));
            put_int(bureau.ptr(), k_number_, v.bureaus[b].number);
            put(bureau.ptr(), k_name_, text(v.bureaus[b].name));
            bureaus_[b] = bureau;
        }
        for (std::size_t k = 0; k < kPalaceCount; ++k) {
            py::object palace = own(PyDict_New());
            put_int(palace.ptr(), k_index_, static_cast<long>(k));
            put(palace.ptr(), k_key_, text(v.palaces[k].key));
            put(palace.ptr(), k_name_, text(v.palaces[k].name));
            put(palace.ptr(), k_name_en_, text(v.palaces[k].name_en));
            for (const py::object* key :
                 {&k_branch_, &k_stem_, &k_ganzhi_, &k_ganzhi_zh_, &k_is_body_, &k_decade_,
                  &k_small_limit_ages_, &k_stars_, &k_three_sides_, &k_flying_transforms_})
                put(palace.ptr(), *key, new_none());
            palaces_[k] = palace;
        }
        for (std::size_t level = 0; level < kLevelCount; ++level) {
            py::object layer = own(PyDict_New());
            put_int(layer.ptr(), k_level_, static_cast<long>(level));
            put(layer.ptr(), k_level_name_, text(v.flow_levels[level].level_name));
            put(layer.ptr(), k_name_, text(v.flow_levels[level].name));
            for (const py::object* key :
                 {&k_life_palace_, &k_palace_, &k_coordinate_stem_, &k_coordinate_branch_,
                  &k_ganzhi_, &k_ganzhi_zh_, &k_transforms_, &k_stars_, &k_palace_stars_,
                  &k_period_pillar_, &k_palaces_})
                put(layer.ptr(), *key, new_none());
            layers_[level] = layer;
        }
        decade_ = keyed({&k_index_, &k_start_age_, &k_end_age_, &k_start_year_, &k_end_year_});
        flying_ = keyed({&k_star_, &k_palace_});
        transform_refs_ = own(PyDict_New());
        for (std::size_t kind = 0; kind < kTransformCount; ++kind)
            put(transform_refs_.ptr(), kinds_[kind], new_none());
        flow_ = keyed({&k_target_, &k_result_, &k_small_limit_palace_, &k_decade_palace_,
                       &k_layers_});
        document_ = keyed({&k_schema_, &k_profile_, &k_birth_, &k_gender_, &k_gender_name_,
                           &k_anchors_, &k_solar_pillars_, &k_lunar_pillars_, &k_bureau_,
                           &k_ziwei_branch_, &k_tianfu_branch_, &k_life_branch_,
                           &k_body_branch_, &k_life_master_, &k_body_master_,
                           &k_birth_transforms_, &k_palace_stems_, &k_palaces_, &k_stars_,
                           &k_flow_stars_, &k_effective_birth_year_, &k_flow_,
                           &k_origin_palace_, &k_dou_jun_, &k_lang_, &k_display_});
        put(document_.ptr(), k_schema_, text(v.schema));
        put(document_.ptr(), k_lang_, text(v.lang));
        display_ = own(PyDict_New());
        for (const auto& [group, choice] : w.display) put(display_.ptr(), text(group), text(choice));
        natal_placed_.resize(natal_.size() * kBranchCount * (kBrightnessCount + 1));
        layer_placed_.resize(layer_stars_.size() * kBranchCount);
    }

    // The document of a chart: `profile` as it stands in it, `birth` the birth moment (or its
    // JSON form); `boundary` how the flows count years (1 lunar, 0 solar-term, as set_flow
    // took it); `rounds` how many small-limit ages each palace lists; `target` None, or the
    // target moment (or its JSON form) of a chart with flows, whose flow part is the chart's
    // own record of its last set_flow.
    py::object document(const ZiweiChart& chart, const py::object& profile,
                        const py::object& birth, std::int32_t boundary, std::int32_t rounds,
                        const py::object& target) const {
        return emit(build(chart, profile, birth, boundary, rounds, target));
    }

    // The same document as JSON text in UTF-8, the bytes json.dumps(document(...),
    // ensure_ascii=False, allow_nan=False, indent=indent) would give.
    py::bytes document_json(const ZiweiChart& chart, const py::object& profile,
                            const py::object& birth, std::int32_t boundary, std::int32_t rounds,
                            const py::object& target, const py::object& indent) const {
        std::optional<int> width;
        if (!indent.is_none()) {
            const std::int64_t w = integer(indent, "indent");
            if (w < 0 || w > 64) throw py::value_error("indent must be 0 .. 64");
            width = static_cast<int>(w);
        }
        const ChartDocument doc = build(chart, profile, birth, boundary, rounds, target);
        // One buffer per thread, kept: a document's ~55 KB are written into memory already
        // there, then copied once into the bytes object.
        thread_local document::JsonBuffer buffer;
        buffer.clear();
        const Status status = json_.write(doc, &buffer);
        if (status == kInvalidArgument)
            throw py::value_error("Out of range float values are not JSON compliant");
        check_status(status, kContext);
        if (width) {
            const std::string out = document::indent_json(buffer.view(), *width);
            return py::bytes(out.data(), out.size());
        }
        const std::string_view text = buffer.view();
        return py::bytes(text.data(), text.size());
    }

    const std::shared_ptr<const document::DocumentWords>& words() const { return words_; }
    const document::DocumentJsonWriter& writer() const { return json_; }

  private:
    ChartDocument build(const ZiweiChart& chart, const py::object& profile,
                        const py::object& birth, std::int32_t boundary, std::int32_t rounds,
                        const py::object& target) const {
        ChartDocument doc;
        check_status(document::build_chart_document(
                         words_, input_of(chart, profile, birth, boundary, rounds, target), &doc),
                     kContext);
        return doc;
    }

    py::object emit(const ChartDocument& doc) const {
        const ZiweiAnchors& a = doc.anchors;
        const py::object stars = new_list(doc.stars.size());
        for (std::size_t i = 0; i < doc.stars.size(); ++i) {
            const document::NatalStarEntry& star = doc.stars[i];
            // A template per star, branch and brightness, made on first use.
            const std::size_t slot =
                (star.id * kBranchCount + star.branch % kBranchCount) * (kBrightnessCount + 1) +
                static_cast<std::size_t>(star.brightness + 1) % (kBrightnessCount + 1);
            py::object& placed = natal_placed_[slot];
            if (!placed) {
                placed = copy(natal_[star.id]);
                PyObject* t = placed.ptr();
                put_int(t, k_branch_, star.branch);
                put_int(t, k_brightness_, star.brightness);
                if (star.brightness >= 0 && star.brightness < static_cast<int>(kBrightnessCount))
                    put(t, k_brightness_name_, brightness_[static_cast<std::size_t>(star.brightness)]);
                put_int(t, k_transform_mask_, 0);
            }
            py::object entry = copy(placed);
            PyObject* d = entry.ptr();
            put_int(d, k_palace_, star.palace);
            if (star.transform_mask != 0) put_int(d, k_transform_mask_, star.transform_mask);
            put(d, k_transforms_, transform_list(star.transform_mask));
            if (star.ring_label) put(d, k_label_, ring_labels_[star.id]);
            PyList_SET_ITEM(stars.ptr(), static_cast<Py_ssize_t>(i), entry.release().ptr());
        }
        const py::object flow_stars = new_list(doc.flow_stars.size());
        for (std::size_t i = 0; i < doc.flow_stars.size(); ++i) {
            const document::FlowStarEntry& star = doc.flow_stars[i];
            py::object entry = copy(unplaced_[star.id]);
            if (star.ring_label) put(entry.ptr(), k_label_, ring_labels_[star.id]);
            PyList_SET_ITEM(flow_stars.ptr(), static_cast<Py_ssize_t>(i), entry.release().ptr());
        }

        const py::object palaces = new_list(kPalaceCount);
        for (std::size_t k = 0; k < kPalaceCount; ++k) {
            const document::PalaceEntry& p = doc.palaces[k];
            const std::size_t pair = p.stem * kBranchCount + p.branch;
            py::object decade = copy(decade_);
            put_int(decade.ptr(), k_index_, p.decade.index);
            put_int(decade.ptr(), k_start_age_, p.decade.start_age);
            put_int(decade.ptr(), k_end_age_, p.decade.end_age);
            put_int(decade.ptr(), k_start_year_, p.decade.start_year);
            put_int(decade.ptr(), k_end_year_, p.decade.end_year);
            py::object flying = copy(transform_refs_);
            for (std::size_t kind = 0; kind < kTransformCount; ++kind) {
                py::object entry = copy(flying_);
                put(entry.ptr(), k_star_, star_ref(p.reading.flying_stars[kind]));
                if (p.reading.flying_palaces[kind] != kNoPalace)
                    put_int(entry.ptr(), k_palace_, p.reading.flying_palaces[kind]);
                put(flying.ptr(), kinds_[kind], entry);
            }
            py::object palace = copy(palaces_[k]);
            PyObject* o = palace.ptr();
            put_int(o, k_branch_, p.branch);
            put_int(o, k_stem_, p.stem);
            put(o, k_ganzhi_, pinyin_[pair]);
            put(o, k_ganzhi_zh_, zh_[pair]);
            put(o, k_is_body_, own(PyBool_FromLong(p.is_body)));
            put(o, k_decade_, decade);
            put(o, k_small_limit_ages_, int_list(doc.small_limit_ages_of(k)));
            put(o, k_stars_, int_list(doc.stars_of(k)));
            put(o, k_three_sides_, int_list(p.reading.three_sides));
            put(o, k_flying_transforms_, flying);
            PyList_SET_ITEM(palaces.ptr(), static_cast<Py_ssize_t>(k), palace.release().ptr());
        }

        py::object anchors = new_list(31);
        Py_ssize_t at = 0;
        for (const std::uint8_t byte : a.solar_pillars)
            PyList_SET_ITEM(anchors.ptr(), at++, int_value(byte));
        for (const std::uint8_t byte : a.lunar_pillars)
            PyList_SET_ITEM(anchors.ptr(), at++, int_value(byte));
        for (const std::uint8_t byte : {a.bureau, a.ziwei, a.tianfu})
            PyList_SET_ITEM(anchors.ptr(), at++, int_value(byte));
        for (const std::uint8_t branch : a.palace_branches)
            PyList_SET_ITEM(anchors.ptr(), at++, int_value(branch));

        py::object out_doc = copy(document_);
        PyObject* out = out_doc.ptr();
        put(out, k_profile_, to_python(doc.profile));
        put(out, k_birth_, to_python(doc.birth));
        put_int(out, k_gender_, doc.gender);
        put(out, k_gender_name_, genders_[doc.gender]);
        put(out, k_anchors_, anchors);
        put(out, k_solar_pillars_, pillar_list(a.solar_pillars));
        put(out, k_lunar_pillars_, pillar_list(a.lunar_pillars));
        put(out, k_bureau_, copy(bureaus_[a.bureau]));
        put_int(out, k_ziwei_branch_, a.ziwei);
        put_int(out, k_tianfu_branch_, a.tianfu);
        put_int(out, k_life_branch_, a.palace_branches[0]);
        put_int(out, k_body_branch_, doc.body_branch);
        put(out, k_life_master_, star_ref(doc.life_master));
        put(out, k_body_master_, star_ref(doc.body_master));
        put(out, k_birth_transforms_, transform_refs(doc.birth_transforms));
        put(out, k_palace_stems_, int_list(doc.palace_stems));
        put(out, k_palaces_, palaces);
        put(out, k_stars_, stars);
        put(out, k_flow_stars_, flow_stars);
        put_int(out, k_effective_birth_year_, doc.effective_birth_year);
        if (doc.flow) put(out, k_flow_, flow_part(*doc.flow));
        put_int(out, k_origin_palace_, doc.origin_palace);
        if (doc.dou_jun) put_int(out, k_dou_jun_, *doc.dou_jun);
        put(out, k_display_, copy(display_));
        return out_doc;
    }

    PyObject* flow_part(const document::FlowEntry& flow) const {
        py::object layers = new_list(flow.layers.size());
        for (std::size_t i = 0; i < flow.layers.size(); ++i) {
            const document::LayerEntry& layer = flow.layers[i];
            py::object palace_stars = new_list(kBranchCount);
            for (std::size_t b = 0; b < kBranchCount; ++b)
                PyList_SET_ITEM(palace_stars.ptr(), static_cast<Py_ssize_t>(b),
                                int_list(layer.palace_stars.on(b)).release().ptr());
            py::object stars = new_list(layer.stars.size());
            for (std::size_t s = 0; s < layer.stars.size(); ++s) {
                const document::LayerStar& star = layer.stars[s];
                py::object& on_branch = layer_placed_[star.id * kBranchCount + star.branch % kBranchCount];
                if (!on_branch) {
                    on_branch = copy(layer_stars_[star.id]);
                    put_int(on_branch.ptr(), k_branch_, star.branch);
                }
                PyList_SET_ITEM(stars.ptr(), static_cast<Py_ssize_t>(s), copy(on_branch).release().ptr());
            }
            const std::size_t pair = layer.coordinate_stem * kBranchCount + layer.coordinate_branch;
            py::object entry = copy(layers_[layer.level]);
            PyObject* d = entry.ptr();
            put_int(d, k_life_palace_, layer.life_palace);
            put_int(d, k_palace_, layer.palace);
            put_int(d, k_coordinate_stem_, layer.coordinate_stem);
            put_int(d, k_coordinate_branch_, layer.coordinate_branch);
            put(d, k_ganzhi_, pinyin_[pair]);
            put(d, k_ganzhi_zh_, zh_[pair]);
            put(d, k_transforms_, transform_refs(layer.transforms));
            put(d, k_stars_, stars);
            put(d, k_palace_stars_, palace_stars);
            if (layer.period_pillar)
                put(d, k_period_pillar_, pillar(layer.period_pillar->stem, layer.period_pillar->branch));
            put(d, k_palaces_, int_list(layer.palaces));
            PyList_SET_ITEM(layers.ptr(), static_cast<Py_ssize_t>(i), entry.release().ptr());
        }
        const ZiweiFlowDescription& r = flow.result;
        py::object decade = own(PyDict_New());
        put_int(decade.ptr(), k_index_, r.decade.index);
        put_int(decade.ptr(), k_start_age_, r.decade.start_age);
        put_int(decade.ptr(), k_end_age_, r.decade.end_age);
        put_int(decade.ptr(), k_start_year_, r.decade.start_year);
        put_int(decade.ptr(), k_end_year_, r.decade.end_year);
        put(decade.ptr(), k_is_childhood_, own(PyBool_FromLong(r.decade.is_childhood)));
        put_int(decade.ptr(), k_life_palace_, r.decade.branch);
        py::object small_limit = own(PyDict_New());
        put_int(small_limit.ptr(), k_virtual_age_, r.small_limit.virtual_age);
        put_int(small_limit.ptr(), k_stem_, r.small_limit.stem);
        put_int(small_limit.ptr(), k_branch_, r.small_limit.branch);
        py::object result = own(PyDict_New());
        PyObject* o = result.ptr();
        put_int(o, k_effective_birth_year_, r.request.effective_birth_year);
        put_int(o, k_effective_target_year_, r.request.effective_target_year);
        put_int(o, k_target_month_, r.request.target_month);
        put_int(o, k_target_month_sequence_, r.request.target_month_sequence);
        put_int(o, k_target_month_building_branch_, r.request.target_month_building_branch);
        put_int(o, k_target_day_, r.request.target_day);
        put_int(o, k_target_hour_index_, r.request.target_hour_index);
        put_int(o, k_target_rat_hour_segment_, r.request.target_rat_hour_segment);
        put(o, k_target_month_is_leap_, own(PyBool_FromLong(r.request.target_month_is_leap)));
        put(o, k_decade_, decade);
        put(o, k_small_limit_, small_limit);

        py::object out = copy(flow_);
        put(out.ptr(), k_target_, to_python(flow.target));
        put(out.ptr(), k_result_, result);
        put_int(out.ptr(), k_small_limit_palace_, flow.small_limit_palace);
        put_int(out.ptr(), k_decade_palace_, flow.decade_palace);
        put(out.ptr(), k_layers_, layers);
        return out.release().ptr();
    }

    template <class Range>
    static py::object int_list(const Range& values) {
        py::object out = new_list(std::size(values));
        Py_ssize_t at = 0;
        for (const auto value : values) PyList_SET_ITEM(out.ptr(), at++, int_value(value));
        return out;
    }

    py::object keyed(std::initializer_list<const py::object*> keys) const {
        py::object dict = own(PyDict_New());
        for (const py::object* key : keys) put(dict.ptr(), *key, new_none());
        return dict;
    }

    // A new {"id", "key", "name"} of a star, or None for an id the words do not hold.
    PyObject* star_ref(StarId star) const {
        if (star >= refs_.size()) return new_none();
        return copy(refs_[star]).release().ptr();
    }

    PyObject* transform_refs(const std::array<StarId, kTransformCount>& stars) const {
        py::object out = copy(transform_refs_);
        for (std::size_t kind = 0; kind < kTransformCount; ++kind)
            put(out.ptr(), kinds_[kind], star_ref(stars[kind]));
        return out.release().ptr();
    }

    PyObject* transform_list(std::uint16_t mask) const {
        Py_ssize_t count = 0;
        for (int mark = 0; mark < kMarkCount; ++mark) count += (mask >> mark) & 1U;
        py::object out = new_list(static_cast<std::size_t>(count));
        Py_ssize_t at = 0;
        for (int mark = 0; mark < kMarkCount; ++mark)
            if (((mask >> mark) & 1U) != 0)
                PyList_SET_ITEM(out.ptr(), at++, copy(marks_[mark]).release().ptr());
        return out.release().ptr();
    }

    PyObject* pillar(std::uint8_t stem, std::uint8_t branch) const {
        return copy(pillars_[stem * kBranchCount + branch]).release().ptr();
    }

    template <class Pillars>
    PyObject* pillar_list(const Pillars& bytes) const {
        py::object out = new_list(bytes.size() / 2);
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i / 2),
                            pillar(bytes[i], bytes[i + 1]));
        return out.release().ptr();
    }

    std::shared_ptr<const document::DocumentWords> words_;
    document::DocumentJsonWriter json_;

    // Keys, interned once.
    py::object k_id_ = interned("id"), k_key_ = interned("key"), k_name_ = interned("name"),
               k_category_ = interned("category"), k_category_name_ = interned("category_name"),
               k_branch_ = interned("branch"), k_palace_ = interned("palace"),
               k_brightness_ = interned("brightness"),
               k_brightness_name_ = interned("brightness_name"),
               k_transform_mask_ = interned("transform_mask"),
               k_transforms_ = interned("transforms"), k_cycle_ = interned("cycle"),
               k_label_ = interned("label"), k_shown_ = interned("shown"),
               k_layer_ = interned("layer"), k_mark_ = interned("mark"),
               k_kind_ = interned("kind"), k_source_ = interned("source"),
               k_index_ = interned("index"), k_name_en_ = interned("name_en"),
               k_stem_ = interned("stem"), k_ganzhi_ = interned("ganzhi"),
               k_ganzhi_zh_ = interned("ganzhi_zh"), k_is_body_ = interned("is_body"),
               k_decade_ = interned("decade"), k_start_age_ = interned("start_age"),
               k_end_age_ = interned("end_age"), k_start_year_ = interned("start_year"),
               k_end_year_ = interned("end_year"),
               k_small_limit_ages_ = interned("small_limit_ages"), k_stars_ = interned("stars"),
               k_three_sides_ = interned("three_sides"),
               k_flying_transforms_ = interned("flying_transforms"), k_star_ = interned("star"),
               k_element_ = interned("element"), k_number_ = interned("number"),
               k_level_ = interned("level"), k_level_name_ = interned("level_name"),
               k_life_palace_ = interned("life_palace"),
               k_coordinate_stem_ = interned("coordinate_stem"),
               k_coordinate_branch_ = interned("coordinate_branch"),
               k_palace_stars_ = interned("palace_stars"),
               k_period_pillar_ = interned("period_pillar"), k_palaces_ = interned("palaces"),
               k_target_ = interned("target"), k_result_ = interned("result"),
               k_small_limit_palace_ = interned("small_limit_palace"),
               k_decade_palace_ = interned("decade_palace"), k_layers_ = interned("layers"),
               k_schema_ = interned("schema"), k_profile_ = interned("profile"),
               k_birth_ = interned("birth"), k_gender_ = interned("gender"),
               k_gender_name_ = interned("gender_name"), k_anchors_ = interned("anchors"),
               k_solar_pillars_ = interned("solar_pillars"),
               k_lunar_pillars_ = interned("lunar_pillars"), k_bureau_ = interned("bureau"),
               k_ziwei_branch_ = interned("ziwei_branch"),
               k_tianfu_branch_ = interned("tianfu_branch"),
               k_life_branch_ = interned("life_branch"), k_body_branch_ = interned("body_branch"),
               k_life_master_ = interned("life_master"), k_body_master_ = interned("body_master"),
               k_birth_transforms_ = interned("birth_transforms"),
               k_palace_stems_ = interned("palace_stems"),
               k_flow_stars_ = interned("flow_stars"),
               k_effective_birth_year_ = interned("effective_birth_year"),
               k_flow_ = interned("flow"), k_origin_palace_ = interned("origin_palace"),
               k_dou_jun_ = interned("dou_jun"), k_lang_ = interned("lang"),
               k_display_ = interned("display"), k_small_limit_ = interned("small_limit"),
               k_effective_target_year_ = interned("effective_target_year"),
               k_target_month_ = interned("target_month"),
               k_target_month_sequence_ = interned("target_month_sequence"),
               k_target_month_building_branch_ = interned("target_month_building_branch"),
               k_target_day_ = interned("target_day"),
               k_target_hour_index_ = interned("target_hour_index"),
               k_target_rat_hour_segment_ = interned("target_rat_hour_segment"),
               k_target_month_is_leap_ = interned("target_month_is_leap"),
               k_is_childhood_ = interned("is_childhood"),
               k_virtual_age_ = interned("virtual_age");

    std::array<py::object, kBrightnessCount> brightness_;
    std::array<py::object, kTransformCount> kinds_;
    std::array<py::object, 2> genders_;
    std::vector<py::object> ring_labels_, refs_, natal_, unplaced_, layer_stars_;
    std::array<py::object, kMarkCount> marks_;
    std::array<py::object, kPairCount> pinyin_, zh_, pillars_;
    std::array<py::object, kBureauCount> bureaus_;
    std::array<py::object, kPalaceCount> palaces_;
    std::array<py::object, kLevelCount> layers_;
    py::object decade_, flying_, transform_refs_, flow_, document_, display_;
    // Made on first use: a natal star's template with its branch and brightness (by star,
    // branch and brightness + 1), a flow star's with its branch (by star * 12 + branch).
    mutable std::vector<py::object> natal_placed_;
    mutable std::vector<py::object> layer_placed_;
};

}  // namespace

std::shared_ptr<const document::DocumentWords> builder_words(const py::handle& builder) {
    return builder.cast<const DocumentBuilder&>().words();
}

const document::DocumentJsonWriter& builder_writer(const py::handle& builder) {
    return builder.cast<const DocumentBuilder&>().writer();
}

JsonValue json_value_of(const py::handle& value) { return from_python(value.ptr()); }

void add_document_builder(py::module_& m) {
    py::class_<DocumentBuilder>(m, "DocumentBuilder",
                                "The chart document of one profile, language and display "
                                "choice, built per chart in one call")
        .def(py::init<const py::dict&>(), py::arg("labels"))
        .def("document", &DocumentBuilder::document, py::arg("chart"), py::arg("profile"),
             py::arg("birth"), py::arg("boundary"), py::arg("rounds"),
             py::arg("target") = py::none(),
             "The whole document of a chart (with its flows when `target` is given)")
        .def("document_json", &DocumentBuilder::document_json, py::arg("chart"),
             py::arg("profile"), py::arg("birth"), py::arg("boundary"), py::arg("rounds"),
             py::arg("target") = py::none(), py::arg("indent") = py::none(),
             "The same document as UTF-8 JSON text: the bytes of json.dumps(document, "
             "ensure_ascii=False, allow_nan=False, indent=indent)");
}

}  // namespace veskor::ziwei::bindings
