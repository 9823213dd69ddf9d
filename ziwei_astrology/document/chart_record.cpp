#include "document/chart_record.hpp"

#include <charconv>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>
#include <variant>

#include "document/document_json.hpp"
#include "flow/chart_readings.hpp"
#include "flow/palace_periods.hpp"
#include "flow/stack.hpp"

namespace veskor::ziwei::document {
namespace {

template <class Int>
void append_int(Int value, std::string* out) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out->append(buffer, result.ptr);
}

// Python's format(value, "0{width}d"): the sign counts towards the width.
void append_padded(std::int64_t value, int width, std::string* out) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string_view digits(buffer, static_cast<std::size_t>(result.ptr - buffer));
    if (value < 0) {
        out->push_back('-');
        digits.remove_prefix(1);
        --width;
    }
    for (int i = static_cast<int>(digits.size()); i < width; ++i) out->push_back('0');
    out->append(digits);
}

// "YYYY-MM-DD HH:MM:SS", as the package formats a civil time.
void append_civil(const std::array<std::int32_t, 6>& c, std::string* out) {
    static constexpr char kBefore[] = {'-', '-', ' ', ':', ':'};  // month .. second
    append_padded(c[0], 4, out);
    for (std::size_t i = 1; i < 6; ++i) {
        out->push_back(kBefore[i - 1]);
        append_padded(c[i], 2, out);
    }
}

// Compact JSON (no spaces after "," and ":"), as json.dumps(separators=(",", ":")) writes it.
bool append_compact(const JsonValue& value, std::string* out) {
    struct Writer {
        std::string* out;
        bool operator()(std::nullptr_t) const {
            out->append("null");
            return true;
        }
        bool operator()(bool v) const {
            out->append(v ? "true" : "false");
            return true;
        }
        bool operator()(std::int64_t v) const {
            append_int(v, out);
            return true;
        }
        bool operator()(double v) const { return append_python_float(v, out); }
        bool operator()(const std::string& v) const {
            append_json_string(v, out);
            return true;
        }
        bool operator()(const JsonArray& items) const {
            out->push_back('[');
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (i != 0) out->push_back(',');
                if (!std::visit(*this, items[i].data)) return false;
            }
            out->push_back(']');
            return true;
        }
        bool operator()(const JsonObject& members) const {
            out->push_back('{');
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i != 0) out->push_back(',');
                append_json_string(members[i].first, out);
                out->push_back(':');
                if (!std::visit(*this, members[i].second.data)) return false;
            }
            out->push_back('}');
            return true;
        }
    };
    return std::visit(Writer{out}, value.data);
}

// Ids of a list of stars sorted by branch, each branch in id order: a counting sort of the
// stars that stand somewhere (kNoBranch stands nowhere). starts[b] .. starts[b + 1] is branch
// b's run in *out.
void by_branch(const std::vector<std::uint8_t>& branches, std::vector<StarId>* out,
               std::array<std::uint32_t, kBranchCount + 1>* starts) {
    std::array<std::uint32_t, kBranchCount + 1> at{};
    for (const std::uint8_t b : branches)
        if (b < kBranchCount) ++at[b + 1];
    for (std::size_t b = 0; b < kBranchCount; ++b) at[b + 1] += at[b];
    *starts = at;
    out->resize(at[kBranchCount]);
    for (std::size_t star = 0; star < branches.size(); ++star)
        if (branches[star] < kBranchCount) (*out)[at[branches[star]]++] = static_cast<StarId>(star);
}

