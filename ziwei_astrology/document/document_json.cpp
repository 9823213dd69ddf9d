/*
 * Writes chart documents and general JSON values as text, in Python's json style with ", " and ":
 * " separators and Python-repr floats. JsonCursor appends into a JsonBuffer, growing it as needed,
 * and moves the buffer's size only on commit, so a write that fails part-way leaves the buffer's
 * visible text unchanged. DocumentJsonWriter builds all the fixed quoted fragments for one set of
 * words once: stars, marks, brightness, palaces, levels, pillars, bureaus, genders, schema,
 * language and display. Its writers then join those fragments with numbers. write_natal stops
 * right after the "flow" key, and write_rest writes the flow, closing members and final brace, so
 * the two must run in that order. indent_json reformats that compact text.
 */
#include "document/document_json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>
#include <type_traits>

#include "document/small_number.hpp"

namespace veskor::ziwei::document {

// Writes into a JsonBuffer: each fragment costs one check of the room left and one copy, and
// the buffer's size moves only when the text is complete (commit), so an abandoned text
// leaves it as it was.
class JsonCursor {
  public:
    // Starts writing at the buffer's committed size, so text already in the buffer is kept.
    explicit JsonCursor(JsonBuffer& buffer)
        : buffer_(buffer),
          at_(buffer.data_.get() + buffer.size_),
          end_(buffer.data_.get() + buffer.capacity_) {}

    // The only place the buffer's size changes. Until commit, the written bytes lie beyond the
    // size and do not count.
    void commit() noexcept { buffer_.size_ = static_cast<std::size_t>(at_ - buffer_.data_.get()); }

    // Room is reserved before the copy because grow can move the storage and at_ along with it.
    void put(std::string_view text) {
        room(text.size());
        if (!text.empty()) std::memcpy(at_, text.data(), text.size());
        at_ += text.size();
    }
    // A literal: its length is known here, so the copy is a few moves.
    template <std::size_t N>
    void put(const char (&text)[N]) {
        // N - 1 drops the string literal's terminating NUL.
        room(N - 1);
        std::memcpy(at_, text, N - 1);
        at_ += N - 1;
    }
    void put(char c) {
        room(1);
        *at_++ = c;
    }
    template <class Int>
    void put_int(Int value) {
        // 24 bytes cover any 64-bit integer with its sign (at most 20 characters), so write_number
        // can write without further checks.
        room(24);
        at_ = write_number(at_, value);
    }
    void put_bool(bool value) {
        if (value)
            put("true");
        else
            put("false");
    }
    // Room for n more bytes.
    void room(std::size_t n) {
        // The fast path is one subtraction and compare. Growth happens only when the room left is
        // short.
        if (static_cast<std::size_t>(end_ - at_) < n) grow(n);
    }

  private:
    // The new capacity is the largest of double the old capacity, the bytes in use plus n, and
    // 256. For example, capacity 256 with 250 bytes in use and n = 24 gives 512. The uncommitted
    // bytes up to at_ are copied too, so the text being built survives. If the allocation throws,
    // the buffer is left untouched.
    void grow(std::size_t n) {
        char* const start = buffer_.data_.get();
        const auto used = static_cast<std::size_t>(at_ - start);
        const std::size_t capacity =
            std::max({buffer_.capacity_ * 2, used + n, std::size_t{256}});
        // The new bytes are not zeroed, because only the bytes up to at_ are ever read.
        auto data = std::make_unique_for_overwrite<char[]>(capacity);
        if (used != 0) std::memcpy(data.get(), start, used);
        buffer_.data_ = std::move(data);
        buffer_.capacity_ = capacity;
        at_ = buffer_.data_.get() + used;
        end_ = buffer_.data_.get() + capacity;
    }

