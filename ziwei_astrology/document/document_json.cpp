#include "document/document_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace veskor::ziwei::document {
namespace {

template <class Int>
void append_int(Int value, std::string* out) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out->append(buffer, result.ptr);
}

void append_bool(bool value, std::string* out) { out->append(value ? "true" : "false"); }

std::string json_quoted(std::string_view text) {
    std::string out;
    append_json_string(text, &out);
    return out;
}

std::string number(std::int64_t value) {
    std::string out;
    append_int(value, &out);
    return out;
}

template <class Range, class Write>
void append_list(const Range& items, std::string* out, Write write) {
    out->push_back('[');
    bool first = true;
    for (const auto& item : items) {
        if (!first) out->append(", ");
        first = false;
        write(item);
    }
    out->push_back(']');
}

}  // namespace

void append_json_string(std::string_view text, std::string* out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out->push_back('"');
    std::size_t plain = 0;  // start of the run copied as it is
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out->append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"': out->append("\\\""); break;
            case '\\': out->append("\\\\"); break;
            case '\b': out->append("\\b"); break;
            case '\f': out->append("\\f"); break;
            case '\n': out->append("\\n"); break;
            case '\r': out->append("\\r"); break;
            case '\t': out->append("\\t"); break;
            default: {
                const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                out->append(escaped, sizeof escaped);
            }
        }
    }
    out->append(text.data() + plain, text.size() - plain);
    out->push_back('"');
}

bool append_python_float(double value, std::string* out) {
    if (!std::isfinite(value)) return false;
    // The shortest digits that read back to the value, then Python's layout of them: plain
    // decimals while the point falls within -4 .. 16 places, else an exponent of at least
    // two digits; an integral value keeps ".0".
    char buffer[40];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const bool negative = text.front() == '-';
    if (negative) text.remove_prefix(1);
    const std::size_t e = text.find('e');
    std::string digits;
    digits.push_back(text[0]);
    if (e > 1) digits.append(text.substr(2, e - 2));  // after "d."
    int exponent = 0;
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(),
                    exponent);
    const int point = exponent + 1;  // digits[0 .. point) stand before the decimal point
    const int count = static_cast<int>(digits.size());
    if (negative) out->push_back('-');
    if (point > -4 && point <= 16) {
        if (point <= 0) {
            out->append("0.");
            out->append(static_cast<std::size_t>(-point), '0');
            out->append(digits);
        } else if (point >= count) {
            out->append(digits);
            out->append(static_cast<std::size_t>(point - count), '0');
            out->append(".0");
        } else {
            out->append(digits, 0, static_cast<std::size_t>(point));
            out->push_back('.');
            out->append(digits, static_cast<std::size_t>(point));
        }
        return true;
    }
    out->push_back(digits[0]);
    if (count > 1) {
        out->push_back('.');
        out->append(digits, 1);
    }
    out->push_back('e');
    out->push_back(exponent < 0 ? '-' : '+');
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out->push_back('0');
    append_int(magnitude, out);
    return true;
}

Status append_json(const JsonValue& value, std::string* out) {
    struct Writer {
        std::string* out;
        Status operator()(std::nullptr_t) const {
            out->append("null");
            return kOk;
        }
        Status operator()(bool v) const {
            append_bool(v, out);
            return kOk;
        }
        Status operator()(std::int64_t v) const {
            append_int(v, out);
            return kOk;
        }
        Status operator()(double v) const {
            return append_python_float(v, out) ? kOk : kInvalidArgument;
        }
        Status operator()(const std::string& v) const {
            append_json_string(v, out);
            return kOk;
        }
        Status operator()(const JsonArray& items) const {
            out->push_back('[');
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (i != 0) out->append(", ");
                if (Status s = std::visit(*this, items[i].data); s != kOk) return s;
            }
            out->push_back(']');
            return kOk;
        }
        Status operator()(const JsonObject& members) const {
            out->push_back('{');
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i != 0) out->append(", ");
                append_json_string(members[i].first, out);
                out->append(": ");
                if (Status s = std::visit(*this, members[i].second.data); s != kOk) return s;
            }
            out->push_back('}');
            return kOk;
        }
    };
    return std::visit(Writer{out}, value.data);
}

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
            ++i;  // the space after it
            newline();
        } else {
            out.push_back(c);
        }
    }
    return out;
}