// Throws nothing but std::bad_alloc; every other failure is a status.
Status build(const ZiweiChart& chart, ChartRecord& r) {
    const NatalChartRecord& natal = chart.natal;
    const ZiweiAnchors& anchors = natal.anchors;
    if (natal.gender > 1 || anchors.bureau > 4 || natal.body_branch >= kBranchCount)
        return kInvalidArgument;
    std::vector<std::uint8_t> branches;
    if (Status s = star_branch_table(natal, &branches); s != kOk) return s;
    std::array<std::uint8_t, kBranchCount> palace_of{};
    for (std::size_t k = 0; k < kPalaceCount; ++k) {
        if (anchors.palace_branches[k] >= kBranchCount) return kInvalidArgument;
        palace_of[anchors.palace_branches[k]] = static_cast<std::uint8_t>(k);
    }
    std::vector<StarId> placed;
    std::array<std::uint32_t, kBranchCount + 1> starts{};
    by_branch(branches, &placed, &starts);

    const std::int32_t boundary = chart.flow ? chart.flow->boundary : 1;
    ZiweiPalacePeriods periods;
    if (Status s = compute_palace_periods(natal, boundary, &periods); s != kOk) return s;

    r.gender = natal.gender;
    r.bureau = anchors.bureau;
    r.life_branch = anchors.palace_branches[0];
    r.body_branch = natal.body_branch;
    r.stars.clear();
    r.stars.reserve(placed.size());
    for (std::size_t k = 0; k < kPalaceCount; ++k) {
        RecordPalace& palace = r.palaces[k];
        palace.branch = anchors.palace_branches[k];
        palace.stem = natal.palace_stems[palace.branch];
        if (palace.stem > 9) return kInvalidArgument;
        palace.first_star = static_cast<std::uint32_t>(r.stars.size());
        palace.star_count = starts[palace.branch + 1] - starts[palace.branch];
        for (std::uint32_t i = starts[palace.branch]; i < starts[palace.branch + 1]; ++i) {
            RecordStar star;
            star.id = placed[i];
            if (Status s = brightness_at(chart.state->tables, star.id, palace.branch,
                                         &star.brightness);
                s != kOk)
                return s;
            star.marks = star.id < natal.transform_marks.size() ? natal.transform_marks[star.id]
                                                                : std::uint16_t{0};
            r.stars.push_back(star);
        }
        const ZiweiDecadeFlow& d = periods.decades[k];
        palace.start_age = d.start_age;
        palace.end_age = d.end_age;
        palace.start_year = d.start_year;
        palace.end_year = d.end_year;
    }

    r.layers.clear();
    r.layer_stars.clear();
    std::vector<std::uint8_t> layer_branches;
    std::vector<StarId> layer_placed;
    for (const ZiweiFlowLayer& layer : chart.layers) {
        if (layer.level > kMaxFlowLevel || layer.life_palace >= kBranchCount ||
            layer.coordinate_stem > 9)
            return kInvalidArgument;
        if (Status s = flow_star_branch_table(layer, &layer_branches); s != kOk) return s;
        RecordLayer entry;
        entry.level = layer.level;
        entry.life_branch = layer.life_palace;
        entry.palace = palace_of[layer.life_palace];
        entry.stem = layer.coordinate_stem;
        entry.transforms = layer.transforms;
        if (Status s = layer_palace_order(layer.life_palace, &entry.palaces); s != kOk) return s;
        by_branch(layer_branches, &layer_placed, &entry.branch_starts);
        const auto base = static_cast<std::uint32_t>(r.layer_stars.size());
        for (std::uint32_t& start : entry.branch_starts) start += base;
        r.layer_stars.insert(r.layer_stars.end(), layer_placed.begin(), layer_placed.end());
        r.layers.push_back(entry);
    }
    return kOk;
}

}  // namespace

RecordMoment record_moment(const calendar::MomentFacts& f) {
    const calendar::CivilTime& c = f.chart_time;
    return {{c.year, c.month, c.day, c.hour, c.minute, c.second}, f.julian_day, f.julian_fraction};
}