    JsonBuffer& buffer_;
    char* at_;
    char* end_;
};

// A single put followed by commit, so the text becomes part of the buffer at once.
void JsonBuffer::append(std::string_view text) {
    JsonCursor cursor(*this);
    cursor.put(text);
    cursor.commit();
}

namespace {

// Appends to a std::string with the cursor's calls, for callers that write a few texts.
struct StringOut {
    std::string& text;
    void put(std::string_view part) { text.append(part); }
    void put(char c) { text.push_back(c); }
    template <class Int>
    void put_int(Int value) {
        // 24 bytes hold any 64-bit integer, so to_chars cannot fail here.
        char buffer[24];
        text.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    }
    void put_bool(bool value) { text.append(value ? "true" : "false"); }
};

template <class Out>
void put_json_string(std::string_view text, Out& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.put('"');
    std::size_t plain = 0;  // start of the run copied as it is
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // The plain run before this byte is flushed first, so the output order is kept.
        out.put(text.substr(plain, i - plain));
        plain = i + 1;
        switch (c) {
            case '"': out.put("\\\""); break;
            case '\\': out.put("\\\\"); break;
            case '\b': out.put("\\b"); break;
            case '\f': out.put("\\f"); break;
            case '\n': out.put("\\n"); break;
            case '\r': out.put("\\r"); break;
            case '\t': out.put("\\t"); break;
            default: {
                // The high nibble, then the low nibble, as lowercase hex digits.
                const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                out.put(std::string_view(escaped, sizeof escaped));
            }
        }
    }
    // Writes the plain run after the last escape, or the whole text if none was needed.
    out.put(text.substr(plain));
    out.put('"');
}

// A finite double as Python's repr writes it.
template <class Out>
void put_python_float(double value, Out& out) {
    // The shortest digits that read back to the value, then Python's layout of them: plain
    // decimals while the point falls within -4 .. 16 places, else an exponent of at least
    // two digits; an integral value keeps ".0".
    char buffer[40];
    // Scientific format without a precision gives the shortest digits that read back to the same
    // value, e.g. 0.5 becomes "5e-01" and 1e-05 becomes "1e-05".
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const bool negative = text.front() == '-';
    if (negative) text.remove_prefix(1);
    const std::size_t e = text.find('e');
    char digit_buffer[24];
    std::size_t count = 0;
    digit_buffer[count++] = text[0];
    // Skips the leading digit and the point. With a one-digit mantissa, e is 1 and the loop does
    // not run.
    for (std::size_t i = 2; i < e; ++i) digit_buffer[count++] = text[i];  // after "d."
    const std::string_view digits(digit_buffer, count);
    int exponent = 0;
    // from_chars does not accept a leading '+', so the sign is skipped here. A '-' is parsed.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(),
                    exponent);
    const int point = exponent + 1;  // digits[0 .. point) stand before the decimal point
    const int length = static_cast<int>(count);
    if (negative) out.put('-');
    // Plain decimals when point is from -3 to 16. For 1e-05, point is -4, so it keeps the exponent
    // form "1e-05", as Python does.
    if (point > -4 && point <= 16) {
        if (point <= 0) {
            out.put("0.");
            // Zeros between the point and the digits: for 1.5e-3, point is -2, giving "0.00" and
            // then "15", that is 0.0015.
            for (int i = point; i < 0; ++i) out.put('0');
            out.put(digits);
        } else if (point >= length) {
            out.put(digits);
            for (int i = length; i < point; ++i) out.put('0');
            out.put(".0");
        } else {
            // For 12.5 the digits are "125" and point is 2, giving "12" + "." + "5".
            out.put(digits.substr(0, static_cast<std::size_t>(point)));
            out.put('.');
            out.put(digits.substr(static_cast<std::size_t>(point)));
        }
        return;
    }
    out.put(digits[0]);
    if (count > 1) {
        out.put('.');
        out.put(digits.substr(1));
    }
    out.put('e');
    out.put(exponent < 0 ? '-' : '+');
    const int magnitude = exponent < 0 ? -exponent : exponent;
    // The exponent has at least two digits, as in 1e+16 or 1e-05.
    if (magnitude < 10) out.put('0');
    out.put_int(magnitude);
}

