// _ziwei_readings: whole-chart readings beside _ziwei_native's surface, for the companion
// package. It reads charts made by _ziwei_native (the same registered class) and returns plain
// lists in one call, where the per-star members would take one call per star.
#include "bindings/pybind.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "bindings/chart_readings_binding.hpp"
#include "catalog/constants.hpp"
#include "engine/natal.hpp"
#include "flow/chart.hpp"
#include "flow/palace_periods.hpp"
#include "flow/stack.hpp"
#include "status/status.hpp"

namespace veskor::ziwei::bindings {
namespace {

// A list of ints made directly: these lists are long and built on every chart described.
template <class Range, class Value>
py::list int_list(const Range& values, Value value_of) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(values.size()));
    if (list == nullptr) throw py::error_already_set();
    py::list out = py::reinterpret_steal<py::list>(list);
    for (std::size_t i = 0; i < values.size(); ++i) {
        PyObject* item = PyLong_FromLong(value_of(values[i]));
        if (item == nullptr) throw py::error_already_set();
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return out;
}

long branch_or_minus_one(std::uint8_t branch) { return branch == kNoBranch ? -1 : branch; }

// (branches, palaces, brightness levels, transform masks), each indexed by StarId; -1 where a
// star stands nowhere.
py::tuple star_table(const ZiweiChart& chart) {
    const NatalChartRecord& natal = chart.natal;
    std::vector<std::uint8_t> branches;
    check_status(star_branch_table(natal, &branches), "star_table");
    std::array<long, kBranchCount> palace_of{};
    for (std::size_t k = 0; k < kBranchCount; ++k)
        palace_of[natal.anchors.palace_branches[k] % kBranchCount] = static_cast<long>(k);
    std::vector<std::int8_t> levels(branches.size(), -1);
    for (std::size_t star = 0; star < branches.size(); ++star)
        if (branches[star] != kNoBranch)
            check_status(brightness_at(chart.state->tables, static_cast<StarId>(star),
                                       branches[star], &levels[star]),
                         "star_table");
    std::vector<std::uint16_t> masks(branches.size(), 0);
    for (std::size_t star = 0; star < branches.size() && star < natal.transform_marks.size();
         ++star)
        masks[star] = natal.transform_marks[star];
    return py::make_tuple(
        int_list(branches, branch_or_minus_one),
        int_list(branches,
                 [&](std::uint8_t b) { return b == kNoBranch ? -1L : palace_of[b % kBranchCount]; }),
        int_list(levels, [](std::int8_t level) { return static_cast<long>(level); }),
        int_list(masks, [](std::uint16_t mask) { return static_cast<long>(mask); }));
}

// One list per flow layer, decade first: the branch of every star in that layer (-1 nowhere).
py::list flow_star_branches(const ZiweiChart& chart) {
    py::list out(chart.layers.size());
    std::vector<std::uint8_t> branches;
    for (std::size_t i = 0; i < chart.layers.size(); ++i) {
        check_status(flow_star_branch_table(chart.layers[i], &branches), "flow_star_branches");
        out[i] = int_list(branches, branch_or_minus_one);
    }
    return out;
}

py::dict palace_periods(const ZiweiChart& chart, std::int32_t boundary) {
    ZiweiPalacePeriods periods;
    check_status(compute_palace_periods(chart.natal, boundary, &periods), "palace_periods");
    py::list decades(kBranchCount);
    for (std::size_t k = 0; k < kBranchCount; ++k) {
        const ZiweiDecadeFlow& d = periods.decades[k];
        decades[k] = py::make_tuple(d.index, d.start_age, d.end_age, d.start_year, d.end_year,
                                    d.branch);
    }
    py::dict out;
    out["effective_birth_year"] = periods.effective_birth_year;
    out["decades"] = std::move(decades);
    out["small_limit_ages"] =
        int_list(periods.first_small_limit_age, [](std::uint8_t age) { return long{age}; });
    return out;
}

py::object new_ref(PyObject* object) {
    if (object == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(object);
}

py::object interned(const char* text) { return new_ref(PyUnicode_InternFromString(text)); }

void set_item(PyObject* dict, const py::object& key, PyObject* value) {
    if (value == nullptr) throw py::error_already_set();
    const int failed = PyDict_SetItem(dict, key.ptr(), value);
    Py_DECREF(value);
    if (failed != 0) throw py::error_already_set();
}

// The document's per-star and per-layer lists, built here in one call per chart: the labels
// (star keys and names, category, brightness and transform words) are the package's, given
// once; every value is the chart's. Each star's dict starts as a copy of a template holding
// its fixed entries, so a chart costs a copy and a few stores per star.
class DocumentTables {
  public:
    // star_info: (key, name, category, category name) by star id; brightness_names: 7 words
    // for levels 0..6; transform_kinds: 4 words (lu, quan, ke, ji); transform_sources: 3
    // words for the mark groups (birth year, own palace stem, opposite palace stem).
    // palace_labels: (key, name, English name) of palaces 0..11; pairs: (pinyin, Chinese) of
    // every stem-branch pair at stem * 12 + branch.
    DocumentTables(const py::list& star_info, const py::list& brightness_names,
                   const py::list& transform_kinds, const py::list& transform_sources,
                   const py::list& palace_labels, const py::list& pairs)
        : id_(interned("id")),
          key_(interned("key")),
          name_(interned("name")),
          category_(interned("category")),
          category_name_(interned("category_name")),
          branch_(interned("branch")),
          palace_(interned("palace")),
          brightness_(interned("brightness")),
          brightness_name_(interned("brightness_name")),
          transform_mask_(interned("transform_mask")),
          transforms_(interned("transforms")),
          mark_(interned("mark")),
          kind_(interned("kind")),
          source_(interned("source")),
          index_(interned("index")),
          name_en_(interned("name_en")),
          stem_(interned("stem")),
          ganzhi_(interned("ganzhi")),
          ganzhi_zh_(interned("ganzhi_zh")),
          is_body_(interned("is_body")),
          decade_(interned("decade")),
          start_age_(interned("start_age")),
          end_age_(interned("end_age")),
          start_year_(interned("start_year")),
          end_year_(interned("end_year")),
          small_limit_ages_(interned("small_limit_ages")),
          stars_(interned("stars")) {
        if (palace_labels.size() != kBranchCount || pairs.size() != 120)
            throw py::value_error("DocumentTables: 12 palace labels and 120 stem-branch pairs "
                                  "expected");
        for (const auto& item : palace_labels) {
            const py::tuple label = py::reinterpret_borrow<py::tuple>(item);
            palace_labels_.push_back({label[0], label[1], label[2]});
        }
        for (const auto& item : pairs) {
            const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            pairs_.push_back({pair[0], pair[1]});
        }
        if (brightness_names.size() != 7 || transform_kinds.size() != kTransformCount ||
            transform_sources.size() != 3)
            throw py::value_error("DocumentTables: 7 brightness names, 4 transform kinds and "
                                  "3 transform sources expected");
        for (const auto& word : brightness_names) brightness_names_.push_back(py::reinterpret_borrow<py::object>(word));
        for (const auto& word : transform_kinds) transform_kinds_.push_back(py::reinterpret_borrow<py::object>(word));
        for (const auto& word : transform_sources) transform_sources_.push_back(py::reinterpret_borrow<py::object>(word));
        for (const auto& item : star_info) {
            const py::tuple info = py::reinterpret_borrow<py::tuple>(item);
            if (info.size() != 4) throw py::value_error("DocumentTables: star_info rows are (key, name, category, category name)");
            const py::object id = new_ref(PyLong_FromSize_t(natal_templates_.size()));
            py::dict natal;
            natal[id_] = id;
            natal[key_] = info[0];
            natal[name_] = info[1];
            natal[category_] = info[2];
            natal[category_name_] = info[3];
            for (const py::object* k : {&branch_, &palace_, &brightness_, &brightness_name_,
                                        &transform_mask_, &transforms_})
                natal[*k] = py::none();
            natal_templates_.push_back(natal);
            py::dict flow;
            flow[id_] = id;
            flow[key_] = info[0];
            flow[name_] = info[1];
            flow[category_] = info[2];
            flow[category_name_] = info[3];
            flow_templates_.push_back(flow);
            py::dict placed;
            placed[id_] = id;
            placed[key_] = info[0];
            placed[name_] = info[1];
            placed[branch_] = py::none();
            placed_templates_.push_back(placed);
        }
    }

    // (natal stars, flow stars) as the document lists them: every star the chart places, in
    // id order, with branch, palace, brightness and transforms; then the stars it does not.
    py::tuple stars(const ZiweiChart& chart) const {
        const NatalChartRecord& natal = chart.natal;
        std::vector<std::uint8_t> branches;
        check_status(star_branch_table(natal, &branches), "DocumentTables.stars");
        check_size(branches.size());
        std::array<long, kBranchCount> palace_of{};
        for (std::size_t k = 0; k < kBranchCount; ++k)
            palace_of[natal.anchors.palace_branches[k] % kBranchCount] = static_cast<long>(k);
        py::list placed(0);
        py::list unplaced(0);
        py::list palace_stars(kBranchCount);
        for (std::size_t b = 0; b < kBranchCount; ++b) palace_stars[b] = py::list(0);
        for (std::size_t star = 0; star < branches.size(); ++star) {
            const std::uint8_t branch = branches[star];
            if (branch != kNoBranch &&
                PyList_Append(py::object(palace_stars[branch % kBranchCount]).ptr(),
                              new_ref(PyLong_FromSize_t(star)).ptr()) != 0)
                throw py::error_already_set();
            if (branch == kNoBranch) {
                py::object copy = new_ref(PyDict_Copy(flow_templates_[star].ptr()));
                if (PyList_Append(unplaced.ptr(), copy.ptr()) != 0) throw py::error_already_set();
                continue;
            }
            std::int8_t level = -1;
            check_status(brightness_at(chart.state->tables, static_cast<StarId>(star), branch,
                                       &level),
                         "DocumentTables.stars");
            const std::uint16_t mask =
                star < natal.transform_marks.size() ? natal.transform_marks[star] : 0;
            py::object entry = new_ref(PyDict_Copy(natal_templates_[star].ptr()));
            PyObject* d = entry.ptr();
            set_item(d, branch_, PyLong_FromLong(branch));
            set_item(d, palace_, PyLong_FromLong(palace_of[branch % kBranchCount]));
            set_item(d, brightness_, PyLong_FromLong(level));
            set_item(d, brightness_name_,
                     py::object(level >= 0 && level < 7 ? brightness_names_[level] : py::none())
                         .release()
                         .ptr());
            set_item(d, transform_mask_, PyLong_FromLong(mask));
            set_item(d, transforms_, transforms(mask).release().ptr());
            if (PyList_Append(placed.ptr(), d) != 0) throw py::error_already_set();
        }
        return py::make_tuple(placed, unplaced, palace_stars);
    }

    // One (stars, palace_stars) pair per flow layer, decade first: the stars of the layer that
    // the natal chart does not place, with their branches, and the ids on each branch.
    py::list layers(const ZiweiChart& chart) const {
        std::vector<std::uint8_t> natal_branches;
        check_status(star_branch_table(chart.natal, &natal_branches), "DocumentTables.layers");
        py::list out(chart.layers.size());
        std::vector<std::uint8_t> branches;
        for (std::size_t i = 0; i < chart.layers.size(); ++i) {
            check_status(flow_star_branch_table(chart.layers[i], &branches),
                         "DocumentTables.layers");
            check_size(branches.size());
            std::array<Py_ssize_t, kBranchCount> counts{};
            for (const std::uint8_t b : branches)
                if (b != kNoBranch) ++counts[b % kBranchCount];
            py::list palace_stars(kBranchCount);
            std::array<PyObject*, kBranchCount> lists{};
            for (std::size_t b = 0; b < kBranchCount; ++b) {
                py::object list = new_ref(PyList_New(counts[b]));
                lists[b] = list.ptr();
                palace_stars[b] = list;
            }
            std::array<Py_ssize_t, kBranchCount> filled{};
            py::list stars(0);
            for (std::size_t star = 0; star < branches.size(); ++star) {
                const std::uint8_t b = branches[star];
                if (b == kNoBranch) continue;
                PyList_SET_ITEM(lists[b % kBranchCount], filled[b % kBranchCount]++,
                                new_ref(PyLong_FromSize_t(star)).release().ptr());
                if (star < natal_branches.size() && natal_branches[star] != kNoBranch) continue;
                py::object entry = new_ref(PyDict_Copy(placed_templates_[star].ptr()));
                set_item(entry.ptr(), branch_, PyLong_FromLong(b));
                if (PyList_Append(stars.ptr(), entry.ptr()) != 0) throw py::error_already_set();
            }
            out[i] = py::make_tuple(stars, palace_stars);
        }
        return out;
    }

    // (palaces, effective birth year): the twelve palace dicts in palace order with their
    // decades and small-limit ages (as set_flow counts years under `boundary`), given the
    // natal palace stars by branch from stars().
    py::tuple palaces(const ZiweiChart& chart, std::int32_t boundary, std::int32_t rounds,
                      const py::list& palace_stars) const {
        const NatalChartRecord& natal = chart.natal;
        ZiweiPalacePeriods periods;
        check_status(compute_palace_periods(natal, boundary, &periods),
                     "DocumentTables.palaces");
        if (palace_stars.size() != kBranchCount)
            throw py::value_error("DocumentTables.palaces: 12 lists of palace stars expected");
        py::list out(kBranchCount);
        for (std::size_t k = 0; k < kBranchCount; ++k) {
            const std::uint8_t branch = natal.anchors.palace_branches[k] % kBranchCount;
            const std::uint8_t stem = natal.palace_stems[branch];
            if (stem > 9) throw py::value_error("DocumentTables.palaces: invalid palace stem");
            const auto& pair = pairs_[stem * kBranchCount + branch];
            const ZiweiDecadeFlow& d = periods.decades[k];
            py::object decade = new_ref(PyDict_New());
            set_item(decade.ptr(), index_, PyLong_FromLong(d.index));
            set_item(decade.ptr(), start_age_, PyLong_FromLong(d.start_age));
            set_item(decade.ptr(), end_age_, PyLong_FromLong(d.end_age));
            set_item(decade.ptr(), start_year_, PyLong_FromLong(d.start_year));
            set_item(decade.ptr(), end_year_, PyLong_FromLong(d.end_year));
            py::object ages = new_ref(PyList_New(rounds > 0 ? rounds : 0));
            for (std::int32_t r = 0; r < rounds; ++r)
                PyList_SET_ITEM(ages.ptr(), r,
                                new_ref(PyLong_FromLong(periods.first_small_limit_age[k] + 12 * r))
                                    .release()
                                    .ptr());
            py::object palace = new_ref(PyDict_New());
            PyObject* p = palace.ptr();
            set_item(p, index_, PyLong_FromSize_t(k));
            set_item(p, key_, palace_labels_[k][0].inc_ref().ptr());
            set_item(p, name_, palace_labels_[k][1].inc_ref().ptr());
            set_item(p, name_en_, palace_labels_[k][2].inc_ref().ptr());
            set_item(p, branch_, PyLong_FromLong(branch));
            set_item(p, stem_, PyLong_FromLong(stem));
            set_item(p, ganzhi_, pair[0].inc_ref().ptr());
            set_item(p, ganzhi_zh_, pair[1].inc_ref().ptr());
            set_item(p, is_body_, PyBool_FromLong(branch == natal.body_branch));
            set_item(p, decade_, decade.release().ptr());
            set_item(p, small_limit_ages_, ages.release().ptr());
            set_item(p, stars_, py::object(palace_stars[branch]).release().ptr());
            out[k] = palace;
        }
        return py::make_tuple(out, periods.effective_birth_year);
    }

  private:
    void check_size(std::size_t star_count) const {
        if (star_count > natal_templates_.size())
            throw py::value_error("DocumentTables: the chart has more stars than star_info");
    }

    py::list transforms(std::uint16_t mask) const {
        py::list out(0);
        for (int mark = 0; mark < kMarkCount; ++mark) {
            if (((mask >> mark) & 1U) == 0) continue;
            py::object entry = new_ref(PyDict_New());
            set_item(entry.ptr(), mark_, PyLong_FromLong(mark));
            set_item(entry.ptr(), kind_, transform_kinds_[mark % 4].inc_ref().ptr());
            set_item(entry.ptr(), source_, transform_sources_[mark / 4].inc_ref().ptr());
            if (PyList_Append(out.ptr(), entry.ptr()) != 0) throw py::error_already_set();
        }
        return out;
    }

    py::object id_, key_, name_, category_, category_name_, branch_, palace_, brightness_,
        brightness_name_, transform_mask_, transforms_, mark_, kind_, source_, index_, name_en_,
        stem_, ganzhi_, ganzhi_zh_, is_body_, decade_, start_age_, end_age_, start_year_,
        end_year_, small_limit_ages_, stars_;
    std::vector<std::array<py::object, 3>> palace_labels_;
    std::vector<std::array<py::object, 2>> pairs_;
    std::vector<py::object> brightness_names_, transform_kinds_, transform_sources_;
    std::vector<py::dict> natal_templates_, flow_templates_, placed_templates_;
};

}  // namespace
}  // namespace veskor::ziwei::bindings

