/*
 * Turns cast charts into JSON chart documents appended to a JsonBuffer, raising a Status other
 * than kOk as an exception through refuse. calendar_moment_json and the two options functions
 * build the JSON values for a moment and its settings. append_document builds a ChartDocument and
 * writes it, and can splice a "row" member in before its closing brace. append_instant_document
 * casts a request and passes the result to append_document. KeptBirthDocuments casts the natal
 * chart once and keeps its natal text for both boundaries; append and append_flow_part then lay
 * and write only the flow for each target.
 */
#include "document/instant_document.hpp"

#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "flow/request.hpp"
#include "status/status.hpp"

namespace veskor::ziwei::document {

// Label and gender are set only when given, and options is moved in whole. The eight facts are
// added in a fixed order, because the JSON object keeps the order in which members are inserted.
JsonValue calendar_moment_json(const calendar::MomentFacts& f,
                               const std::optional<std::string>& label,
                               std::optional<std::int32_t> gender, JsonObject options) {
    MomentDisplay m;
    if (label) m.label = *label;
    const calendar::CivilTime& c = f.chart_time;
    m.civil_time = {c.year, c.month, c.day, c.hour, c.minute, c.second};
    m.instant_day = f.julian_day;
    m.instant_fraction = f.julian_fraction;
    if (gender) m.gender = *gender;
    // The members of the calendar's facts, in its order (the package's moments keep it).
    JsonArray pillars;
    pillars.reserve(f.solar_pillars.size());
    for (const std::uint8_t p : f.solar_pillars) pillars.emplace_back(int{p});
    // Exactly eight members follow, so this one reserve covers every emplace_back below.
    m.facts.reserve(8);
    m.facts.emplace_back("solar_pillars", std::move(pillars));
    m.facts.emplace_back("lunar_year", f.lunar_year);
    m.facts.emplace_back("lunar_month", int{f.lunar_month});
    m.facts.emplace_back("lunar_day", int{f.lunar_day});
    m.facts.emplace_back("lunar_is_leap", f.lunar_is_leap);
    m.facts.emplace_back("lunar_month_name", int{f.lunar_month_name});
    m.facts.emplace_back("solar_day_from_previous_jie", int{f.solar_day_from_previous_jie});
    m.facts.emplace_back("lunar_month_sequence", int{f.lunar_month_sequence});
    m.options = std::move(options);
    return moment_json(std::move(m));
}

// Keys are listed in the order the document writes them, since JSON objects keep insertion order.
JsonObject natal_options_json(const NatalOptions& o) {
    return {{"rat_hour_mode", o.rat_hour_mode},
            {"leap_month_strategy", o.leap_month_strategy},
            {"chart_mode", o.chart_mode},
            {"wu_hu_dun_boundary", o.wu_hu_dun_boundary},
            {"sihua_boundary", o.sihua_boundary},
            {"body_master_boundary", o.body_master_boundary}};
}

JsonObject flow_options_json(const FlowOptions& o) {
    return {{"boundary", o.boundary},
            {"rat_hour_mode", o.rat_hour_mode},
            {"childhood_strategy", o.childhood_strategy},
            {"deepest_level", o.deepest_level}};
}

namespace {

// kOutOfMemory becomes std::bad_alloc, so callers see it as an ordinary allocation failure. Every
// other status becomes std::invalid_argument, with its message prefixed by "document: ".
[[noreturn]] void refuse(Status status) {
    if (status == kOutOfMemory) throw std::bad_alloc();
    throw std::invalid_argument("document: " + std::string(status_message(status)));
}

}  // namespace

namespace {

// The document of a cast chart (flows laid for `target` when given), appended to *out.
void append_document(const ZiweiChart& chart, const DocumentJsonWriter& writer,
                     const JsonValue& profile, JsonValue birth,
                     const calendar::MomentFacts* target,
                     const std::optional<std::string>& target_label, const FlowOptions& flow_options,
                     std::int32_t small_limit_rounds, std::optional<std::string_view> row_json,
                     JsonBuffer* out) {
    ChartDocumentInput input;
    input.chart = &chart;
    input.profile = profile;
    input.birth = std::move(birth);
    // Without a target the boundary is fixed at 1; with one it comes from the flow options.
    input.boundary = target ? flow_options.boundary : 1;
    input.small_limit_rounds = small_limit_rounds;
    if (target) {
        // A target needs a flow laid on the chart; a chart without one is refused as an invalid
        // argument.
        if (!chart.flow) refuse(kInvalidArgument);
        const ZiweiFlowRecord& record = *chart.flow;
        FlowDocumentInput flow;
        flow.target = calendar_moment_json(*target, target_label, std::nullopt,
                                           flow_options_json(flow_options));
        flow.description = record.description;
        // Packs the pillar at index 4 into the high part and index 5 into the low part, so 3 and 7
        // give 3 * 16 + 7 = 55.
        flow.target_day_pillar =
            static_cast<std::uint8_t>(record.target_pillars[4] * 16 + record.target_pillars[5]);
        input.flow = std::move(flow);
    }
    ChartDocument doc;
    if (Status s = build_chart_document(writer.words(), std::move(input), &doc); s != kOk)
        refuse(s);
    // Recorded so that a failed splice can cut the whole document back out, not just the row.
    const std::size_t before = out->size();
    if (Status s = writer.write(doc, out); s != kOk) refuse(s);
    if (!row_json) return;
    try {
        // The document's closing brace moves after the row's member.
        out->truncate(out->size() - 1);
        out->append(", \"row\": ");
        out->append(*row_json);
        out->append("}\n");
    } catch (...) {
        // append leaves the buffer unchanged when it throws, so truncating to before restores *out
        // to its state at the call, and the exception then goes on.
        out->truncate(before);
        throw;
    }
}

}  // namespace

void append_instant_document(std::shared_ptr<const ZiweiContextState> state,
                             const DocumentJsonWriter& writer, const JsonValue& profile,
                             const InstantDocumentRequest& request,
                             std::int32_t small_limit_rounds,
                             std::optional<std::string_view> row_json, JsonBuffer* out) {
    const InstantCastRequest& r = request.cast;
    // The target pointer is null when the cast has no target, which makes append_document write a
    // document without a flow.
    const InstantCast cast = cast_instant(std::move(state), r);
    append_document(cast.chart, writer, profile,
                    calendar_moment_json(cast.birth, request.birth_label, r.gender,
                                         natal_options_json(r.natal)),
                    cast.target ? &*cast.target : nullptr, request.target_label, r.flow,
                    small_limit_rounds, row_json, out);
}

KeptBirthDocuments::KeptBirthDocuments(std::shared_ptr<const ZiweiContextState> state,
                                       const DocumentJsonWriter& writer,
                                       const JsonValue& profile,
                                       const InstantDocumentRequest& request,
                                       std::int32_t small_limit_rounds)
    : utc_seconds_(request.cast.birth.utc_seconds), writer_(&writer) {
    // The copied request has its target cleared, so only the natal chart is cast and kept. The
    // flows are laid later on copies of it.
    InstantCastRequest r = request.cast;
    r.target.reset();
    natal_ = cast_instant(std::move(state), r);
    const JsonValue moment = calendar_moment_json(natal_.birth, request.birth_label, r.gender,
                                                  natal_options_json(r.natal));
    // Writes the natal part once for each boundary, into natal_parts_ indexed by that boundary.
    // origin_palace_ ends up holding the value from the last pass.
    for (const std::int32_t boundary : {kSolarBoundary, kLunarBoundary}) {
        ChartDocumentInput input;
        input.chart = &natal_.chart;
        input.profile = profile;
        input.birth = moment;
        input.boundary = boundary;
        input.small_limit_rounds = small_limit_rounds;
        ChartDocument doc;
        if (Status s = build_chart_document(writer.words(), std::move(input), &doc); s != kOk)
            refuse(s);
        if (Status s = writer.write_natal_part(doc, &natal_parts_[boundary]); s != kOk)
            refuse(s);
        origin_palace_ = doc.origin_palace;
    }
    // When both boundaries give the same natal text, the solar buffer is freed and natal_of_ sends
    // solar requests to the lunar copy, so only one copy is kept.
    if (natal_parts_[kSolarBoundary].view() == natal_parts_[kLunarBoundary].view()) {
        natal_parts_[kSolarBoundary] = JsonBuffer();
        natal_of_[kSolarBoundary] = kLunarBoundary;
    }
}

std::string_view KeptBirthDocuments::append_flow_part(
    const InstantMoment& target, const FlowOptions& flow,
    const std::optional<std::string>& target_label, JsonBuffer* out) const {
    // Facts are taken relative to the kept birth instant. The natal chart is copied so that laying
    // a flow never changes the kept one.
    const calendar::MomentFacts facts = target_facts(utc_seconds_, target);
    ZiweiChart chart = natal_.chart;
    lay_flow(chart, facts, flow);  // refuses a boundary other than the two
    // The boundary check also keeps the index into natal_of_ and natal_parts_ below within their
    // two entries.
    if (!chart.flow || (flow.boundary != kSolarBoundary && flow.boundary != kLunarBoundary))
        refuse(kInvalidArgument);
    const ZiweiFlowRecord& record = *chart.flow;
    FlowDocumentInput given;
    given.target = calendar_moment_json(facts, target_label, std::nullopt, flow_options_json(flow));
    given.description = record.description;
    given.target_day_pillar =
        static_cast<std::uint8_t>(record.target_pillars[4] * 16 + record.target_pillars[5]);
    FlowPart part;
    if (Status s = build_flow_part(*writer_->words(), chart, std::move(given), &part); s != kOk)
        refuse(s);
    if (Status s = writer_->write_flow_part(&part.flow, origin_palace_, part.dou_jun, out);
        s != kOk)
        refuse(s);
    // The returned view points into this object's kept buffer, not into *out. The caller must
    // place this natal text before the flow part it just received.
    return natal_parts_[natal_of_[static_cast<std::size_t>(flow.boundary)]].view();
}

void KeptBirthDocuments::append(const InstantMoment& target, const FlowOptions& flow,
                                const std::optional<std::string>& target_label,
                                JsonBuffer* out) const {
    // The flow part goes into a local buffer first, so a refused or failed flow leaves *out
    // untouched. Natal then flow are appended in that order, and any throw rolls *out back to its
    // size before the call.
    JsonBuffer rest;
    const std::string_view natal = append_flow_part(target, flow, target_label, &rest);
    const std::size_t before = out->size();
    try {
        out->append(natal);
        out->append(rest.view());
    } catch (...) {
        out->truncate(before);
        throw;
    }
}

}  // namespace veskor::ziwei::document