template <class Out>
Status put_json(const JsonValue& value, Out& out) {
    // A visitor that returns the first failure. Text already written stays in the output, so each
    // caller decides whether to drop it.
    struct Writer {
        Out& out;
        Status operator()(std::nullptr_t) const {
            out.put("null");
            return kOk;
        }
        Status operator()(bool v) const {
            out.put_bool(v);
            return kOk;
        }
        Status operator()(std::int64_t v) const {
            out.put_int(v);
            return kOk;
        }
        Status operator()(double v) const {
            // NaN and infinity have no JSON form, so they are refused.
            if (!std::isfinite(v)) return kInvalidArgument;
            put_python_float(v, out);
            return kOk;
        }
        Status operator()(const std::string& v) const {
            put_json_string(v, out);
            return kOk;
        }
        Status operator()(const JsonArray& items) const {
            out.put('[');
            for (std::size_t i = 0; i < items.size(); ++i) {
                // Separators follow Python's default json layout, and indent_json depends on this.
                if (i != 0) out.put(", ");
                if (Status s = std::visit(*this, items[i].data); s != kOk) return s;
            }
            out.put(']');
            return kOk;
        }
        Status operator()(const JsonObject& members) const {
            out.put('{');
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i != 0) out.put(", ");
                put_json_string(members[i].first, out);
                out.put(": ");
                if (Status s = std::visit(*this, members[i].second.data); s != kOk) return s;
            }
            out.put('}');
            return kOk;
        }
    };
    return std::visit(Writer{out}, value.data);
}

// Writes any range as a JSON array with ", " between items. Each item is written by the callback.
template <class Range, class Write>
void put_list(const Range& items, JsonCursor& out, Write write) {
    out.put('[');
    bool first = true;
    for (const auto& item : items) {
        if (!first) out.put(", ");
        first = false;
        write(item);
    }
    out.put(']');
}

std::string json_quoted(std::string_view text) {
    std::string out;
    append_json_string(text, &out);
    return out;
}

// Used only while building fragments, where the small cost of a temporary string does not matter.
std::string number(std::int64_t value) { return std::to_string(value); }

}  // namespace

void append_json_string(std::string_view text, std::string* out) {
    StringOut o{*out};
    put_json_string(text, o);
}

// Writes nothing and returns false for a non-finite value.
bool append_python_float(double value, std::string* out) {
    if (!std::isfinite(value)) return false;
    StringOut o{*out};
    put_python_float(value, o);
    return true;
}

// On failure, the string is cut back to its starting length, so a partial value never stays in it.
Status append_json(const JsonValue& value, std::string* out) {
    const std::size_t start = out->size();
    StringOut o{*out};
    const Status status = put_json(value, o);
    if (status != kOk) out->resize(start);
    return status;
}