PYBIND11_MODULE(_ziwei_readings, m) {
    using namespace veskor::ziwei::bindings;
    m.doc() = "Whole-chart readings of _ziwei_native charts for the ziwei package";
    // The chart class is registered by _ziwei_native; import it before any call can need it.
    py::module_::import("_ziwei_native");
    m.def("star_table", &star_table, py::arg("chart"),
          "(branches, palaces, brightness levels, transform masks) of every star, by star id; "
          "-1 where a star stands nowhere");
    m.def("flow_star_branches", &flow_star_branches, py::arg("chart"),
          "For each flow layer, decade first, the branch of every star (-1 nowhere)");
    py::class_<DocumentTables>(m, "DocumentTables",
                               "The document's star and layer lists, built per chart in one call")
        .def(py::init<const py::list&, const py::list&, const py::list&, const py::list&,
                      const py::list&, const py::list&>(),
             py::arg("star_info"), py::arg("brightness_names"), py::arg("transform_kinds"),
             py::arg("transform_sources"), py::arg("palace_labels"), py::arg("pairs"))
        .def("palaces", &DocumentTables::palaces, py::arg("chart"), py::arg("boundary"),
             py::arg("rounds"), py::arg("palace_stars"),
             "(12 palace dicts in palace order with decades and small-limit ages, effective "
             "birth year)")
        .def("stars", &DocumentTables::stars, py::arg("chart"),
             "(natal star dicts in id order, dicts of the stars the chart does not place, "
             "12 lists of natal star ids by branch)")
        .def("layers", &DocumentTables::layers, py::arg("chart"),
             "One (flow star dicts, 12 lists of star ids by branch) pair per flow layer");
    m.def("palace_periods", &palace_periods, py::arg("chart"), py::arg("boundary") = 1,
          "Decades 1..12 as (index, start_age, end_age, start_year, end_year, branch) and the "
          "first small-limit age (1..12) of every natal palace, by palace index, with the birth "
          "year counted as set_flow counts it for this boundary");
    add_chart_readings(m);
}