DocumentJsonWriter::DocumentJsonWriter(std::shared_ptr<const DocumentWords> words)
    : words_(std::move(words)) {
    const DocumentWords& w = *words_;
    const DocumentVocabulary& v = w.vocabulary;
    for (std::size_t id = 0; id < w.stars.size(); ++id) {
        const StarWords& star = w.stars[id];
        const StarVocabulary& s = star.words;
        const std::string ref = "{\"id\": " + number(static_cast<std::int64_t>(id)) +
                                ", \"key\": " + json_quoted(s.key) + ", \"name\": " + json_quoted(s.name);
        star_refs_.push_back(ref + "}");
        const std::string words_part = ref + ", \"category\": " + number(s.category) +
                                       ", \"category_name\": " + json_quoted(s.category_name);
        natal_heads_.push_back(words_part + ", \"branch\": ");
        const std::string cycle = s.cycle ? json_quoted(*s.cycle) : "null";
        const std::string shown = star.shown ? "true}" : "false}";
        natal_tails_.push_back(", \"cycle\": " + cycle + ", \"label\": " + json_quoted(s.name) +
                               ", \"shown\": " + shown);
        natal_tails_.push_back(", \"cycle\": " + cycle + ", \"label\": " +
                               json_quoted(star.ring_label) + ", \"shown\": " + shown);
        std::string layer;
        append_json(s.layer, &layer);  // the star list holds no float
        for (const std::string* label : {&s.name, &star.ring_label})
            flow_stars_.push_back(words_part + ", \"cycle\": " + cycle + ", \"label\": " +
                                  json_quoted(*label) + ", \"layer\": " + layer + "}");
    }
    for (int mark = 0; mark < kMarkCount; ++mark)
        marks_.push_back("{\"mark\": " + number(mark) + ", \"kind\": " +
                         json_quoted(v.transform_kinds[mark % kTransformCount]) + ", \"source\": " +
                         json_quoted(v.transform_sources[mark / kTransformCount]) + "}");
    brightness_.push_back("null");
    for (const std::string& name : v.brightness) brightness_.push_back(json_quoted(name));
    for (const std::string& kind : v.transform_kinds) kind_keys_.push_back(json_quoted(kind) + ": ");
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
    display_ = "{";
    for (const auto& [group, choice] : w.display) {
        if (display_.size() > 1) display_ += ", ";
        display_ += json_quoted(group) + ": " + json_quoted(choice);
    }
    display_ += "}";
}

void DocumentJsonWriter::write_star_ref(StarId star, std::string* out) const {
    out->append(star < star_refs_.size() ? star_refs_[star] : std::string_view("null"));
}

void DocumentJsonWriter::write_transform_refs(const std::array<StarId, kTransformCount>& stars,
                                              std::string* out) const {
    out->push_back('{');
    for (std::size_t kind = 0; kind < kTransformCount; ++kind) {
        if (kind != 0) out->append(", ");
        out->append(kind_keys_[kind]);
        write_star_ref(stars[kind], out);
    }
    out->push_back('}');
}

void DocumentJsonWriter::write_pillar(std::uint8_t stem, std::uint8_t branch,
                                      std::string* out) const {
    out->append(pillars_[stem * kBranchCount + branch]);
}