// Expects the compact text these writers produce: each comma is followed by exactly one space,
// which is skipped. Each colon is followed by a space, which is kept. Empty [] and {} stay on one
// line. For example, {"a": [1, 2]} with indent 2 becomes an object with "a": [ on its own line,
// then 1, and 2 at depth 2.
std::string indent_json(std::string_view compact, int indent) {
    std::string out;
    out.reserve(compact.size() + compact.size() / 2);
    int depth = 0;
    auto newline = [&] {
        out.push_back('\n');
        out.append(static_cast<std::size_t>(depth * indent), ' ');
    };
    for (std::size_t i = 0; i < compact.size(); ++i) {
        const char c = compact[i];
        if (c == '"') {  // copy the string through its closing quote
            const std::size_t start = i++;
            while (i < compact.size() && compact[i] != '"') i += compact[i] == '\\' ? 2 : 1;
            out.append(compact.substr(start, i - start + 1));
        } else if (c == '[' || c == '{') {
            out.push_back(c);
            // An empty container is written closed right away, with no newline and no change in
            // depth.
            if (i + 1 < compact.size() && (compact[i + 1] == ']' || compact[i + 1] == '}')) {
                out.push_back(compact[++i]);
            } else {
                ++depth;
                newline();
            }
        } else if (c == ']' || c == '}') {
            --depth;
            newline();
            out.push_back(c);
        } else if (c == ',') {
            out.push_back(',');
            // The index skips the byte after the comma, which the compact form always makes a
            // space.
            ++i;  // the space after it
            newline();
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Every fixed part of a document is quoted once here. Writing a document then only copies these
// fragments and writes numbers, and every later index into these tables relies on the order set
// here.
DocumentJsonWriter::DocumentJsonWriter(std::shared_ptr<const DocumentWords> words)
    : words_(std::move(words)) {
    const DocumentWords& w = *words_;
    const DocumentVocabulary& v = w.vocabulary;
    for (std::size_t id = 0; id < w.stars.size(); ++id) {
        const StarWords& star = w.stars[id];
        const StarVocabulary& s = star.words;
        const std::string ref = "{\"id\": " + number(static_cast<std::int64_t>(id)) +
                                ", \"key\": " + json_quoted(s.key) + ", \"name\": " + json_quoted(s.name);
        // A short reference to the star {id, key, name}, used for the masters and the transform
        // stars.
        star_refs_.push_back(ref + "}");
        const std::string words_part = ref + ", \"category\": " + number(s.category) +
                                       ", \"category_name\": " + json_quoted(s.category_name);
        // The natal head ends at the open "branch" member, so the writer continues with the branch
        // number.
        natal_heads_.push_back(words_part + ", \"branch\": ");
        const std::string cycle = s.cycle ? json_quoted(*s.cycle) : "null";
        const std::string shown = star.shown ? "true}" : "false}";
        // There are two tails per star. Entry id * 2 is labelled with the plain name, and entry id
        // * 2 + 1 with the ring label. write_natal picks between them by whether the entry carries
        // a ring label.
        natal_tails_.push_back("], \"cycle\": " + cycle + ", \"label\": " + json_quoted(s.name) +
                               ", \"shown\": " + shown);
        natal_tails_.push_back("], \"cycle\": " + cycle + ", \"label\": " +
                               json_quoted(star.ring_label) + ", \"shown\": " + shown);
        layer_star_heads_.push_back("{\"id\": " + number(static_cast<std::int64_t>(id)) +
                                    ", \"branch\": ");
        std::string layer;
        append_json(s.layer, &layer);  // the star list holds no float
        // Flow stars also get two complete entries each, in the same name-then-ring order as the
        // natal tails.
        for (const std::string* label : {&s.name, &star.ring_label})
            flow_stars_.push_back(words_part + ", \"cycle\": " + cycle + ", \"label\": " +
                                  json_quoted(*label) + ", \"layer\": " + layer + "}");
    }
    // The kind is mark % kTransformCount and the source is mark / kTransformCount. With four
    // kinds, mark 5 has kind 1 and source 1.
    for (int mark = 0; mark < kMarkCount; ++mark)
        marks_.push_back("{\"mark\": " + number(mark) + ", \"kind\": " +
                         json_quoted(v.transform_kinds[mark % kTransformCount]) + ", \"source\": " +
                         json_quoted(v.transform_sources[mark / kTransformCount]) + "}");
    // Entry 0 stands for level -1, which has no name, so level L is found at index L + 1.
    brightness_.push_back("null");
    for (const std::string& name : v.brightness) brightness_.push_back(json_quoted(name));
    // Each part writes its level as index - 1, so index 0 writes brightness -1 with a null name.
    for (std::size_t level = 0; level < brightness_.size(); ++level)
        brightness_parts_.push_back(", \"brightness\": " +
                                    number(static_cast<std::int64_t>(level) - 1) +
                                    ", \"brightness_name\": " + brightness_[level] +
                                    ", \"transform_mask\": ");
    for (const std::string& kind : v.transform_kinds) {
        kind_keys_.push_back(json_quoted(kind) + ": ");
        // Only the first kind has no leading ", ", which lets the writer put these heads one after
        // another.
        flying_heads_.push_back((flying_heads_.empty() ? "" : ", ") + kind_keys_.back() +
                                "{\"star\": ");
    }
    // Palaces 0 to 11 get their own tails, and one more at index kPalaceCount writes null for
    // kNoPalace.
    for (std::size_t k = 0; k < kPalaceCount; ++k)
        flying_palaces_.push_back(", \"palace\": " + number(static_cast<std::int64_t>(k)) + "}");
    flying_palaces_.push_back(", \"palace\": null}");
    // Pairs are indexed stem * kBranchCount + branch, so the stem and branch are recovered by
    // division and remainder. With 12 branches, pair 14 is stem 1, branch 2.
    for (std::size_t pair = 0; pair < kPairCount; ++pair) {
        const std::string names = "\"ganzhi\": " + json_quoted(v.pairs[pair].pinyin) +
                                  ", \"ganzhi_zh\": " + json_quoted(v.pairs[pair].zh);
        ganzhi_.push_back(names);
        pillars_.push_back("{\"stem\": " + number(pair / kBranchCount) + ", \"branch\": " +
                           number(pair % kBranchCount) + ", " + names + "}");
    }
    for (std::size_t k = 0; k < kPalaceCount; ++k)
        palace_heads_.push_back("{\"index\": " + number(k) + ", \"key\": " +
                                json_quoted(v.palaces[k].key) + ", \"name\": " +
                                json_quoted(v.palaces[k].name) + ", \"name_en\": " +
                                json_quoted(v.palaces[k].name_en) + ", \"branch\": ");
    for (std::size_t level = 0; level < kLevelCount; ++level)
        layer_heads_.push_back("{\"level\": " + number(level) + ", \"level_name\": " +
                               json_quoted(v.flow_levels[level].level_name) + ", \"name\": " +
                               json_quoted(v.flow_levels[level].name) + ", \"life_palace\": ");
    for (std::size_t b = 0; b < kBureauCount; ++b)
        bureaus_.push_back("{\"index\": " + number(b) + ", \"element\": " +
                           json_quoted(v.bureaus[b].element) + ", \"number\": " +
                           number(v.bureaus[b].number) + ", \"name\": " +
                           json_quoted(v.bureaus[b].name) + "}");
    for (const std::string& gender : v.genders) genders_.push_back(json_quoted(gender));
    schema_ = json_quoted(v.schema);
    lang_ = json_quoted(v.lang);
    // The display object keeps the order of w.display.
    display_ = "{";
    for (const auto& [group, choice] : w.display) {
        if (display_.size() > 1) display_ += ", ";
        display_ += json_quoted(group) + ": " + json_quoted(choice);
    }
    display_ += "}";
}

namespace {

// Pre-written fragments and the cursor of one document's text.
struct Parts {
    const std::vector<std::string>& star_refs;
    const std::vector<std::string>& kind_keys;
    const std::vector<std::string>& pillars;
    JsonCursor& out;

    // An id beyond the table, kNoStar for example, is written as null.
    void star_ref(StarId star) const {
        if (star < star_refs.size())
            out.put(star_refs[star]);
        else
            out.put("null");
    }
    void transform_refs(const std::array<StarId, kTransformCount>& stars) const {
        out.put('{');
        for (std::size_t kind = 0; kind < kTransformCount; ++kind) {
            if (kind != 0) out.put(", ");
            out.put(kind_keys[kind]);
            star_ref(stars[kind]);
        }
        out.put('}');
    }
    // The same stem * kBranchCount + branch index as the pillar table.
    void pillar(std::uint8_t stem, std::uint8_t branch) const {
        out.put(pillars[stem * kBranchCount + branch]);
    }
};

}  // namespace

// Writes the flow object: the target, the request and decade facts, the small limit, and then each
// layer, all with fixed keys.
Status DocumentJsonWriter::write_flow(const FlowEntry& flow, JsonCursor& out) const {
    const Parts parts{star_refs_, kind_keys_, pillars_, out};
    const ZiweiFlowRequest& r = flow.result.request;
    const ZiweiDecadeFlow& d = flow.result.decade;
    const ZiweiSmallLimit& s = flow.result.small_limit;
    out.put("{\"target\": ");
    // The target is general JSON and can hold a non-finite float. In that case the write stops,
    // and since the cursor was not committed, the buffer keeps its size.
    if (Status status = put_json(flow.target, out); status != kOk) return status;
    out.put(", \"result\": {\"effective_birth_year\": ");
    out.put_int(r.effective_birth_year);
    out.put(", \"effective_target_year\": ");
    out.put_int(r.effective_target_year);
    out.put(", \"target_month\": ");
    out.put_int(r.target_month);
    out.put(", \"target_month_sequence\": ");
    out.put_int(r.target_month_sequence);
    out.put(", \"target_month_building_branch\": ");
    out.put_int(r.target_month_building_branch);
    out.put(", \"target_day\": ");
    out.put_int(r.target_day);
    out.put(", \"target_hour_index\": ");
    out.put_int(r.target_hour_index);
    out.put(", \"target_rat_hour_segment\": ");
    out.put_int(r.target_rat_hour_segment);
    out.put(", \"target_month_is_leap\": ");
    out.put_bool(r.target_month_is_leap);
    out.put(", \"decade\": {\"index\": ");
    out.put_int(d.index);
    out.put(", \"start_age\": ");
    out.put_int(d.start_age);
    out.put(", \"end_age\": ");
    out.put_int(d.end_age);
    out.put(", \"start_year\": ");
    out.put_int(d.start_year);
    out.put(", \"end_year\": ");
    out.put_int(d.end_year);
    out.put(", \"is_childhood\": ");
    out.put_bool(d.is_childhood);
    out.put(", \"life_palace\": ");
    out.put_int(d.branch);
    out.put("}, \"small_limit\": {\"virtual_age\": ");
    out.put_int(s.virtual_age);
    out.put(", \"stem\": ");
    out.put_int(s.stem);
    out.put(", \"branch\": ");
    out.put_int(s.branch);
    out.put("}}, \"small_limit_palace\": ");
    out.put_int(flow.small_limit_palace);
    out.put(", \"decade_palace\": ");
    out.put_int(flow.decade_palace);
    out.put(", \"layers\": ");
    put_list(flow.layers, out, [&](const LayerEntry& layer) {
        out.put(layer_heads_[layer.level]);
        out.put_int(layer.life_palace);
        out.put(", \"palace\": ");
        out.put_int(layer.palace);
        out.put(", \"coordinate_stem\": ");
        out.put_int(layer.coordinate_stem);
        out.put(", \"coordinate_branch\": ");
        out.put_int(layer.coordinate_branch);
        out.put(", ");
        // The coordinate's ganzhi names come from the same pair index as the pillars.
        out.put(ganzhi_[layer.coordinate_stem * kBranchCount + layer.coordinate_branch]);
        out.put(", \"transforms\": ");
        parts.transform_refs(layer.transforms);
        out.put(", \"stars\": ");
        put_list(layer.stars, out, [&](const LayerStar& star) {
            // Ids beyond the table are still written, by number, with the same keys.
            if (star.id < layer_star_heads_.size()) {
                out.put(layer_star_heads_[star.id]);
            } else {
                out.put("{\"id\": ");
                out.put_int(star.id);
                out.put(", \"branch\": ");
            }
            out.put_int(star.branch);
            out.put('}');
        });
        out.put(", \"palace_stars\": ");
        out.put('[');
        for (std::size_t b = 0; b < kBranchCount; ++b) {
            if (b != 0) out.put(", ");
            // Each layer's stars are written as a list per branch, in branch order.
            put_list(layer.palace_stars.on(b), out, [&](StarId id) { out.put_int(id); });
        }
        out.put(']');
        out.put(", \"period_pillar\": ");
        if (layer.period_pillar)
            parts.pillar(layer.period_pillar->stem, layer.period_pillar->branch);
        else
            out.put("null");
        out.put(", \"palaces\": ");
        put_list(layer.palaces, out, [&](std::uint8_t p) { out.put_int(p); });
        out.put('}');
    });
    out.put('}');
    return kOk;
}

Status DocumentJsonWriter::write(const ChartDocument& doc, JsonBuffer* out) const noexcept {
    // Shared pointers are compared by address, so the document must have been built with this
    // writer's own words object, not an equal copy.
    if (doc.words != words_) return kInvalidArgument;
    try {
        JsonCursor cursor(*out);
        // Reserving the size of a whole document up front avoids growing the buffer in the middle
        // of the write.
        cursor.room(64 * 1024);  // a chart with five flow layers writes ~55 KB
        // On failure there is no commit, so the buffer's size stays as it was, though bytes beyond
        // it may have been overwritten.
        if (Status s = write_document(doc, cursor); s != kOk) return s;
        cursor.commit();
        return kOk;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

// Writes the natal half only. It ends inside the open object after "flow", so write_flow_part must
// follow it.
Status DocumentJsonWriter::write_natal_part(const ChartDocument& doc,
                                            JsonBuffer* out) const noexcept {
    if (doc.words != words_) return kInvalidArgument;
    try {
        JsonCursor cursor(*out);
        if (Status s = write_natal(doc, cursor); s != kOk) return s;
        cursor.commit();
        return kOk;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

// Completes what write_natal_part began. It takes no document, so this call has no words check.
Status DocumentJsonWriter::write_flow_part(const FlowEntry* flow, std::uint8_t origin_palace,
                                           std::optional<std::uint8_t> dou_jun,
                                           JsonBuffer* out) const noexcept {
    try {
        JsonCursor cursor(*out);
        cursor.room(32 * 1024);  // five flow layers write ~20 KB
        if (Status s = write_rest(flow, origin_palace, dou_jun, cursor); s != kOk) return s;
        cursor.commit();
        return kOk;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

// Writes into a temporary buffer first, so on failure the string is not touched at all.
Status DocumentJsonWriter::write(const ChartDocument& doc, std::string* out) const noexcept {
    JsonBuffer buffer;
    if (Status s = write(doc, &buffer); s != kOk) return s;
    try {
        out->append(buffer.view());
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    return kOk;
}

// Natal part, then the rest. The flow is passed by pointer so that an absent flow writes null.
Status DocumentJsonWriter::write_document(const ChartDocument& doc, JsonCursor& o) const {
    if (Status s = write_natal(doc, o); s != kOk) return s;
    return write_rest(doc.flow ? &*doc.flow : nullptr, doc.origin_palace, doc.dou_jun, o);
}

Status DocumentJsonWriter::write_natal(const ChartDocument& doc, JsonCursor& o) const {
    const Parts parts{star_refs_, kind_keys_, pillars_, o};
    const ZiweiAnchors& a = doc.anchors;
    o.put("{\"schema\": ");
    o.put(schema_);
    o.put(", \"profile\": ");
    if (Status s = put_json(doc.profile, o); s != kOk) return s;
    o.put(", \"birth\": ");
    if (Status s = put_json(doc.birth, o); s != kOk) return s;
    o.put(", \"gender\": ");
    o.put_int(doc.gender);
    o.put(", \"gender_name\": ");
    o.put(genders_[doc.gender]);
    // The anchors are one flat array: solar pillars, lunar pillars, then bureau, ziwei and tianfu,
    // then the palace branches.
    o.put(", \"anchors\": [");
    bool first = true;
    auto byte = [&](std::uint8_t value) {
        if (!first) o.put(", ");
        first = false;
        o.put_int(value);
    };
    for (std::uint8_t b : a.solar_pillars) byte(b);
    for (std::uint8_t b : a.lunar_pillars) byte(b);
    for (std::uint8_t b : {a.bureau, a.ziwei, a.tianfu}) byte(b);
    for (std::uint8_t b : a.palace_branches) byte(b);
    o.put(']');
    for (const auto* pillars : {&a.solar_pillars, &a.lunar_pillars}) {
        if (pillars == &a.solar_pillars)
            o.put(", \"solar_pillars\": [");
        else
            o.put(", \"lunar_pillars\": [");
        // Pillar arrays hold stem and branch pairs, so each step reads two entries. An odd
        // trailing entry is ignored.
        for (std::size_t i = 0; i + 1 < pillars->size(); i += 2) {
            if (i != 0) o.put(", ");
            parts.pillar((*pillars)[i], (*pillars)[i + 1]);
        }
        o.put(']');
    }
    o.put(", \"bureau\": ");
    o.put(bureaus_[a.bureau]);
    o.put(", \"ziwei_branch\": ");
    o.put_int(a.ziwei);
    o.put(", \"tianfu_branch\": ");
    o.put_int(a.tianfu);
    o.put(", \"life_branch\": ");
    o.put_int(a.palace_branches[0]);
    o.put(", \"body_branch\": ");
    o.put_int(doc.body_branch);
    o.put(", \"life_master\": ");
    parts.star_ref(doc.life_master);
    o.put(", \"body_master\": ");
    parts.star_ref(doc.body_master);
    o.put(", \"birth_transforms\": ");
    parts.transform_refs(doc.birth_transforms);
    o.put(", \"palace_stems\": ");
    put_list(doc.palace_stems, o, [&](std::uint8_t stem) { o.put_int(stem); });
    o.put(", \"palaces\": [");
    for (std::size_t k = 0; k < kPalaceCount; ++k) {
        const PalaceEntry& p = doc.palaces[k];
        if (k != 0) o.put(", ");
        o.put(palace_heads_[k]);
        o.put_int(p.branch);
        o.put(", \"stem\": ");
        o.put_int(p.stem);
        o.put(", ");
        o.put(ganzhi_[p.stem * kBranchCount + p.branch]);
        o.put(", \"is_body\": ");
        o.put_bool(p.is_body);
        o.put(", \"decade\": {\"index\": ");
        o.put_int(p.decade.index);
        o.put(", \"start_age\": ");
        o.put_int(p.decade.start_age);
        o.put(", \"end_age\": ");
        o.put_int(p.decade.end_age);
        o.put(", \"start_year\": ");
        o.put_int(p.decade.start_year);
        o.put(", \"end_year\": ");
        o.put_int(p.decade.end_year);
        o.put("}, \"small_limit_ages\": ");
        put_list(doc.small_limit_ages_of(k), o, [&](std::int32_t age) { o.put_int(age); });
        o.put(", \"stars\": ");
        put_list(doc.stars_of(k), o, [&](StarId id) { o.put_int(id); });
        o.put(", \"three_sides\": ");
        put_list(p.reading.three_sides, o, [&](std::uint8_t side) { o.put_int(side); });
        o.put(", \"flying_transforms\": {");
        // The flying palace has three cases: a real palace uses its precomputed tail, kNoPalace
        // writes null, and any other value is written as a number.
        for (std::size_t kind = 0; kind < kTransformCount; ++kind) {
            o.put(flying_heads_[kind]);
            parts.star_ref(p.reading.flying_stars[kind]);
            const std::uint8_t palace = p.reading.flying_palaces[kind];
            if (palace < kPalaceCount) {
                o.put(flying_palaces_[palace]);
            } else if (palace == kNoPalace) {
                o.put(flying_palaces_[kPalaceCount]);
            } else {
                o.put(", \"palace\": ");
                o.put_int(palace);
                o.put('}');
            }
        }
        o.put("}}");
    }
    o.put("], \"stars\": ");
    put_list(doc.stars, o, [&](const NatalStarEntry& star) {
        o.put(natal_heads_[star.id]);
        o.put_int(star.branch);
        o.put(", \"palace\": ");
        o.put_int(star.palace);
        const int level = star.brightness;
        // Levels from -1 to below kBrightnessCount use the precomputed part. Any other level is
        // written as its number with a null name.
        if (level >= -1 && level < static_cast<int>(kBrightnessCount)) {
            o.put(brightness_parts_[static_cast<std::size_t>(level + 1)]);
        } else {
            o.put(", \"brightness\": ");
            o.put_int(star.brightness);
            o.put(", \"brightness_name\": null, \"transform_mask\": ");
        }
        o.put_int(star.transform_mask);
        o.put(", \"transforms\": [");
        bool first_mark = true;
        // Marks are listed in ascending bit order, so a mask with bits 4 and 11 set writes mark 4,
        // then mark 11.
        for (int mark = 0; mark < kMarkCount; ++mark) {
            if (((star.transform_mask >> mark) & 1U) == 0) continue;
            if (!first_mark) o.put(", ");
            first_mark = false;
            o.put(marks_[static_cast<std::size_t>(mark)]);
        }
        o.put(natal_tails_[star.id * 2 + (star.ring_label ? 1 : 0)]);
    });
    o.put(", \"flow_stars\": ");
    put_list(doc.flow_stars, o, [&](const FlowStarEntry& star) {
        o.put(flow_stars_[star.id * 2 + (star.ring_label ? 1 : 0)]);
    });
    o.put(", \"effective_birth_year\": ");
    o.put_int(doc.effective_birth_year);
    o.put(", \"flow\": ");
    // The document object is left open after the "flow" key, which write_rest fills in and closes.
    return kOk;
}

// Writes the flow or null, then the origin palace, dou_jun (null when absent), language and
// display, and the final closing brace.
Status DocumentJsonWriter::write_rest(const FlowEntry* flow, std::uint8_t origin_palace,
                                      std::optional<std::uint8_t> dou_jun,
                                      JsonCursor& o) const {
    if (flow) {
        if (Status s = write_flow(*flow, o); s != kOk) return s;
    } else {
        o.put("null");
    }
    o.put(", \"origin_palace\": ");
    o.put_int(origin_palace);
    o.put(", \"dou_jun\": ");
    if (dou_jun)
        o.put_int(*dou_jun);
    else
        o.put("null");
    o.put(", \"lang\": ");
    o.put(lang_);
    o.put(", \"display\": ");
    o.put(display_);
    o.put('}');
    return kOk;
}

}  // namespace veskor::ziwei::document