RecordFacts record_facts(const calendar::MomentFacts& f) {
    RecordFacts out;
    out.solar_pillars = f.solar_pillars;
    out.lunar_year = f.lunar_year;
    out.lunar_month = f.lunar_month;
    out.lunar_day = f.lunar_day;
    out.lunar_is_leap = f.lunar_is_leap;
    std::string& j = out.json;
    j.reserve(200);
    j.append("{\"solar_pillars\":[");
    for (std::size_t i = 0; i < f.solar_pillars.size(); ++i) {
        if (i != 0) j.push_back(',');
        append_int(f.solar_pillars[i], &j);
    }
    j.append("],\"lunar_year\":");
    append_int(f.lunar_year, &j);
    j.append(",\"lunar_month\":");
    append_int(f.lunar_month, &j);
    j.append(",\"lunar_day\":");
    append_int(f.lunar_day, &j);
    j.append(f.lunar_is_leap ? ",\"lunar_is_leap\":true" : ",\"lunar_is_leap\":false");
    j.append(",\"lunar_month_name\":");
    append_int(f.lunar_month_name, &j);
    j.append(",\"solar_day_from_previous_jie\":");
    append_int(f.solar_day_from_previous_jie, &j);
    j.append(",\"lunar_month_sequence\":");
    append_int(f.lunar_month_sequence, &j);
    j.push_back('}');
    return out;
}

