// The chart document of a chart cast from UTC instants, as one JSON line: the calendar's facts
// of each moment, the chart, its flows and the document, all in native code. Each moment is
// shown as the package's moments show one read from a civil or lunar time: the label the
// reader gave it, the chart clock's civil time, the instant and the facts as the calendar
// computed them (in the calendar's order), the gender of a birth and every option with its
// default filled in, in the options' own order.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "calendar/calendar.hpp"
#include "cast/instant_cast.hpp"
#include "document/chart_document.hpp"
#include "document/document_json.hpp"
#include "document/json_value.hpp"

namespace veskor::ziwei::document {

// What a reader gave beside the instants: the moments' labels (null when none).
struct InstantDocumentRequest {
    InstantCastRequest cast;
    std::optional<std::string> birth_label;
    std::optional<std::string> target_label;
};

// A moment as the document shows it (moment_json's form), its civil time, instant and facts
// from the calendar.
JsonValue calendar_moment_json(const calendar::MomentFacts& facts,
                               const std::optional<std::string>& label,
                               std::optional<std::int32_t> gender, JsonObject options);

// create_chart's and set_flow's options as a moment shows them: every option, in order.
JsonObject natal_options_json(const NatalOptions& options);
JsonObject flow_options_json(const FlowOptions& options);

// Casts the request's chart (cast_instant) and appends its document's JSON text in the
// writer's words, `profile` shown as the document's profile entry, `small_limit_rounds` ages a
// palace. With `row_json` (compact JSON text of the reader's own columns, as the package
// writes it), the document's last member is followed by `, "row": <row_json>` and the line
// ends in a line break: one line of a batch's output. Throws what cast_instant throws,
// std::invalid_argument "document: ..." when the document is refused, std::bad_alloc; on
// failure *out is unchanged (its capacity may have grown).
void append_instant_document(std::shared_ptr<const ZiweiContextState> state,
                             const DocumentJsonWriter& writer, const JsonValue& profile,
                             const InstantDocumentRequest& request,
                             std::int32_t small_limit_rounds,
                             std::optional<std::string_view> row_json, JsonBuffer* out);

// A birth cast once for one flow target after another (a page stepping through the years):
// its natal chart without flows, and the part of its document no target changes (every member
// before the flow, for each way of counting years) written once, in the writer's words, the
// profile shown as the profile entry, `small_limit_rounds` ages a palace.
class KeptBirthDocuments {
  public:
    // The birth of a request (its target is not read). The writer is kept by reference and
    // must outlive this. Throws what cast_instant throws for the birth, std::invalid_argument
    // "document: ..." when its document is refused, std::bad_alloc.
    KeptBirthDocuments(std::shared_ptr<const ZiweiContextState> state,
                       const DocumentJsonWriter& writer, const JsonValue& profile,
                       const InstantDocumentRequest& request, std::int32_t small_limit_rounds);

    // append_instant_document's text (without a row) for the birth's own request with this
    // target, flow options and target label. Throws what append_instant_document throws for
    // the target; on failure *out is unchanged.
    void append(const InstantMoment& target, const FlowOptions& flow,
                const std::optional<std::string>& target_label, JsonBuffer* out) const;

    // The same text in two parts: appends the flow part (the flow and the members after it)
    // and returns the natal part that goes before it (valid while this lives). Throws as
    // append; on failure *out is unchanged.
    std::string_view append_flow_part(const InstantMoment& target, const FlowOptions& flow,
                                      const std::optional<std::string>& target_label,
                                      JsonBuffer* out) const;

    const ZiweiChart& natal_chart() const noexcept { return natal_.chart; }

  private:
    InstantCast natal_;
    std::int64_t utc_seconds_ = 0;
    const DocumentJsonWriter* writer_;
    std::uint8_t origin_palace_ = 0;
    // By the flows' boundary (kSolarBoundary, kLunarBoundary): the decades and the effective
    // birth year count years by it. Most births' two parts are the same text, kept once.
    std::array<JsonBuffer, 2> natal_parts_;
    std::array<std::size_t, 2> natal_of_{0, 1};  // the part of each boundary
};

}  // namespace veskor::ziwei::document
