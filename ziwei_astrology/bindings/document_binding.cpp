// DocumentBuilder: the whole chart document (schema in python/ziwei/README.md) built in one call
// per chart. The words of a document (star names and labels in the display language, palace,
// brightness, transform and flow level names, the display choices) are the package's, handed
// over once per profile, language and display choice; every value comes from the engine's
// Python-free functions. Each dict starts as a copy of a template that already holds its fixed
// entries, so a chart costs one copy and a few stores per dict. Nothing mutable is shared
// between two documents: a reader may change one freely.
#include "bindings/document_binding.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "catalog/constants.hpp"
#include "engine/natal.hpp"
#include "flow/chart.hpp"
#include "flow/chart_readings.hpp"
#include "flow/palace_periods.hpp"
#include "flow/stack.hpp"
#include "status/status.hpp"

namespace veskor::ziwei::bindings {
namespace {

constexpr std::size_t kPairCount = 120;
constexpr std::size_t kLevelCount = kMaxFlowLevel + 1;
constexpr std::size_t kBureauCount = 5;
constexpr std::size_t kBrightnessCount = 7;
constexpr std::size_t kSourceCount = 3;

py::object own(PyObject* object) {
    if (object == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(object);
}

py::object interned(const char* text) { return own(PyUnicode_InternFromString(text)); }

PyObject* int_value(long value) {
    PyObject* out = PyLong_FromLong(value);
    if (out == nullptr) throw py::error_already_set();
    return out;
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

void put_int(PyObject* dict, const py::object& key, long value) {
    put(dict, key, int_value(value));
}

PyObject* new_none() { return Py_NewRef(Py_None); }

py::object copy(const py::object& dict) { return own(PyDict_Copy(dict.ptr())); }

py::object new_list(std::size_t size) { return own(PyList_New(static_cast<Py_ssize_t>(size))); }

py::object item(const py::handle& sequence, std::size_t index) {
    return own(PySequence_GetItem(sequence.ptr(), static_cast<Py_ssize_t>(index)));
}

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

class DocumentBuilder {
  public:
    // labels (every word in the display language):
    //   "stars": by star id, (key, name, category, category name, ring or None, name with its
    //            ring or None, name group, shown, layer or None); stars whose names are equal
    //            share a name group;
    //   "brightness": 7 names of levels 0..6; "transform_kinds": 4 (lu, quan, ke, ji);
    //   "transform_sources": 3 (birth year, own palace stem, opposite palace stem);
    //   "palaces": 12 (key, name, English name); "pairs": 120 (pinyin, Chinese) of the
    //   stem-branch pairs at stem * 12 + branch; "flow_levels": 5 (level name, name);
    //   "genders": 2 names; "bureaus": 5 (element, number, name);
    //   "schema", "lang" and "display" (the display choice of every group).
    explicit DocumentBuilder(const py::dict& labels) {
        const py::sequence stars = sequence_of(labels, "stars", 0, 9);
        const py::sequence brightness = sequence_of(labels, "brightness", kBrightnessCount, 0);
        const py::sequence kinds = sequence_of(labels, "transform_kinds", kTransformCount, 0);
        const py::sequence sources = sequence_of(labels, "transform_sources", kSourceCount, 0);
        const py::sequence palaces = sequence_of(labels, "palaces", kPalaceCount, 3);
        const py::sequence pairs = sequence_of(labels, "pairs", kPairCount, 2);
        const py::sequence levels = sequence_of(labels, "flow_levels", kLevelCount, 2);
        const py::sequence genders = sequence_of(labels, "genders", 2, 0);
        const py::sequence bureaus = sequence_of(labels, "bureaus", kBureauCount, 3);
        schema_ = labels["schema"];
        lang_ = labels["lang"];
        display_ = labels["display"];
        if (!PyDict_Check(display_.ptr()))
            throw py::type_error("DocumentBuilder: labels[\"display\"] must be a dict");

        for (std::size_t i = 0; i < kBrightnessCount; ++i) brightness_[i] = item(brightness, i);
        for (std::size_t i = 0; i < kTransformCount; ++i) kinds_[i] = item(kinds, i);
        for (std::size_t i = 0; i < 2; ++i) genders_[i] = item(genders, i);

        for (std::size_t id = 0; id < stars.size(); ++id) {
            const py::object row = item(stars, id);
            const py::object star_id = own(PyLong_FromSize_t(id));
            const py::object key = item(row, 0), name = item(row, 1), category = item(row, 2),
                             category_name = item(row, 3), cycle = item(row, 4),
                             ring_label = item(row, 5), shown = item(row, 7),
                             layer = item(row, 8);
            const long group = PyLong_AsLong(item(row, 6).ptr());
            if (group < 0 || group >= static_cast<long>(stars.size())) {
                if (PyErr_Occurred()) throw py::error_already_set();
                throw py::value_error("DocumentBuilder: a star's name group must be from 0 "
                                      "through the star count - 1");
            }
            name_groups_.push_back(static_cast<std::uint32_t>(group));
            ring_labels_.push_back(ring_label.is_none() ? name : ring_label);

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
            put(natal.ptr(), k_shown_, own(PyBool_FromLong(PyObject_IsTrue(shown.ptr()) == 1)));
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
            put(entry.ptr(), k_source_, item(sources, mark / kTransformCount));
            marks_[mark] = entry;
        }
        for (std::size_t pair = 0; pair < kPairCount; ++pair) {
            const py::object row = item(pairs, pair);
            pinyin_[pair] = item(row, 0);
            zh_[pair] = item(row, 1);
            py::object pillar = own(PyDict_New());
            put_int(pillar.ptr(), k_stem_, static_cast<long>(pair / kBranchCount));
            put_int(pillar.ptr(), k_branch_, static_cast<long>(pair % kBranchCount));
            put(pillar.ptr(), k_ganzhi_, pinyin_[pair]);
            put(pillar.ptr(), k_ganzhi_zh_, zh_[pair]);
            pillars_[pair] = pillar;
        }
        for (std::size_t b = 0; b < kBureauCount; ++b) {
            const py::object row = item(bureaus, b);
            py::object bureau = own(PyDict_New());
            put_int(bureau.ptr(), k_index_, static_cast<long>(b));
            put(bureau.ptr(), k_element_, item(row, 0));
            put(bureau.ptr(), k_number_, item(row, 1));
            put(bureau.ptr(), k_name_, item(row, 2));
            bureaus_[b] = bureau;
        }
        for (std::size_t k = 0; k < kPalaceCount; ++k) {
            const py::object row = item(palaces, k);
            py::object palace = own(PyDict_New());
            put_int(palace.ptr(), k_index_, static_cast<long>(k));
            put(palace.ptr(), k_key_, item(row, 0));
            put(palace.ptr(), k_name_, item(row, 1));
            put(palace.ptr(), k_name_en_, item(row, 2));
            for (const py::object* key :
                 {&k_branch_, &k_stem_, &k_ganzhi_, &k_ganzhi_zh_, &k_is_body_, &k_decade_,
                  &k_small_limit_ages_, &k_stars_, &k_three_sides_, &k_flying_transforms_})
                put(palace.ptr(), *key, new_none());
            palaces_[k] = palace;
        }
        for (std::size_t level = 0; level < kLevelCount; ++level) {
            const py::object row = item(levels, level);
            py::object layer = own(PyDict_New());
            put_int(layer.ptr(), k_level_, static_cast<long>(level));
            put(layer.ptr(), k_level_name_, item(row, 0));
            put(layer.ptr(), k_name_, item(row, 1));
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
        put(document_.ptr(), k_schema_, schema_);
        put(document_.ptr(), k_lang_, lang_);
        layer_placed_.resize(layer_stars_.size() * kBranchCount);
        moment_ = keyed({&k_label_, &k_civil_time_, &k_instant_, &k_facts_, &k_options_});
        moment_with_gender_ = keyed(
            {&k_label_, &k_civil_time_, &k_instant_, &k_gender_, &k_facts_, &k_options_});
        instant_ = keyed({&k_day_, &k_fraction_});
    }

    // The document of a chart: `profile` as it stands in it, `birth` the birth moment (or its
    // JSON form); `boundary` how the flows count years (1 lunar, 0 solar-term, as set_flow
    // took it); `rounds` how many small-limit ages each palace lists; `flow` None, or for a
    // chart with flows (target moment or its JSON form, set_flow's result, target day pillar
    // as stem * 16 + branch); the document holds a copy of the result.
    py::object document(const ZiweiChart& chart, const py::object& profile,
                        const py::object& birth, std::int32_t boundary, std::int32_t rounds,
                        const py::object& flow) const {
        const NatalChartRecord& natal = chart.natal;
        std::vector<std::uint8_t> branches;
        check_status(star_branch_table(natal, &branches), "DocumentBuilder.document");
        // The brightness of a star on a branch comes from the tables the chart was cast with.
        if (placed_state_ != chart.state) {
            placed_.assign(natal_.size() * kBranchCount, py::object());
            placed_state_ = chart.state;
        }
        if (branches.size() > natal_.size())
            throw py::value_error("DocumentBuilder: the chart has more stars than the labels");
        std::array<long, kBranchCount> palace_of{};
        for (std::size_t k = 0; k < kPalaceCount; ++k)
            palace_of[natal.anchors.palace_branches[k] % kBranchCount] = static_cast<long>(k);

        // Natal stars in id order, then the stars the natal chart does not place; a name
        // shown twice in one list shows its ring.
        std::vector<std::uint32_t> placed_groups, unplaced_groups;
        std::array<Py_ssize_t, kBranchCount> counts{};
        for (std::size_t star = 0; star < branches.size(); ++star) {
            if (branches[star] == kNoBranch) {
                unplaced_groups.push_back(name_groups_[star]);
            } else {
                placed_groups.push_back(name_groups_[star]);
                ++counts[branches[star] % kBranchCount];
            }
        }
        std::vector<std::uint8_t> placed_shared, unplaced_shared;
        check_status(shared_name_flags(placed_groups, &placed_shared), "DocumentBuilder.document");
        check_status(shared_name_flags(unplaced_groups, &unplaced_shared),
                     "DocumentBuilder.document");

        const py::object stars = new_list(placed_groups.size());
        const py::object flow_stars = new_list(unplaced_groups.size());
        std::array<py::object, kBranchCount> palace_stars;
        for (std::size_t b = 0; b < kBranchCount; ++b) palace_stars[b] = new_list(counts[b]);
        std::array<Py_ssize_t, kBranchCount> filled{};
        std::size_t placed = 0, unplaced = 0;
        for (std::size_t star = 0; star < branches.size(); ++star) {
            const std::uint8_t branch = branches[star];
            if (branch == kNoBranch) {
                py::object entry = copy(unplaced_[star]);
                if (unplaced_shared[unplaced] != 0)
                    put(entry.ptr(), k_label_, ring_labels_[star]);
                PyList_SET_ITEM(flow_stars.ptr(), static_cast<Py_ssize_t>(unplaced++),
                                entry.release().ptr());
                continue;
            }
            const std::size_t b = branch % kBranchCount;
            PyList_SET_ITEM(palace_stars[b].ptr(), filled[b]++,
                            own(PyLong_FromSize_t(star)).release().ptr());
            std::int8_t level = -1;
            check_status(brightness_at(chart.state->tables, static_cast<StarId>(star), branch,
                                       &level),
                         "DocumentBuilder.document");
            const std::uint16_t mask =
                star < natal.transform_marks.size() ? natal.transform_marks[star] : 0;
            py::object& placed_template = placed_[star * kBranchCount + b];
            if (!placed_template) {
                placed_template = copy(natal_[star]);
                PyObject* t = placed_template.ptr();
                put_int(t, k_branch_, branch);
                put_int(t, k_brightness_, level);
                if (level >= 0 && level < static_cast<int>(kBrightnessCount))
                    put(t, k_brightness_name_, brightness_[static_cast<std::size_t>(level)]);
                put_int(t, k_transform_mask_, 0);
            }
            py::object entry = copy(placed_template);
            PyObject* d = entry.ptr();
            put_int(d, k_palace_, palace_of[b]);
            if (mask != 0) put_int(d, k_transform_mask_, mask);
            put(d, k_transforms_, transform_list(mask));
            if (placed_shared[placed] != 0) put(d, k_label_, ring_labels_[star]);
            PyList_SET_ITEM(stars.ptr(), static_cast<Py_ssize_t>(placed++), entry.release().ptr());
        }

        ZiweiPalacePeriods periods;
        check_status(compute_palace_periods(natal, boundary, &periods), "DocumentBuilder.document");
        ZiweiChartReadings readings;
        check_status(compute_chart_readings(natal, chart.state->tables, &readings),
                     "DocumentBuilder.document");
        const std::size_t age_count = rounds > 0 ? static_cast<std::size_t>(rounds) : 0;
        const py::object palaces = new_list(kPalaceCount);
        for (std::size_t k = 0; k < kPalaceCount; ++k) {
            const std::uint8_t branch = natal.anchors.palace_branches[k] % kBranchCount;
            const std::uint8_t stem = natal.palace_stems[branch];
            if (stem > 9) throw py::value_error("DocumentBuilder.document: invalid palace stem");
            const std::size_t pair = stem * kBranchCount + branch;
            const ZiweiDecadeFlow& d = periods.decades[k];
            py::object decade = copy(decade_);
            put_int(decade.ptr(), k_index_, d.index);
            put_int(decade.ptr(), k_start_age_, d.start_age);
            put_int(decade.ptr(), k_end_age_, d.end_age);
            put_int(decade.ptr(), k_start_year_, d.start_year);
            put_int(decade.ptr(), k_end_year_, d.end_year);
            py::object ages = new_list(age_count);
            for (std::size_t r = 0; r < age_count; ++r)
                PyList_SET_ITEM(ages.ptr(), static_cast<Py_ssize_t>(r),
                                int_value(periods.first_small_limit_age[k] + 12 * long(r)));
            const ZiweiPalaceReading& reading = readings.palaces[k];
            py::object sides = new_list(4);
            for (std::size_t i = 0; i < 4; ++i)
                PyList_SET_ITEM(sides.ptr(), static_cast<Py_ssize_t>(i),
                                int_value(reading.three_sides[i]));
            py::object flying = copy(transform_refs_);
            for (std::size_t kind = 0; kind < kTransformCount; ++kind) {
                py::object entry = copy(flying_);
                put(entry.ptr(), k_star_, star_ref(reading.flying_stars[kind]));
                if (reading.flying_palaces[kind] != kNoPalace)
                    put_int(entry.ptr(), k_palace_, reading.flying_palaces[kind]);
                put(flying.ptr(), kinds_[kind], entry);
            }
            py::object palace = copy(palaces_[k]);
            PyObject* p = palace.ptr();
            put_int(p, k_branch_, branch);
            put_int(p, k_stem_, stem);
            put(p, k_ganzhi_, pinyin_[pair]);
            put(p, k_ganzhi_zh_, zh_[pair]);
            put(p, k_is_body_, own(PyBool_FromLong(branch == natal.body_branch)));
            put(p, k_decade_, decade);
            put(p, k_small_limit_ages_, ages);
            put(p, k_stars_, palace_stars[branch]);
            put(p, k_three_sides_, sides);
            put(p, k_flying_transforms_, flying);
            PyList_SET_ITEM(palaces.ptr(), static_cast<Py_ssize_t>(k), palace.release().ptr());
        }

        const ZiweiAnchors& a = natal.anchors;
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
        py::object stems = new_list(kBranchCount);
        for (std::size_t b = 0; b < kBranchCount; ++b)
            PyList_SET_ITEM(stems.ptr(), static_cast<Py_ssize_t>(b),
                            int_value(natal.palace_stems[b]));
        if (natal.gender > 1) throw py::value_error("DocumentBuilder.document: invalid gender");
        if (a.bureau >= kBureauCount)
            throw py::value_error("DocumentBuilder.document: invalid bureau");

        py::object doc = copy(document_);
        PyObject* out = doc.ptr();
        put(out, k_profile_, profile);
        put(out, k_birth_, moment_json(birth));
        put_int(out, k_gender_, natal.gender);
        put(out, k_gender_name_, genders_[natal.gender]);
        put(out, k_anchors_, anchors);
        put(out, k_solar_pillars_, pillar_list(a.solar_pillars));
        put(out, k_lunar_pillars_, pillar_list(a.lunar_pillars));
        put(out, k_bureau_, copy(bureaus_[a.bureau]));
        put_int(out, k_ziwei_branch_, a.ziwei);
        put_int(out, k_tianfu_branch_, a.tianfu);
        put_int(out, k_life_branch_, a.palace_branches[0]);
        put_int(out, k_body_branch_, natal.body_branch);
        put(out, k_life_master_, star_ref(natal.life_master));
        put(out, k_body_master_, star_ref(natal.body_master));
        put(out, k_birth_transforms_, transform_refs(natal.transform_stars));
        put(out, k_palace_stems_, stems);
        put(out, k_palaces_, palaces);
        put(out, k_stars_, stars);
        put(out, k_flow_stars_, flow_stars);
        put_int(out, k_effective_birth_year_, periods.effective_birth_year);
        if (!flow.is_none())
            put(out, k_flow_, flow_part(chart, branches, palace_of, flow));
        put_int(out, k_origin_palace_, readings.origin_palace);
        constexpr auto kYearly = static_cast<std::size_t>(ZiweiFlowLevel::Yearly);
        if (chart.layers.size() > kYearly) {
            std::uint8_t dou_jun = 0;
            check_status(first_month_branch(natal, chart.layers[kYearly].coordinate_branch,
                                            &dou_jun),
                         "DocumentBuilder.document");
            put_int(out, k_dou_jun_, dou_jun);
        }
        put(out, k_display_, copy(display_));
        return doc;
    }

  private:
    // A moment as the document shows it, the way the package's Moment.as_json writes it:
    // label, civil_time, instant, gender (when set), then copies of its facts (lists copied
    // too) and options. A dict is taken as that form already.
    py::object moment_json(const py::object& moment) const {
        if (PyDict_Check(moment.ptr())) return moment;
        const py::object gender = attribute(moment, k_gender_);
        const py::object facts = attribute(moment, k_facts_);
        const py::object options = attribute(moment, k_options_);
        if (!PyDict_Check(facts.ptr()) || !PyDict_Check(options.ptr()))
            throw py::type_error("DocumentBuilder.document: a moment's facts and options must "
                                 "be dicts");
        py::object out = copy(gender.is_none() ? moment_ : moment_with_gender_);
        PyObject* o = out.ptr();
        put(o, k_label_, attribute(moment, k_label_));
        const py::object civil = own(PySequence_Fast(attribute(moment, k_civil_time_).ptr(),
                                                     "a moment's civil_time must be a sequence"));
        py::object civil_time = own(PyDict_New());
        const Py_ssize_t fields = PySequence_Fast_GET_SIZE(civil.ptr());
        for (Py_ssize_t i = 0; i < fields && i < static_cast<Py_ssize_t>(civil_fields_.size());
             ++i)
            put(civil_time.ptr(), civil_fields_[static_cast<std::size_t>(i)],
                py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(civil.ptr(), i)));
        put(o, k_civil_time_, civil_time);
        const py::object instant = attribute(moment, k_instant_);
        py::object instant_json = copy(instant_);
        put(instant_json.ptr(), k_day_, item(instant, 0));
        put(instant_json.ptr(), k_fraction_, item(instant, 1));
        put(o, k_instant_, instant_json);
        if (!gender.is_none()) put(o, k_gender_, gender);
        py::object facts_json = own(PyDict_New());
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t pos = 0;
        while (PyDict_Next(facts.ptr(), &pos, &key, &value))
            put(facts_json.ptr(), py::reinterpret_borrow<py::object>(key),
                PyList_Check(value) ? own(PySequence_List(value))
                                    : py::reinterpret_borrow<py::object>(value));
        put(o, k_facts_, facts_json);
        put(o, k_options_, own(PyDict_Copy(options.ptr())));
        return out;
    }

    static py::object attribute(const py::object& object, const py::object& name) {
        return own(PyObject_GetAttr(object.ptr(), name.ptr()));
    }

    py::object keyed(std::initializer_list<const py::object*> keys) const {
        py::object dict = own(PyDict_New());
        for (const py::object* key : keys) put(dict.ptr(), *key, new_none());
        return dict;
    }

    // A new {"id", "key", "name"} of a star, or None for an id the labels do not hold.
    PyObject* star_ref(StarId star) const {
        if (star >= refs_.size()) return new_none();
        return own(PyDict_Copy(refs_[star].ptr())).release().ptr();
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
        if (stem > 9 || branch > 11)
            throw py::value_error("DocumentBuilder.document: invalid pillar");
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

    // A dict's entry; KeyError naming the key when it has none.
    static py::object entry_of(const py::object& dict, const py::object& key) {
        if (!PyDict_Check(dict.ptr()))
            throw py::type_error("DocumentBuilder.document: the flow result holds no dict "
                                 "where one is expected");
        PyObject* value = PyDict_GetItemWithError(dict.ptr(), key.ptr());
        if (value == nullptr) {
            if (PyErr_Occurred()) throw py::error_already_set();
            throw py::key_error(py::str(key).cast<std::string>());
        }
        return py::reinterpret_borrow<py::object>(value);
    }

    static std::uint8_t branch_arg(const py::object& value, const char* what) {
        const long v = PyLong_AsLong(value.ptr());
        if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (v < 0 || v > 255)
            throw py::value_error(std::string("DocumentBuilder.document: flow ") + what +
                                  " out of range");
        return static_cast<std::uint8_t>(v);
    }

    PyObject* flow_part(const ZiweiChart& chart, const std::vector<std::uint8_t>& natal_branches,
                        const std::array<long, kBranchCount>& palace_of,
                        const py::object& flow) const {
        if (!PyTuple_Check(flow.ptr()) || PyTuple_GET_SIZE(flow.ptr()) != 3)
            throw py::type_error("DocumentBuilder.document: flow must be None or a tuple of 3");
        const py::object target = moment_json(item(flow, 0)), given = item(flow, 1);
        if (!PyDict_Check(given.ptr()))
            throw py::type_error("DocumentBuilder.document: the flow result must be a dict");
        // The document's own copy of the result, its inner dicts copied too.
        py::object result = copy(given);
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t pos = 0;
        while (PyDict_Next(given.ptr(), &pos, &key, &value))
            if (PyDict_Check(value)) put(result.ptr(), py::reinterpret_borrow<py::object>(key),
                                         own(PyDict_Copy(value)));
        const std::uint8_t small_limit =
            branch_arg(entry_of(entry_of(given, k_small_limit_), k_branch_), "small_limit.branch");
        const std::uint8_t decade = branch_arg(entry_of(entry_of(given, k_decade_),
                                                        k_life_palace_), "decade.life_palace");
        const ZiweiPeriodFacts period{
            branch_arg(entry_of(given, k_target_month_building_branch_),
                       "target_month_building_branch"),
            branch_arg(item(flow, 2), "target day pillar"),
            branch_arg(entry_of(given, k_target_hour_index_), "target_hour_index")};
        if (small_limit > 11 || decade > 11)
            throw py::value_error("DocumentBuilder.document: flow branches must be 0..11");

        py::object layers = new_list(chart.layers.size());
        std::vector<std::uint8_t> branches;
        for (std::size_t i = 0; i < chart.layers.size(); ++i) {
            const ZiweiFlowLayer& layer = chart.layers[i];
            check_status(flow_star_branch_table(layer, &branches), "DocumentBuilder.document");
            if (branches.size() > layer_stars_.size())
                throw py::value_error("DocumentBuilder: a layer has more stars than the labels");
            if (layer.level >= kLevelCount || layer.life_palace > 11)
                throw py::value_error("DocumentBuilder.document: invalid flow layer");
            std::array<Py_ssize_t, kBranchCount> counts{};
            std::size_t own_count = 0;
            for (std::size_t star = 0; star < branches.size(); ++star) {
                if (branches[star] == kNoBranch) continue;
                ++counts[branches[star] % kBranchCount];
                if (star >= natal_branches.size() || natal_branches[star] == kNoBranch)
                    ++own_count;
            }
            std::array<py::object, kBranchCount> lists;
            py::object palace_stars = new_list(kBranchCount);
            for (std::size_t b = 0; b < kBranchCount; ++b) {
                lists[b] = new_list(counts[b]);
                PyList_SET_ITEM(palace_stars.ptr(), static_cast<Py_ssize_t>(b),
                                lists[b].inc_ref().ptr());
            }
            std::array<Py_ssize_t, kBranchCount> filled{};
            py::object stars = new_list(own_count);
            Py_ssize_t at = 0;
            for (std::size_t star = 0; star < branches.size(); ++star) {
                const std::uint8_t b = branches[star];
                if (b == kNoBranch) continue;
                PyList_SET_ITEM(lists[b % kBranchCount].ptr(), filled[b % kBranchCount]++,
                                own(PyLong_FromSize_t(star)).release().ptr());
                if (star < natal_branches.size() && natal_branches[star] != kNoBranch) continue;
                py::object& on_branch = layer_placed_[star * kBranchCount + b % kBranchCount];
                if (!on_branch) {
                    on_branch = copy(layer_stars_[star]);
                    put_int(on_branch.ptr(), k_branch_, b);
                }
                PyList_SET_ITEM(stars.ptr(), at++, copy(on_branch).release().ptr());
            }
            std::array<std::uint8_t, kBranchCount> order{};
            check_status(layer_palace_order(layer.life_palace, &order),
                         "DocumentBuilder.document");
            py::object order_list = new_list(kBranchCount);
            for (std::size_t b = 0; b < kBranchCount; ++b)
                PyList_SET_ITEM(order_list.ptr(), static_cast<Py_ssize_t>(b), int_value(order[b]));
            bool has_pillar = false;
            ZiweiPillar period_pillar;
            check_status(flow_period_pillar(layer, period, &has_pillar, &period_pillar),
                         "DocumentBuilder.document");
            if (layer.coordinate_stem > 9 || layer.coordinate_branch > 11)
                throw py::value_error("DocumentBuilder.document: invalid layer coordinate");
            const std::size_t pair = layer.coordinate_stem * kBranchCount + layer.coordinate_branch;

            py::object entry = copy(layers_[layer.level]);
            PyObject* d = entry.ptr();
            put_int(d, k_life_palace_, layer.life_palace);
            put_int(d, k_palace_, palace_of[layer.life_palace]);
            put_int(d, k_coordinate_stem_, layer.coordinate_stem);
            put_int(d, k_coordinate_branch_, layer.coordinate_branch);
            put(d, k_ganzhi_, pinyin_[pair]);
            put(d, k_ganzhi_zh_, zh_[pair]);
            put(d, k_transforms_, transform_refs(layer.transforms));
            put(d, k_stars_, stars);
            put(d, k_palace_stars_, palace_stars);
            if (has_pillar)
                put(d, k_period_pillar_, pillar(period_pillar.stem, period_pillar.branch));
            put(d, k_palaces_, order_list);
            PyList_SET_ITEM(layers.ptr(), static_cast<Py_ssize_t>(i), entry.release().ptr());
        }
        py::object out = copy(flow_);
        put(out.ptr(), k_target_, target);
        put(out.ptr(), k_result_, result);
        put_int(out.ptr(), k_small_limit_palace_, palace_of[small_limit]);
        put_int(out.ptr(), k_decade_palace_, palace_of[decade]);
        put(out.ptr(), k_layers_, layers);
        return out.release().ptr();
    }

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
               k_target_month_building_branch_ = interned("target_month_building_branch"),
               k_target_hour_index_ = interned("target_hour_index"),
               k_civil_time_ = interned("civil_time"), k_instant_ = interned("instant"),
               k_facts_ = interned("facts"), k_options_ = interned("options"),
               k_day_ = interned("day"), k_fraction_ = interned("fraction");
    std::array<py::object, 6> civil_fields_{interned("year"), interned("month"),
                                            interned("day"), interned("hour"),
                                            interned("minute"), interned("second")};

    py::object schema_, lang_, display_;
    std::array<py::object, kBrightnessCount> brightness_;
    std::array<py::object, kTransformCount> kinds_;
    std::array<py::object, 2> genders_;
    std::vector<std::uint32_t> name_groups_;
    std::vector<py::object> ring_labels_, refs_, natal_, unplaced_, layer_stars_;
    std::array<py::object, kMarkCount> marks_;
    std::array<py::object, kPairCount> pinyin_, zh_, pillars_;
    std::array<py::object, kBureauCount> bureaus_;
    std::array<py::object, kPalaceCount> palaces_;
    std::array<py::object, kLevelCount> layers_;
    py::object decade_, flying_, transform_refs_, flow_, document_, moment_,
        moment_with_gender_, instant_;
    // Made on first use, by star * 12 + branch: a natal star's template with its branch and
    // brightness (valid for the tables of placed_state_), a flow star's with its branch.
    mutable std::shared_ptr<const ZiweiContextState> placed_state_;
    mutable std::vector<py::object> placed_;
    mutable std::vector<py::object> layer_placed_;
};

}  // namespace

void add_document_builder(py::module_& m) {
    py::class_<DocumentBuilder>(m, "DocumentBuilder",
                                "The chart document of one profile, language and display "
                                "choice, built per chart in one call")
        .def(py::init<const py::dict&>(), py::arg("labels"))
        .def("document", &DocumentBuilder::document, py::arg("chart"), py::arg("profile"),
             py::arg("birth"), py::arg("boundary"), py::arg("rounds"),
             py::arg("flow") = py::none(),
             "The whole document of a chart (with its flows when `flow` is given)");
}

}  // namespace veskor::ziwei::bindings