Status DocumentJsonWriter::write_flow(const FlowEntry& flow, std::string* out) const {
    const ZiweiFlowRequest& r = flow.result.request;
    const ZiweiDecadeFlow& d = flow.result.decade;
    const ZiweiSmallLimit& s = flow.result.small_limit;
    out->append("{\"target\": ");
    if (Status status = append_json(flow.target, out); status != kOk) return status;
    out->append(", \"result\": {\"effective_birth_year\": ");
    append_int(r.effective_birth_year, out);
    out->append(", \"effective_target_year\": ");
    append_int(r.effective_target_year, out);
    out->append(", \"target_month\": ");
    append_int(r.target_month, out);
    out->append(", \"target_month_sequence\": ");
    append_int(r.target_month_sequence, out);
    out->append(", \"target_month_building_branch\": ");
    append_int(r.target_month_building_branch, out);
    out->append(", \"target_day\": ");
    append_int(r.target_day, out);
    out->append(", \"target_hour_index\": ");
    append_int(r.target_hour_index, out);
    out->append(", \"target_rat_hour_segment\": ");
    append_int(r.target_rat_hour_segment, out);
    out->append(", \"target_month_is_leap\": ");
    append_bool(r.target_month_is_leap, out);
    out->append(", \"decade\": {\"index\": ");
    append_int(d.index, out);
    out->append(", \"start_age\": ");
    append_int(d.start_age, out);
    out->append(", \"end_age\": ");
    append_int(d.end_age, out);
    out->append(", \"start_year\": ");
    append_int(d.start_year, out);
    out->append(", \"end_year\": ");
    append_int(d.end_year, out);
    out->append(", \"is_childhood\": ");
    append_bool(d.is_childhood, out);
    out->append(", \"life_palace\": ");
    append_int(d.branch, out);
    out->append("}, \"small_limit\": {\"virtual_age\": ");
    append_int(s.virtual_age, out);
    out->append(", \"stem\": ");
    append_int(s.stem, out);
    out->append(", \"branch\": ");
    append_int(s.branch, out);
    out->append("}}, \"small_limit_palace\": ");
    append_int(flow.small_limit_palace, out);
    out->append(", \"decade_palace\": ");
    append_int(flow.decade_palace, out);
    out->append(", \"layers\": ");
    append_list(flow.layers, out, [&](const LayerEntry& layer) {
        out->append(layer_heads_[layer.level]);
        append_int(layer.life_palace, out);
        out->append(", \"palace\": ");
        append_int(layer.palace, out);
        out->append(", \"coordinate_stem\": ");
        append_int(layer.coordinate_stem, out);
        out->append(", \"coordinate_branch\": ");
        append_int(layer.coordinate_branch, out);
        out->append(", ");
        out->append(ganzhi_[layer.coordinate_stem * kBranchCount + layer.coordinate_branch]);
        out->append(", \"transforms\": ");
        write_transform_refs(layer.transforms, out);
        out->append(", \"stars\": ");
        append_list(layer.stars, out, [&](const LayerStar& star) {
            out->append("{\"id\": ");
            append_int(star.id, out);
            out->append(", \"branch\": ");
            append_int(star.branch, out);
            out->push_back('}');
        });
        out->append(", \"palace_stars\": ");
        append_list(layer.palace_stars, out, [&](const std::vector<StarId>& ids) {
            append_list(ids, out, [&](StarId id) { append_int(id, out); });
        });
        out->append(", \"period_pillar\": ");
        if (layer.period_pillar)
            write_pillar(layer.period_pillar->stem, layer.period_pillar->branch, out);
        else
            out->append("null");
        out->append(", \"palaces\": ");
        append_list(layer.palaces, out, [&](std::uint8_t p) { append_int(p, out); });
        out->push_back('}');
    });
    out->push_back('}');
    return kOk;
}

