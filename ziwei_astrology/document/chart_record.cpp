/*
 * Flattens a cast ZiweiChart into a ChartRecord and writes records out in three forms: a compact
 * JSON summary line per record, a JSON words header naming the stars, palaces, brightness levels,
 * marks and layer levels, and Arrow-style column buffers in RecordColumns. build checks the
 * chart's ranges and lays the natal stars out palace by palace, each palace holding a contiguous
 * slice of the record's star list. It also fills decade ages and years and one entry per flow
 * layer. build_swapped fills a thread-local record and swaps it into the caller's only on success,
 * so the caller's old storage becomes room for the next row. The summary writer and the column
 * appender both read the record back through these slices.
 */
#include "document/chart_record.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "document/document_json.hpp"
#include "document/small_number.hpp"
#include "flow/chart_readings.hpp"
#include "flow/palace_periods.hpp"
#include "flow/stack.hpp"

namespace veskor::ziwei::document {
namespace {

// The transform mark bits a star can hold; a row has a handful among ~100 stars, so the
// writers walk the set bits rather than every mark of every star.
constexpr unsigned kMarkBits = (1U << kMarkCount) - 1;

// Decimal text through std::to_chars; 24 characters hold any 64-bit value with its sign.
template <class Int>
void append_int(Int value, std::string* out) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out->append(buffer, result.ptr);
}

// Python's format(value, "0{width}d"): the sign counts towards the width.
char* write_padded(char* at, std::int64_t value, int width) {
    // Fast path for the two-digit fields; wider or negative values take the general path below.
    if (width == 2 && value >= 0 && value < 100) {  // month .. second
        at[0] = static_cast<char>('0' + value / 10);
        at[1] = static_cast<char>('0' + value % 10);
        return at + 2;
    }
    char buffer[24];
    const char* end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    const char* digits = buffer;
    // The minus sign is written first and takes one place of the width, so -5 at width 4 becomes
    // "-005". A value longer than the width is written whole, so 12345 at width 4 stays "12345".
    if (value < 0) {
        *at++ = '-';
        ++digits;
        --width;
    }
    // Zero padding fills whatever width is left after the sign and the digits.
    for (auto i = end - digits; i < width; ++i) *at++ = '0';
    std::memcpy(at, digits, static_cast<std::size_t>(end - digits));
    return at + (end - digits);
}

// The most a civil time's text takes: six numbers of up to 11 characters and 5 separators.
constexpr std::size_t kCivilRoom = 6 * 11 + 5;

// "YYYY-MM-DD HH:MM:SS", as the package formats a civil time; at has kCivilRoom chars.
char* write_civil(char* at, const std::array<std::int32_t, 6>& c) {
    // The separators written before fields 1 to 5, giving "1990-02-10 08:30:00" for {1990, 2, 10,
    // 8, 30, 0}.
    static constexpr char kBefore[] = {'-', '-', ' ', ':', ':'};  // month .. second
    at = write_padded(at, c[0], 4);
    for (std::size_t i = 1; i < 6; ++i) {
        *at++ = kBefore[i - 1];
        at = write_padded(at, c[i], 2);
    }
    return at;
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
        // A double that append_python_float will not write returns false, and every enclosing
        // array or object passes that false up at once.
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
                // Keys are written in the object's stored order; nothing sorts them.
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

// Throws nothing but std::bad_alloc; every other failure is a status.
Status build(const ZiweiChart& chart, ChartRecord& r) {
    const NatalChartRecord& natal = chart.natal;
    const ZiweiAnchors& anchors = natal.anchors;
    // Gender must be 0 or 1, the bureau 0 to 4 and the body branch below kBranchCount; anything
    // else is refused before the record is touched.
    if (natal.gender > 1 || anchors.bureau > 4 || natal.body_branch >= kBranchCount)
        return kInvalidArgument;
    // Kept per thread so its capacity survives from record to record; it is cleared because the
    // last call's stars are still in it.
    thread_local std::vector<StarId> placed;  // room kept from record to record
    placed.clear();
    // After the call, branch b's natal stars run from placed[starts[b]] up to placed[starts[b +
    // 1]], which is why starts has one entry more than there are branches.
    std::array<std::uint32_t, kBranchCount + 1> starts{};
    if (Status s = append_stars_by_branch(natal.palace_stars, &placed, &starts); s != kOk)
        return s;
    // Inverse of palace_branches, from branch to palace index. It gives each flow layer the natal
    // palace on its life branch.
    std::array<std::uint8_t, kBranchCount> palace_of{};
    for (std::size_t k = 0; k < kPalaceCount; ++k) {
        if (anchors.palace_branches[k] >= kBranchCount) return kInvalidArgument;
        palace_of[anchors.palace_branches[k]] = static_cast<std::uint8_t>(k);
    }

    // Without flow information the periods use boundary 1.
    const std::int32_t boundary = chart.flow ? chart.flow->boundary : 1;
    ZiweiPalacePeriods periods;
    if (Status s = compute_palace_periods(natal, boundary, &periods); s != kOk) return s;

    r.gender = natal.gender;
    r.bureau = anchors.bureau;
    r.life_branch = anchors.palace_branches[0];
    r.body_branch = natal.body_branch;
    // Stars are copied palace by palace in palace order, so each palace's stars form one slice
    // given by first_star and star_count. The star count is the length of that palace's branch
    // slice in starts, and next ends at placed.size().
    r.stars.resize(placed.size());
    const CompiledZiweiTables& tables = chart.state->tables;
    const std::vector<std::uint16_t>& marks = natal.transform_marks;
    std::uint32_t next = 0;
    for (std::size_t k = 0; k < kPalaceCount; ++k) {
        RecordPalace& palace = r.palaces[k];
        palace.branch = anchors.palace_branches[k];
        palace.stem = natal.palace_stems[palace.branch];
        // A stem above 9 is refused; the record is left partly filled, but build_swapped hands it
        // out only on kOk.
        if (palace.stem > 9) return kInvalidArgument;
        palace.first_star = next;
        palace.star_count = starts[palace.branch + 1] - starts[palace.branch];
        for (std::uint32_t i = starts[palace.branch]; i < starts[palace.branch + 1]; ++i) {
            RecordStar& star = r.stars[next++];
            star.id = placed[i];
            if (Status s = brightness_at(tables, star.id, palace.branch, &star.brightness);
                s != kOk)
                return s;
            // Star ids past the end of the marks list carry no marks.
            star.marks = star.id < marks.size() ? marks[star.id] : std::uint16_t{0};
        }
        const ZiweiDecadeFlow& d = periods.decades[k];
        palace.start_age = d.start_age;
        palace.end_age = d.end_age;
        palace.start_year = d.start_year;
        palace.end_year = d.end_year;
    }

    // The record is reused across calls, so earlier layers must go. Every layer appends its stars
    // to the shared layer_stars, and the summary writer reads its branch_starts as positions in
    // that shared list.
    r.layers.clear();
    r.layer_stars.clear();
    for (const ZiweiFlowLayer& layer : chart.layers) {
        if (layer.level > kMaxFlowLevel || layer.life_palace >= kBranchCount ||
            layer.coordinate_stem > 9 || layer.coordinate_branch >= kBranchCount)
            return kInvalidArgument;
        RecordLayer entry;
        if (Status s = append_stars_by_branch(layer.stars, &r.layer_stars, &entry.branch_starts);
            s != kOk)
            return s;
        entry.level = layer.level;
        entry.life_branch = layer.life_palace;
        // The natal palace that stands on the layer's life branch.
        entry.palace = palace_of[layer.life_palace];
        entry.stem = layer.coordinate_stem;
        entry.transforms = layer.transforms;
        // For each branch, the palace number counted from the layer's life palace.
        if (Status s = layer_palace_order(layer.life_palace, &entry.palaces); s != kOk) return s;
        r.layers.push_back(entry);
    }
    return kOk;
}

}  // namespace

// Copies the chart time's six fields together with the Julian day and fraction the moment facts
// carry.
RecordMoment record_moment(const calendar::MomentFacts& f) {
    const calendar::CivilTime& c = f.chart_time;
    return {{c.year, c.month, c.day, c.hour, c.minute, c.second}, f.julian_day, f.julian_fraction};
}

namespace {

// Copies a string literal without its terminating NUL and returns the position after it.
template <std::size_t N>
char* put_text(char* at, const char (&text)[N]) {
    std::memcpy(at, text, N - 1);
    return at + (N - 1);
}

// The facts into *out, its text's storage reused.
void write_facts(const calendar::MomentFacts& f, RecordFacts* out) {
    // Fields are copied as values, then the same facts are written as compact JSON in the key
    // order below. assign writes into out->json's existing string, so a record kept across rows
    // need not allocate for it.
    out->solar_pillars = f.solar_pillars;
    out->lunar_year = f.lunar_year;
    out->lunar_month = f.lunar_month;
    out->lunar_day = f.lunar_day;
    out->lunar_is_leap = f.lunar_is_leap;
    char text[256];  // 162 characters of names and punctuation, at most 40 digits
    char* at = put_text(text, "{\"solar_pillars\":[");
    for (std::size_t i = 0; i < f.solar_pillars.size(); ++i) {
        if (i != 0) *at++ = ',';
        at = write_number(at, f.solar_pillars[i]);
    }
    at = put_text(at, "],\"lunar_year\":");
    at = write_number(at, f.lunar_year);
    at = put_text(at, ",\"lunar_month\":");
    at = write_number(at, f.lunar_month);
    at = put_text(at, ",\"lunar_day\":");
    at = write_number(at, f.lunar_day);
    at = f.lunar_is_leap ? put_text(at, ",\"lunar_is_leap\":true")
                         : put_text(at, ",\"lunar_is_leap\":false");
    at = put_text(at, ",\"lunar_month_name\":");
    at = write_number(at, f.lunar_month_name);
    at = put_text(at, ",\"solar_day_from_previous_jie\":");
    at = write_number(at, f.solar_day_from_previous_jie);
    at = put_text(at, ",\"lunar_month_sequence\":");
    at = write_number(at, f.lunar_month_sequence);
    *at++ = '}';
    out->json.assign(text, at);
}

// The record built aside, its moments and facts set by set(record), then swapped in: *out's
// old storage is the next record's room (a caller that keeps one record for many rows
// allocates nothing for its lists).
template <class SetMoments>
Status build_swapped(const ZiweiChart& chart, bool has_target, const SetMoments& set,
                     ChartRecord* out) noexcept {
    // Refused when there is no state, or when the target and the layers disagree. A target with no
    // layers, or layers with no target, makes both sides of the comparison equal.
    if (!chart.state || has_target == chart.layers.empty()) return kInvalidArgument;
    try {
        // A failed build leaves this per-thread record partly filled; out is untouched because the
        // swap below is reached only on kOk.
        thread_local ChartRecord record;
        if (Status s = build(chart, record); s != kOk) return s;
        set(record);
        // The swap leaves out's previous buffers in the per-thread record, where the next call on
        // this thread reuses them.
        std::swap(*out, record);
        return kOk;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

}  // namespace

// Builds the facts and their JSON text into a fresh RecordFacts.
RecordFacts record_facts(const calendar::MomentFacts& f) {
    RecordFacts out;
    write_facts(f, &out);
    return out;
}

Status build_chart_record(const ZiweiChart& chart, const RecordMoment& birth,
                          const RecordFacts& facts, const std::optional<RecordMoment>& target,
                          ChartRecord* out) noexcept {
    // Birth, facts and target are copied in by value after the chart part is built.
    return build_swapped(
        chart, target.has_value(),
        [&](ChartRecord& r) {
            r.birth = birth;
            r.facts = facts;
            r.target = target;
        },
        out);
}

void cast_chart_record(std::shared_ptr<const ZiweiContextState> state,
                       const InstantCastRequest& request, ChartRecord* out) {
    // cast_instant supplies both the chart and the birth and target moments used below.
    const InstantCast cast = cast_instant(std::move(state), request);
    // The facts written straight into the record's storage (no text of their own per row).
    const Status status = build_swapped(
        cast.chart, cast.target.has_value(),
        [&](ChartRecord& r) {
            r.birth = record_moment(cast.birth);
            // The facts go straight into r.facts, reusing its text's storage.
            write_facts(cast.birth, &r.facts);
            if (cast.target)
                r.target = record_moment(*cast.target);
            else
                r.target.reset();
        },
        out);
    // Statuses become exceptions here: out of memory as std::bad_alloc, and any other refusal as
    // std::invalid_argument carrying the status message. out is unchanged in both cases, since no
    // swap happened.
    if (status == kOutOfMemory) throw std::bad_alloc();
    if (status != kOk)
        throw std::invalid_argument("chart record: " + std::string(status_message(status)));
}

// Same as above, into a fresh record that is returned.
ChartRecord cast_chart_record(std::shared_ptr<const ZiweiContextState> state,
                              const InstantCastRequest& request) {
    ChartRecord record;
    cast_chart_record(std::move(state), request, &record);
    return record;
}

// ---- The words ---------------------------------------------------------------------------

Status append_record_words(const DocumentWords& words, std::size_t natal_star_count,
                           std::string_view profile_json, std::string* out) noexcept {
    // Natal stars are the first natal_star_count ids of the words; a count larger than the words
    // hold is refused.
    if (natal_star_count > words.stars.size()) return kInvalidArgument;
    try {
        const DocumentVocabulary& v = words.vocabulary;
        // A name shown twice among the natal stars, or twice among the others, names its ring.
        std::vector<std::uint32_t> natal_groups, flow_groups;
        // Name groups are split into two lists at natal_star_count, so a repeated name is looked
        // for only within the natal stars or only within the others.
        for (std::size_t id = 0; id < words.stars.size(); ++id)
            (id < natal_star_count ? natal_groups : flow_groups)
                .push_back(words.stars[id].name_group);
        std::vector<std::uint8_t> natal_shared, flow_shared;
        if (Status s = shared_name_flags(natal_groups, &natal_shared); s != kOk) return s;
        if (Status s = shared_name_flags(flow_groups, &flow_shared); s != kOk) return s;

        // The header is built in a local string and appended to out only once complete, so a
        // refusal or an allocation failure leaves out as it was.
        std::string text = "{\"schema\":";
        append_json_string(kSummarySchema, &text);
        text.append(",\"profile\":");
        // profile_json is copied in as given, unchecked.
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
            // Flow flags are indexed from the first non-natal star, hence the offset.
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
            // A name repeated within its own list shows the ring label; a unique one shows the
            // plain name.
            append_json_string(ring ? star.ring_label : s.name, &text);
            // Natal stars carry their shown flag. The others carry their layer as compact JSON,
            // and a refused layer refuses the whole header.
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
            // Mark m is kind m % kTransformCount from source m / kTransformCount; mark
            // kTransformCount + 1, for example, is kind 1 of source 1.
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
        // Closes the layers object and then the header object.
        text.append("}}");
        out->append(text);
        return kOk;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

// ---- The summary line --------------------------------------------------------------------

namespace {

// Writes into room made beforehand (a line is a few kilobytes of short items, and checking
// a string's capacity before each of them cost more than the writing).
class Writer {
  public:
    // Starts writing at at. Nothing checks the end, so the caller sizes the buffer first, as
    // append_summary_record does with line_bound.
    explicit Writer(char* at) : at_(at) {}
    void text(std::string_view s) {
        std::memcpy(at_, s.data(), s.size());
        at_ += s.size();
    }
    void ch(char c) { *at_++ = c; }
    template <class Int>
    void num(Int value) {
        at_ = write_number(at_, value);
    }
    void civil(const std::array<std::int32_t, 6>& c) { at_ = write_civil(at_, c); }
    // The position after the last character written, which lets the caller measure the text.
    char* at() const { return at_; }

  private:
    char* at_;
};

// A moment's {"civil_time": .., "instant": [day, fraction]; false for a fraction that is no
// number.
bool write_moment(const RecordMoment& m, Writer& w) {
    // The object is left open: the caller writes any further members and the closing brace.
    w.text("{\"civil_time\":\"");
    w.civil(m.civil_time);
    w.text("\",\"instant\":[");
    w.num(m.day);
    w.ch(',');
    thread_local std::string part;  // a float's repr passes the inline 15 chars
    part.clear();
    // A fraction that append_python_float refuses makes the whole line fail.
    if (!append_python_float(m.fraction, &part)) return false;
    w.text(part);
    w.ch(']');
    return true;
}

// The most a record's line can take beside its row and facts texts.
std::size_t line_bound(const ChartRecord& r) {
    // A fixed 4096 plus a share per natal star, per layer and per layer star; the caller adds the
    // row and facts texts.
    return 4096 + 64 * r.stars.size() + 384 * r.layers.size() + 8 * r.layer_stars.size();
}

}  // namespace

// Writes one record as a single compact JSON line into a per-thread buffer and appends it to out
// only when complete, so a refused moment leaves out unchanged. Each palace lists its stars as
// [id, brightness, [marks]], decades are [start age, end age, start year, end year] in palace
// order, and flow is null without a target.
Status append_summary_record(const ChartRecord& r, std::string_view row_json,
                             std::string* out) {
    thread_local std::string room;
    const std::size_t bound = line_bound(r) + row_json.size() + r.facts.json.size();
    // The buffer only grows, so a thread's largest line sets its size from then on.
    if (room.size() < bound) room.resize(bound);
    Writer w(room.data());
    w.text("{\"row\":");
    w.text(row_json);
    w.text(",\"birth\":");
    if (!write_moment(r.birth, w)) return kInvalidArgument;
    w.text(",\"facts\":");
    w.text(r.facts.json);
    // This brace closes the birth object that write_moment left open, so facts sit inside birth.
    w.text("},\"gender\":");
    w.num(r.gender);
    w.text(",\"bureau\":");
    w.num(r.bureau);
    w.text(",\"life_branch\":");
    w.num(r.life_branch);
    w.text(",\"body_branch\":");
    w.num(r.body_branch);
    w.text(",\"palaces\":[");
    for (std::size_t k = 0; k < kPalaceCount; ++k) {
        const RecordPalace& p = r.palaces[k];
        if (k != 0) w.ch(',');
        w.text("{\"branch\":");
        w.num(p.branch);
        w.text(",\"stem\":");
        w.num(p.stem);
        w.text(",\"stars\":[");
        for (std::uint32_t i = 0; i < p.star_count; ++i) {
            const RecordStar& star = r.stars[p.first_star + i];
            if (i != 0) w.ch(',');
            w.ch('[');
            w.num(star.id);
            w.ch(',');
            w.num(star.brightness);
            w.text(",[");
            // Walks the set mark bits from lowest to highest, clearing the lowest each step. A
            // comma follows a mark only while higher bits remain, so marks 0b101 write "[0,2]".
            for (unsigned marks = star.marks & kMarkBits; marks != 0; marks &= marks - 1) {
                w.num(std::countr_zero(marks));
                if ((marks & (marks - 1)) != 0) w.ch(',');
            }
            w.text("]]");
        }
        w.text("]}");
    }
    w.text("],\"decades\":[");
    for (std::size_t k = 0; k < kPalaceCount; ++k) {
        const RecordPalace& p = r.palaces[k];
        if (k != 0) w.ch(',');
        w.ch('[');
        w.num(p.start_age);
        w.ch(',');
        w.num(p.end_age);
        w.ch(',');
        w.num(p.start_year);
        w.ch(',');
        w.num(p.end_year);
        w.ch(']');
    }
    w.text("],\"flow\":");
    if (!r.target) {
        // Without a target, flow is null and this brace ends the line.
        w.text("null}");
    } else {
        w.text("{\"target\":");
        if (!write_moment(*r.target, w)) return kInvalidArgument;
        // The brace closes the target moment.
        w.text("},\"layers\":[");
        for (std::size_t i = 0; i < r.layers.size(); ++i) {
            const RecordLayer& layer = r.layers[i];
            if (i != 0) w.ch(',');
            w.text("{\"level\":");
            w.num(layer.level);
            w.text(",\"palace\":");
            w.num(layer.palace);
            w.text(",\"life_branch\":");
            w.num(layer.life_branch);
            w.text(",\"stem\":");
            w.num(layer.stem);
            w.text(",\"transforms\":[");
            for (std::size_t kind = 0; kind < kTransformCount; ++kind) {
                if (kind != 0) w.ch(',');
                // A transform kind with no star is written as null.
                if (layer.transforms[kind] == kNoStar)
                    w.text("null");
                else
                    w.num(layer.transforms[kind]);
            }
            w.text("],\"palaces\":[");
            for (std::size_t b = 0; b < kBranchCount; ++b) {
                if (b != 0) w.ch(',');
                w.num(layer.palaces[b]);
            }
            w.text("],\"stars\":[");
            for (std::size_t b = 0; b < kBranchCount; ++b) {
                if (b != 0) w.ch(',');
                w.ch('[');
                // Branch b's layer stars run from branch_starts[b] to branch_starts[b + 1] in the
                // shared layer_stars list.
                for (std::uint32_t s = layer.branch_starts[b]; s < layer.branch_starts[b + 1];
                     ++s) {
                    if (s != layer.branch_starts[b]) w.ch(',');
                    w.num(r.layer_stars[s]);
                }
                w.ch(']');
            }
            w.text("]}");
        }
        w.text("]}}");
    }
    // Only the characters written are appended; the rest of the buffer stays as room for later
    // lines.
    out->append(room.data(), static_cast<std::size_t>(w.at() - room.data()));
    return kOk;
}

// ---- Columns -----------------------------------------------------------------------------

namespace {

// Column positions in columns_. The palace columns take two slots per palace, stars at
// kPalaceStars + 2k and brightness at kPalaceStars + 2k + 1, so kTransformStars starts 2 *
// kPalaceCount after kPalaceStars.
enum Col : std::size_t {
    kBirthCivil, kBirthDay, kBirthFraction, kSolarPillars, kLunarYear, kLunarMonth, kLunarDay,
    kLunarIsLeap, kGender, kBureau, kLifeBranch, kBodyBranch, kPalaceBranches, kPalaceStems,
    kPalaceStars,  // then stars_KEY, brightness_KEY for each palace
    kTransformStars = kPalaceStars + 2 * kPalaceCount, kTransformMarks, kDecadeStartAges,
    kDecadeEndAges, kDecadeStartYears, kDecadeEndYears, kTargetCivil, kTargetDay,
    kTargetFraction, kFlowPalaces, kFlowLifeBranches, kFlowStems, kColumnCount,
};

// Grows the bitmap with zero bytes as needed and only ever sets bits, so a false value relies on
// the bit still being zero from that growth.
void set_bit(std::vector<std::uint8_t>& bits, std::size_t index, bool value) {
    if (bits.size() <= index / 8) bits.resize(index / 8 + 1, 0);
    if (value) bits[index / 8] |= static_cast<std::uint8_t>(1U << (index % 8));
}

// close() for a column with a missing value so far or now: the bitmap's bits.
void close_with_validity(Column& c, bool valid) {
    // The bitmap stays empty while every entry so far is valid. At the first null, the earlier
    // entries get their valid bits back-filled: a null at entry 3 sets bits 0 to 2 and leaves bit
    // 3 clear.
    if (!valid && c.validity.empty())
        for (std::size_t i = 0; i < c.length; ++i) set_bit(c.validity, i, true);
    set_bit(c.validity, c.length, valid);
    if (!valid) ++c.null_count;
    // A list closes at its item count and a string at its byte count, which gives the end offset
    // of this entry.
    if (c.is_list) c.offsets.push_back(static_cast<std::int32_t>(c.items));
    if (c.type == ColumnType::kString)
        c.offsets.push_back(static_cast<std::int32_t>(c.values.size()));
    ++c.length;
}

// Ends one entry of a column: its validity, then its offset for strings and lists.
inline void close(Column& c, bool valid) {
    // Fast path for a valid entry while no bitmap exists; otherwise the bitmap must record this
    // entry too.
    if (!valid || !c.validity.empty()) return close_with_validity(c, valid);
    if (c.is_list) c.offsets.push_back(static_cast<std::int32_t>(c.items));
    if (c.type == ColumnType::kString)
        c.offsets.push_back(static_cast<std::int32_t>(c.values.size()));
    ++c.length;
}

// Room for n more values of T at the end of a column's values.
template <class T>
std::uint8_t* grow(Column& c, std::size_t n) {
    // The returned pointer stays good until this column's values grow again. items counts the
    // values so that list offsets can be taken from it.
    const std::size_t at = c.values.size();
    c.values.resize(at + n * sizeof(T));
    c.items += n;
    return c.values.data() + at;
}

template <class T>
void put(std::uint8_t*& at, T value) {
    std::memcpy(at, &value, sizeof(T));  // little-endian hosts, as Arrow
    at += sizeof(T);
}

template <class T>
void push(Column& c, T value) {
    std::uint8_t* at = grow<T>(c, 1);
    put(at, value);
}

// Writes one scalar entry; a null still writes its bytes so that later entries keep their
// positions.
template <class T>
void value(Column& c, T v, bool valid = true) {
    push(c, v);
    close(c, valid);
}

// Appends the string's bytes; close writes the end offset.
void text(Column& c, std::string_view v, bool valid = true) {
    c.values.insert(c.values.end(), v.begin(), v.end());
    close(c, valid);
}

// Booleans are bit-packed into values, with items as the bit index.
void flag(Column& c, bool v) {
    set_bit(c.values, c.items++, v);
    close(c, true);
}

}  // namespace

// Sets each column's name and type at its Col position, and list and string columns start their
// offsets with 0. The palace columns take their names from the vocabulary's palace keys, such as
// stars_p0 and brightness_p0 for a key p0.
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

// Empties every column's buffers but keeps its name, type and list flag, putting back the leading
// 0 offset as the constructor does.
Status RecordColumns::clear() noexcept {
    size_ = 0;
    try {
        for (Column& c : columns_) {
            c.values.clear();
            c.validity.clear();
            c.offsets.clear();
            if (c.is_list || c.type == ColumnType::kString) c.offsets.push_back(0);
            c.length = c.items = c.null_count = 0;
        }
        return kOk;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

// Adds one row; size_ counts only rows that finished without an allocation failure.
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
    // One stack buffer serves both the birth and the target civil text, since each view is copied
    // into its column before the next is made.
    char civil[kCivilRoom];
    const auto civil_text = [&civil](const std::array<std::int32_t, 6>& time) {
        return std::string_view(civil, static_cast<std::size_t>(write_civil(civil, time) - civil));
    };
    text(c[kBirthCivil], civil_text(r.birth.civil_time));
    value(c[kBirthDay], r.birth.day);
    value(c[kBirthFraction], r.birth.fraction);
    // The solar pillars form one list entry with one byte per pillar.
    std::uint8_t* pillars = grow<std::uint8_t>(c[kSolarPillars], r.facts.solar_pillars.size());
    for (const std::uint8_t pillar : r.facts.solar_pillars) put(pillars, pillar);
    close(c[kSolarPillars], true);
    value(c[kLunarYear], r.facts.lunar_year);
    value(c[kLunarMonth], static_cast<std::int8_t>(r.facts.lunar_month));
    value(c[kLunarDay], static_cast<std::int8_t>(r.facts.lunar_day));
    flag(c[kLunarIsLeap], r.facts.lunar_is_leap);
    value(c[kGender], static_cast<std::int8_t>(r.gender));
    value(c[kBureau], static_cast<std::int8_t>(r.bureau));
    value(c[kLifeBranch], static_cast<std::int8_t>(r.life_branch));
    value(c[kBodyBranch], static_cast<std::int8_t>(r.body_branch));
    // Room for the twelve per-palace values of each list is made before the loop and filled
    // through these pointers. They stay good because nothing else grows these columns meanwhile.
    std::uint8_t* branches = grow<std::int8_t>(c[kPalaceBranches], kPalaceCount);
    std::uint8_t* stems = grow<std::int8_t>(c[kPalaceStems], kPalaceCount);
    std::uint8_t* start_ages = grow<std::int16_t>(c[kDecadeStartAges], kPalaceCount);
    std::uint8_t* end_ages = grow<std::int16_t>(c[kDecadeEndAges], kPalaceCount);
    std::uint8_t* start_years = grow<std::int32_t>(c[kDecadeStartYears], kPalaceCount);
    std::uint8_t* end_years = grow<std::int32_t>(c[kDecadeEndYears], kPalaceCount);
    // Marks are counted first so that the two transform lists grow once, to their final size.
    std::size_t marks = 0;
    for (const RecordStar& star : r.stars)
        for (unsigned bits = star.marks & kMarkBits; bits != 0; bits &= bits - 1) ++marks;
    std::uint8_t* mark_stars = grow<std::uint16_t>(c[kTransformStars], marks);
    std::uint8_t* mark_kinds = grow<std::int8_t>(c[kTransformMarks], marks);
    for (std::size_t k = 0; k < kPalaceCount; ++k) {
        const RecordPalace& p = r.palaces[k];
        put(branches, static_cast<std::int8_t>(p.branch));
        put(stems, static_cast<std::int8_t>(p.stem));
        Column& stars = c[kPalaceStars + 2 * k];
        Column& brightness = c[kPalaceStars + 2 * k + 1];
        std::uint8_t* ids = grow<StarId>(stars, p.star_count);
        std::uint8_t* levels = grow<std::int8_t>(brightness, p.star_count);
        for (std::uint32_t i = 0; i < p.star_count; ++i) {
            const RecordStar& star = r.stars[p.first_star + i];
            put(ids, star.id);
            put(levels, star.brightness);
            // Each set bit adds one pair to the parallel lists: the star's id and the mark's bit
            // index.
            for (unsigned bits = star.marks & kMarkBits; bits != 0; bits &= bits - 1) {
                put(mark_stars, star.id);
                put(mark_kinds, static_cast<std::int8_t>(std::countr_zero(bits)));
            }
        }
        // Each palace's stars and brightness columns get one list entry per record.
        close(stars, true);
        close(brightness, true);
        put(start_ages, static_cast<std::int16_t>(p.start_age));
        put(end_ages, static_cast<std::int16_t>(p.end_age));
        put(start_years, p.start_year);
        put(end_years, p.end_year);
    }
    // These lists were filled across all palaces, so each closes once here.
    for (const Col list : {kPalaceBranches, kPalaceStems, kTransformStars, kTransformMarks,
                           kDecadeStartAges, kDecadeEndAges, kDecadeStartYears, kDecadeEndYears})
        close(c[list], true);
    const bool flows = r.target.has_value();
    // Without a target, the three target columns still get an entry (empty text, zeros) marked
    // null, so every column keeps one entry per record.
    text(c[kTargetCivil], flows ? civil_text(r.target->civil_time) : std::string_view(), flows);
    value(c[kTargetDay], flows ? r.target->day : std::int64_t{0}, flows);
    value(c[kTargetFraction], flows ? r.target->fraction : 0.0, flows);
    // Each layer adds one value to each of the three flow lists.
    const std::size_t layers = r.layers.size();
    std::uint8_t* palaces = grow<std::int8_t>(c[kFlowPalaces], layers);
    std::uint8_t* life_branches = grow<std::int8_t>(c[kFlowLifeBranches], layers);
    std::uint8_t* layer_stems = grow<std::int8_t>(c[kFlowStems], layers);
    for (const RecordLayer& layer : r.layers) {
        put(palaces, static_cast<std::int8_t>(layer.palace));
        put(life_branches, static_cast<std::int8_t>(layer.life_branch));
        put(layer_stems, static_cast<std::int8_t>(layer.stem));
    }
    // Flow lists are null without a target. build_swapped refuses a record that has no target but
    // does have layers, so those null entries are empty.
    for (const Col list : {kFlowPalaces, kFlowLifeBranches, kFlowStems}) close(c[list], flows);
}

}  // namespace veskor::ziwei::document