Status build_chart_record(const ZiweiChart& chart, const RecordMoment& birth,
                          const RecordFacts& facts, const std::optional<RecordMoment>& target,
                          ChartRecord* out) noexcept {
    if (!chart.state || target.has_value() == chart.layers.empty()) return kInvalidArgument;
    try {
        ChartRecord record;
        if (Status s = build(chart, record); s != kOk) return s;
        record.birth = birth;
        record.facts = facts;
        record.target = target;
        *out = std::move(record);
        return kOk;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

ChartRecord cast_chart_record(std::shared_ptr<const ZiweiContextState> state,
                              const InstantCastRequest& request) {
    const InstantCast cast = cast_instant(std::move(state), request);
    std::optional<RecordMoment> target;
    if (cast.target) target = record_moment(*cast.target);
    ChartRecord record;
    const Status status = build_chart_record(cast.chart, record_moment(cast.birth),
                                             record_facts(cast.birth), target, &record);
    if (status == kOutOfMemory) throw std::bad_alloc();
    if (status != kOk)
        throw std::invalid_argument("chart record: " + std::string(status_message(status)));
    return record;
}

// ---- The words ---------------------------------------------------------------------------

Status append_record_words(const DocumentWords& words, std::size_t natal_star_count,
                           std::string_view profile_json, std::string* out) noexcept {
    if (natal_star_count > words.stars.size()) return kInvalidArgument;
    try {
        const DocumentVocabulary& v = words.vocabulary;
        // A name shown twice among the natal stars, or twice among the others, names its ring.
        std::vector<std::uint32_t> natal_groups, flow_groups;
        for (std::size_t id = 0; id < words.stars.size(); ++id)
            (id < natal_star_count ? natal_groups : flow_groups)
                .push_back(words.stars[id].name_group);
        std::vector<std::uint8_t> natal_shared, flow_shared;
        if (Status s = shared_name_flags(natal_groups, &natal_shared); s != kOk) return s;
        if (Status s = shared_name_flags(flow_groups, &flow_shared); s != kOk) return s;

        std::string text = "{\"schema\":";
        append_json_string(kSummarySchema, &text);
        text.append(",\"profile\":");
        text.append(profile_json);
        text.append(",\"lang\":");
        append_json_string(v.lang, &text);
        text.append(",\"display\":{");
        for (std::size_t i = 0; i < words.display.size(); ++i) {
            if (i != 0) text.push_back(',');
            append_json_string(words.display[i].first, &text);
            text.push_back(':');
            append_json_string(words.display[i].second, &text);
        }
        text.append("},\"stars\":[");
        for (std::size_t id = 0; id < words.stars.size(); ++id) {
            const StarWords& star = words.stars[id];
            const StarVocabulary& s = star.words;
            const bool natal = id < natal_star_count;
            const bool ring = natal ? natal_shared[id] != 0
                                    : flow_shared[id - natal_star_count] != 0;
            if (id != 0) text.push_back(',');
            text.append("{\"id\":");
            append_int(id, &text);
            text.append(",\"key\":");
            append_json_string(s.key, &text);
            text.append(",\"name\":");
            append_json_string(s.name, &text);
            text.append(",\"category\":");
            append_int(s.category, &text);
            text.append(",\"cycle\":");
            if (s.cycle)
                append_json_string(*s.cycle, &text);
            else
                text.append("null");
            text.append(",\"label\":");
            append_json_string(ring ? star.ring_label : s.name, &text);
            if (natal) {
                text.append(star.shown ? ",\"shown\":true}" : ",\"shown\":false}");
            } else {
                text.append(",\"layer\":");
                if (!append_compact(s.layer, &text)) return kInvalidArgument;
                text.push_back('}');
            }
        }
        text.append("],\"palaces\":[");
        for (std::size_t k = 0; k < kPalaceCount; ++k) {
            if (k != 0) text.push_back(',');
            text.append("{\"index\":");
            append_int(k, &text);
            text.append(",\"key\":");
            append_json_string(v.palaces[k].key, &text);
            text.append(",\"name\":");
            append_json_string(v.palaces[k].name, &text);
            text.append(",\"name_en\":");
            append_json_string(v.palaces[k].name_en, &text);
            text.push_back('}');
        }
        text.append("],\"brightness\":{");
        for (std::size_t level = 0; level < kBrightnessCount; ++level) {
            if (level != 0) text.push_back(',');
            text.push_back('"');
            append_int(level, &text);
            text.append("\":");
            append_json_string(v.brightness[level], &text);
        }
        text.append("},\"marks\":{");
        for (int mark = 0; mark < kMarkCount; ++mark) {
            if (mark != 0) text.push_back(',');
            text.push_back('"');
            append_int(mark, &text);
            text.append("\":{\"kind\":");
            append_json_string(v.transform_kinds[mark % kTransformCount], &text);
            text.append(",\"source\":");
            append_json_string(v.transform_sources[mark / kTransformCount], &text);
            text.push_back('}');
        }
        text.append("},\"layers\":{");
        for (std::size_t level = 0; level < kLevelCount; ++level) {
            if (level != 0) text.push_back(',');
            text.push_back('"');
            append_int(level, &text);
            text.append("\":{\"level_name\":");
            append_json_string(v.flow_levels[level].level_name, &text);
            text.append(",\"name\":");
            append_json_string(v.flow_levels[level].name, &text);
            text.push_back('}');
        }
        text.append("}}");
        out->append(text);
        return kOk;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

// ---- The summary line --------------------------------------------------------------------

namespace {

bool append_moment(const RecordMoment& m, std::string* out) {
    out->append("{\"civil_time\":\"");
    append_civil(m.civil_time, out);
    out->append("\",\"instant\":[");
    append_int(m.day, out);
    out->push_back(',');
    if (!append_python_float(m.fraction, out)) return false;
    out->push_back(']');
    return true;
}

template <class Range>
void append_ints(const Range& values, std::string* out) {
    out->push_back('[');
    bool first = true;
    for (const auto value : values) {
        if (!first) out->push_back(',');
        first = false;
        append_int(value, out);
    }
    out->push_back(']');
}

}  // namespace

Status append_summary_record(const ChartRecord& r, std::string_view row_json,
                             std::string* out) {
    const std::size_t mark = out->size();
    auto refuse = [&] {
        out->resize(mark);
        return kInvalidArgument;
    };
    out->append("{\"row\":");
    out->append(row_json);
    out->append(",\"birth\":");
    if (!append_moment(r.birth, out)) return refuse();
    out->append(",\"facts\":");
    out->append(r.facts.json);
    out->append("},\"gender\":");
    append_int(r.gender, out);
    out->append(",\"bureau\":");
    append_int(r.bureau, out);
    out->append(",\"life_branch\":");
    append_int(r.life_branch, out);
    out->append(",\"body_branch\":");
    append_int(r.body_branch, out);
    out->append(",\"palaces\":[");
    for (std::size_t k = 0; k < kPalaceCount; ++k) {
        const RecordPalace& p = r.palaces[k];
        if (k != 0) out->push_back(',');
        out->append("{\"branch\":");
        append_int(p.branch, out);
        out->append(",\"stem\":");
        append_int(p.stem, out);
        out->append(",\"stars\":[");
        for (std::uint32_t i = 0; i < p.star_count; ++i) {
            const RecordStar& star = r.stars[p.first_star + i];
            if (i != 0) out->push_back(',');
            out->push_back('[');
            append_int(star.id, out);
            out->push_back(',');
            append_int(star.brightness, out);
            out->append(",[");
            bool first = true;
            for (int m = 0; m < kMarkCount; ++m)
                if (((star.marks >> m) & 1U) != 0) {
                    if (!first) out->push_back(',');
                    first = false;
                    append_int(m, out);
                }
            out->append("]]");
        }
        out->append("]}");
    }
    out->append("],\"decades\":[");
    for (std::size_t k = 0; k < kPalaceCount; ++k) {
        const RecordPalace& p = r.palaces[k];
        if (k != 0) out->push_back(',');
        append_ints(std::array<std::int32_t, 4>{p.start_age, p.end_age, p.start_year, p.end_year},
                    out);
    }
    out->append("],\"flow\":");
    if (!r.target) {
        out->append("null}");
        return kOk;
    }
    out->append("{\"target\":");
    if (!append_moment(*r.target, out)) return refuse();
    out->append("},\"layers\":[");
    for (std::size_t i = 0; i < r.layers.size(); ++i) {
        const RecordLayer& layer = r.layers[i];
        if (i != 0) out->push_back(',');
        out->append("{\"level\":");
        append_int(layer.level, out);
        out->append(",\"palace\":");
        append_int(layer.palace, out);
        out->append(",\"life_branch\":");
        append_int(layer.life_branch, out);
        out->append(",\"stem\":");
        append_int(layer.stem, out);
        out->append(",\"transforms\":[");
        for (std::size_t kind = 0; kind < kTransformCount; ++kind) {
            if (kind != 0) out->push_back(',');
            if (layer.transforms[kind] == kNoStar)
                out->append("null");
            else
                append_int(layer.transforms[kind], out);
        }
        out->append("],\"palaces\":");
        append_ints(layer.palaces, out);
        out->append(",\"stars\":[");
        for (std::size_t b = 0; b < kBranchCount; ++b) {
            if (b != 0) out->push_back(',');
            out->push_back('[');
            for (std::uint32_t s = layer.branch_starts[b]; s < layer.branch_starts[b + 1]; ++s) {
                if (s != layer.branch_starts[b]) out->push_back(',');
                append_int(r.layer_stars[s], out);
            }
            out->push_back(']');
        }
        out->append("]}");
    }
    out->append("]}}");
    return kOk;
}

// ---- Columns -----------------------------------------------------------------------------

namespace {

enum Col : std::size_t {
    kBirthCivil, kBirthDay, kBirthFraction, kSolarPillars, kLunarYear, kLunarMonth, kLunarDay,
    kLunarIsLeap, kGender, kBureau, kLifeBranch, kBodyBranch, kPalaceBranches, kPalaceStems,
    kPalaceStars,  // then stars_KEY, brightness_KEY for each palace
    kTransformStars = kPalaceStars + 2 * kPalaceCount, kTransformMarks, kDecadeStartAges,
    kDecadeEndAges, kDecadeStartYears, kDecadeEndYears, kTargetCivil, kTargetDay,
    kTargetFraction, kFlowPalaces, kFlowLifeBranches, kFlowStems, kColumnCount,
};

void set_bit(std::vector<std::uint8_t>& bits, std::size_t index, bool value) {
    if (bits.size() <= index / 8) bits.resize(index / 8 + 1, 0);
    if (value) bits[index / 8] |= static_cast<std::uint8_t>(1U << (index % 8));
}

// Ends one entry of a column: its validity, then its offset for strings and lists.
void close(Column& c, bool valid) {
    if (!valid && c.validity.empty())
        for (std::size_t i = 0; i < c.length; ++i) set_bit(c.validity, i, true);
    if (!c.validity.empty() || !valid) set_bit(c.validity, c.length, valid);
    if (!valid) ++c.null_count;
    if (c.is_list) c.offsets.push_back(static_cast<std::int32_t>(c.items));
    if (c.type == ColumnType::kString) c.offsets.push_back(static_cast<std::int32_t>(c.values.size()));
    ++c.length;
}

template <class T>
void push(Column& c, T value) {
    const std::size_t at = c.values.size();
    c.values.resize(at + sizeof(T));
    std::memcpy(c.values.data() + at, &value, sizeof(T));  // little-endian hosts, as Arrow
    ++c.items;
}

template <class T>
void value(Column& c, T v, bool valid = true) {
    push(c, v);
    close(c, valid);
}

void text(Column& c, std::string_view v, bool valid = true) {
    c.values.insert(c.values.end(), v.begin(), v.end());
    close(c, valid);
}

void flag(Column& c, bool v) {
    set_bit(c.values, c.items++, v);
    close(c, true);
}

}  // namespace

RecordColumns::RecordColumns(const DocumentWords& words) : columns_(kColumnCount) {
    auto def = [&](std::size_t at, std::string name, ColumnType type, bool list = false) {
        Column& c = columns_[at];
        c.name = std::move(name);
        c.type = type;
        c.is_list = list;
        if (list || type == ColumnType::kString) c.offsets.push_back(0);
    };
    using T = ColumnType;
    def(kBirthCivil, "birth_civil_time", T::kString);
    def(kBirthDay, "birth_day", T::kInt64);
    def(kBirthFraction, "birth_fraction", T::kFloat64);
    def(kSolarPillars, "solar_pillars", T::kUInt8, true);
    def(kLunarYear, "lunar_year", T::kInt32);
    def(kLunarMonth, "lunar_month", T::kInt8);
    def(kLunarDay, "lunar_day", T::kInt8);
    def(kLunarIsLeap, "lunar_is_leap", T::kBool);
    def(kGender, "gender", T::kInt8);
    def(kBureau, "bureau", T::kInt8);
    def(kLifeBranch, "life_branch", T::kInt8);
    def(kBodyBranch, "body_branch", T::kInt8);
    def(kPalaceBranches, "palace_branches", T::kInt8, true);
    def(kPalaceStems, "palace_stems", T::kInt8, true);
    for (std::size_t k = 0; k < kPalaceCount; ++k) {
        const std::string& key = words.vocabulary.palaces[k].key;
        def(kPalaceStars + 2 * k, "stars_" + key, T::kUInt16, true);
        def(kPalaceStars + 2 * k + 1, "brightness_" + key, T::kInt8, true);
    }
    def(kTransformStars, "transform_stars", T::kUInt16, true);
    def(kTransformMarks, "transform_marks", T::kInt8, true);
    def(kDecadeStartAges, "decade_start_ages", T::kInt16, true);
    def(kDecadeEndAges, "decade_end_ages", T::kInt16, true);
    def(kDecadeStartYears, "decade_start_years", T::kInt32, true);
    def(kDecadeEndYears, "decade_end_years", T::kInt32, true);
    def(kTargetCivil, "target_civil_time", T::kString);
    def(kTargetDay, "target_day", T::kInt64);
    def(kTargetFraction, "target_fraction", T::kFloat64);
    def(kFlowPalaces, "flow_palaces", T::kInt8, true);
    def(kFlowLifeBranches, "flow_life_branches", T::kInt8, true);
    def(kFlowStems, "flow_stems", T::kInt8, true);
}

Status RecordColumns::append(const ChartRecord& record) noexcept {
    try {
        append_record(record);
        ++size_;
        return kOk;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

void RecordColumns::append_record(const ChartRecord& r) {
    std::vector<Column>& c = columns_;
    std::string civil;
    append_civil(r.birth.civil_time, &civil);
    text(c[kBirthCivil], civil);
    value(c[kBirthDay], r.birth.day);
    value(c[kBirthFraction], r.birth.fraction);
    for (const std::uint8_t pillar : r.facts.solar_pillars) push(c[kSolarPillars], pillar);
    close(c[kSolarPillars], true);
    value(c[kLunarYear], r.facts.lunar_year);
    value(c[kLunarMonth], static_cast<std::int8_t>(r.facts.lunar_month));
    value(c[kLunarDay], static_cast<std::int8_t>(r.facts.lunar_day));
    flag(c[kLunarIsLeap], r.facts.lunar_is_leap);
    value(c[kGender], static_cast<std::int8_t>(r.gender));
    value(c[kBureau], static_cast<std::int8_t>(r.bureau));
    value(c[kLifeBranch], static_cast<std::int8_t>(r.life_branch));
    value(c[kBodyBranch], static_cast<std::int8_t>(r.body_branch));
    for (std::size_t k = 0; k < kPalaceCount; ++k) {
        const RecordPalace& p = r.palaces[k];
        push(c[kPalaceBranches], static_cast<std::int8_t>(p.branch));
        push(c[kPalaceStems], static_cast<std::int8_t>(p.stem));
        Column& stars = c[kPalaceStars + 2 * k];
        Column& brightness = c[kPalaceStars + 2 * k + 1];
        for (std::uint32_t i = 0; i < p.star_count; ++i) {
            const RecordStar& star = r.stars[p.first_star + i];
            push(stars, star.id);
            push(brightness, star.brightness);
            for (int m = 0; m < kMarkCount; ++m)
                if (((star.marks >> m) & 1U) != 0) {
                    push(c[kTransformStars], star.id);
                    push(c[kTransformMarks], static_cast<std::int8_t>(m));
                }
        }
        close(stars, true);
        close(brightness, true);
        push(c[kDecadeStartAges], static_cast<std::int16_t>(p.start_age));
        push(c[kDecadeEndAges], static_cast<std::int16_t>(p.end_age));
        push(c[kDecadeStartYears], p.start_year);
        push(c[kDecadeEndYears], p.end_year);
    }
    for (const Col list : {kPalaceBranches, kPalaceStems, kTransformStars, kTransformMarks,
                           kDecadeStartAges, kDecadeEndAges, kDecadeStartYears, kDecadeEndYears})
        close(c[list], true);
    const bool flows = r.target.has_value();
    civil.clear();
    if (flows) append_civil(r.target->civil_time, &civil);
    text(c[kTargetCivil], civil, flows);
    value(c[kTargetDay], flows ? r.target->day : std::int64_t{0}, flows);
    value(c[kTargetFraction], flows ? r.target->fraction : 0.0, flows);
    for (const RecordLayer& layer : r.layers) {
        push(c[kFlowPalaces], static_cast<std::int8_t>(layer.palace));
        push(c[kFlowLifeBranches], static_cast<std::int8_t>(layer.life_branch));
        push(c[kFlowStems], static_cast<std::int8_t>(layer.stem));
    }
    for (const Col list : {kFlowPalaces, kFlowLifeBranches, kFlowStems}) close(c[list], flows);
}

}  // namespace veskor::ziwei::document