Status DocumentJsonWriter::write(const ChartDocument& doc, std::string* out) const {
    if (doc.words != words_) return kInvalidArgument;
    const std::size_t start = out->size();
    out->reserve(start + 64 * 1024);
    std::string* o = out;
    auto failed = [&](Status status) {
        out->resize(start);
        return status;
    };
    const ZiweiAnchors& a = doc.anchors;
    o->append("{\"schema\": ");
    o->append(schema_);
    o->append(", \"profile\": ");
    if (Status s = append_json(doc.profile, o); s != kOk) return failed(s);
    o->append(", \"birth\": ");
    if (Status s = append_json(doc.birth, o); s != kOk) return failed(s);
    o->append(", \"gender\": ");
    append_int(doc.gender, o);
    o->append(", \"gender_name\": ");
    o->append(genders_[doc.gender]);
    o->append(", \"anchors\": [");
    bool first = true;
    auto byte = [&](std::uint8_t value) {
        if (!first) o->append(", ");
        first = false;
        append_int(value, o);
    };
    for (std::uint8_t b : a.solar_pillars) byte(b);
    for (std::uint8_t b : a.lunar_pillars) byte(b);
    for (std::uint8_t b : {a.bureau, a.ziwei, a.tianfu}) byte(b);
    for (std::uint8_t b : a.palace_branches) byte(b);
    o->append("]");
    for (const auto* pillars : {&a.solar_pillars, &a.lunar_pillars}) {
        o->append(pillars == &a.solar_pillars ? ", \"solar_pillars\": [" : ", \"lunar_pillars\": [");
        for (std::size_t i = 0; i + 1 < pillars->size(); i += 2) {
            if (i != 0) o->append(", ");
            write_pillar((*pillars)[i], (*pillars)[i + 1], o);
        }
        o->push_back(']');
    }
    o->append(", \"bureau\": ");
    o->append(bureaus_[a.bureau]);
    o->append(", \"ziwei_branch\": ");
    append_int(a.ziwei, o);
    o->append(", \"tianfu_branch\": ");
    append_int(a.tianfu, o);
    o->append(", \"life_branch\": ");
    append_int(a.palace_branches[0], o);
    o->append(", \"body_branch\": ");
    append_int(doc.body_branch, o);
    o->append(", \"life_master\": ");
    write_star_ref(doc.life_master, o);
    o->append(", \"body_master\": ");
    write_star_ref(doc.body_master, o);
    o->append(", \"birth_transforms\": ");
    write_transform_refs(doc.birth_transforms, o);
    o->append(", \"palace_stems\": ");
    append_list(doc.palace_stems, o, [&](std::uint8_t stem) { append_int(stem, o); });
    o->append(", \"palaces\": [");
    for (std::size_t k = 0; k < kPalaceCount; ++k) {
        const PalaceEntry& p = doc.palaces[k];
        if (k != 0) o->append(", ");
        o->append(palace_heads_[k]);
        append_int(p.branch, o);
        o->append(", \"stem\": ");
        append_int(p.stem, o);
        o->append(", ");
        o->append(ganzhi_[p.stem * kBranchCount + p.branch]);
        o->append(", \"is_body\": ");
        append_bool(p.is_body, o);
        o->append(", \"decade\": {\"index\": ");
        append_int(p.decade.index, o);
        o->append(", \"start_age\": ");
        append_int(p.decade.start_age, o);
        o->append(", \"end_age\": ");
        append_int(p.decade.end_age, o);
        o->append(", \"start_year\": ");
        append_int(p.decade.start_year, o);
        o->append(", \"end_year\": ");
        append_int(p.decade.end_year, o);
        o->append("}, \"small_limit_ages\": ");
        append_list(p.small_limit_ages, o, [&](std::int32_t age) { append_int(age, o); });
        o->append(", \"stars\": ");
        append_list(p.stars, o, [&](StarId id) { append_int(id, o); });
        o->append(", \"three_sides\": ");
        append_list(p.reading.three_sides, o, [&](std::uint8_t side) { append_int(side, o); });
        o->append(", \"flying_transforms\": {");
        for (std::size_t kind = 0; kind < kTransformCount; ++kind) {
            if (kind != 0) o->append(", ");
            o->append(kind_keys_[kind]);
            o->append("{\"star\": ");
            write_star_ref(p.reading.flying_stars[kind], o);
            o->append(", \"palace\": ");
            if (p.reading.flying_palaces[kind] == kNoPalace)
                o->append("null");
            else
                append_int(p.reading.flying_palaces[kind], o);
            o->push_back('}');
        }
        o->append("}}");
    }
    o->append("], \"stars\": ");
    append_list(doc.stars, o, [&](const NatalStarEntry& star) {
        o->append(natal_heads_[star.id]);
        append_int(star.branch, o);
        o->append(", \"palace\": ");
        append_int(star.palace, o);
        o->append(", \"brightness\": ");
        append_int(star.brightness, o);
        o->append(", \"brightness_name\": ");
        const int level = star.brightness;
        o->append(level >= 0 && level < static_cast<int>(kBrightnessCount)
                      ? brightness_[static_cast<std::size_t>(level) + 1]
                      : brightness_[0]);
        o->append(", \"transform_mask\": ");
        append_int(star.transform_mask, o);
        o->append(", \"transforms\": [");
        bool first_mark = true;
        for (int mark = 0; mark < kMarkCount; ++mark) {
            if (((star.transform_mask >> mark) & 1U) == 0) continue;
            if (!first_mark) o->append(", ");
            first_mark = false;
            o->append(marks_[static_cast<std::size_t>(mark)]);
        }
        o->push_back(']');
        o->append(natal_tails_[star.id * 2 + (star.ring_label ? 1 : 0)]);
    });
    o->append(", \"flow_stars\": ");
    append_list(doc.flow_stars, o, [&](const FlowStarEntry& star) {
        o->append(flow_stars_[star.id * 2 + (star.ring_label ? 1 : 0)]);
    });
    o->append(", \"effective_birth_year\": ");
    append_int(doc.effective_birth_year, o);
    o->append(", \"flow\": ");
    if (doc.flow) {
        if (Status s = write_flow(*doc.flow, o); s != kOk) return failed(s);
    } else {
        o->append("null");
    }
    o->append(", \"origin_palace\": ");
    append_int(doc.origin_palace, o);
    o->append(", \"dou_jun\": ");
    if (doc.dou_jun)
        append_int(*doc.dou_jun, o);
    else
        o->append("null");
    o->append(", \"lang\": ");
    o->append(lang_);
    o->append(", \"display\": ");
    o->append(display_);
    o->push_back('}');
    return kOk;
}

}  // namespace veskor::ziwei::document
