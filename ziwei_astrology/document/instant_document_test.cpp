/*
 * Checks the instant documents against the parts they are built from. Each moment's JSON is
 * compared with recorded text, and append_instant_document's line with the document built by hand
 * from the same cast and written by the same writer. Refusals must leave the buffer as it was. A
 * KeptBirthDocuments must write, for many targets and both year boundaries, the same bytes as the
 * whole request. Finally, the natal and flow parts joined must equal the whole document. Every
 * test uses the standard state and plain words, so each star is named s<id>.
 */
#include "document/instant_document.hpp"

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "cast/standard_state_support.hpp"
#include "document/chart_document.hpp"
#include "document/standard_words_support.hpp"

namespace veskor::ziwei::document {
namespace {

using veskor::ziwei::testing::kBeijing;
using veskor::ziwei::testing::kBirthUtc;
using veskor::ziwei::testing::kTargetUtc;
using veskor::ziwei::testing::plain_words;
using veskor::ziwei::testing::standard_state;


// The shared request is a birth on the Beijing clock with gender 1, plus a target instant.
// target_label stays unset, so the target moment's label is null. The birth label holds quotes, so
// escaping shows up in the text.
InstantDocumentRequest example_request() {
    InstantDocumentRequest request;
    request.cast.birth = {kBirthUtc, {kBeijing}};
    request.cast.gender = 1;
    request.cast.target = InstantMoment{kTargetUtc, {kBeijing}};
    request.birth_label = "Female born 1984-07-15 14:30 \"Beijing\"";
    return request;
}

// Serializes a value with append_json; a status other than kOk fails the test without stopping it.
std::string text_of(const JsonValue& value) {
    std::string out;
    EXPECT_EQ(append_json(value, &out), kOk);
    return out;
}

// The moments as examples/birth-1984-07-15-female.json and examples/target-2024-07-01.json
// record them (their facts as almanacs print them: jia-zi xin-wei geng-xu gui-wei, lunar
// 1984-06-17, nine days after the term; jia-chen geng-wu bing-yin jia-wu, lunar 2024-05-26),
// with every option as the package fills them in, the calendar's month sequence added.
constexpr std::string_view kBirthJson =
    R"({"label": "Female born 1984-07-15 14:30 \"Beijing\"", )"
    R"("civil_time": {"year": 1984, "month": 7, "day": 15, "hour": 14, "minute": 30, )"
    R"("second": 0}, "instant": {"day": 2445896, "fraction": 0.7708333333333334}, )"
    R"("gender": 1, "facts": {"solar_pillars": [0, 119, 106, 151], "lunar_year": 1984, )"
    R"("lunar_month": 6, "lunar_day": 17, "lunar_is_leap": false, "lunar_month_name": 6, )"
    R"("solar_day_from_previous_jie": 9, "lunar_month_sequence": 6}, "options": )"
    R"({"rat_hour_mode": 0, "leap_month_strategy": 2, "chart_mode": 0, )"
    R"("wu_hu_dun_boundary": 1, "sihua_boundary": 1, "body_master_boundary": 1}})";
constexpr std::string_view kTargetJson =
    R"({"label": null, "civil_time": {"year": 2024, "month": 7, "day": 1, "hour": 12, )"
    R"("minute": 0, "second": 0}, "instant": {"day": 2460492, "fraction": )"
    R"(0.6666666666666666}, "facts": {"solar_pillars": [4, 102, 34, 6], "lunar_year": 2024, )"
    R"("lunar_month": 5, "lunar_day": 26, "lunar_is_leap": false, "lunar_month_name": 5, )"
    R"("solar_day_from_previous_jie": 27, "lunar_month_sequence": 5}, "options": )"
    R"({"boundary": 1, "rat_hour_mode": 0, "childhood_strategy": 0, "deepest_level": 4}})";

// Each moment, built from the cast's own facts, must match the recorded text byte for byte,
// including member order and the digits of the instant's fraction.
TEST(InstantDocument, ShowsTheCalendarsMomentsAsRecorded) {
    const auto request = example_request();
    const InstantCast cast = cast_instant(standard_state(), request.cast);
    // The birth is given gender 1 and so gets a gender member; the target below is given nullopt,
    // and kTargetJson has no gender member.
    EXPECT_EQ(text_of(calendar_moment_json(cast.birth, request.birth_label, 1,
                                           natal_options_json(request.cast.natal))),
              kBirthJson);
    ASSERT_TRUE(cast.target.has_value());
    EXPECT_EQ(text_of(calendar_moment_json(*cast.target, std::nullopt, std::nullopt,
                                           flow_options_json(request.cast.flow))),
              kTargetJson);
}

// The line is the document built from the same cast, with the row's member last.
TEST(InstantDocument, WritesTheDocumentOfTheCastAndTheRow) {
    const auto state = standard_state();
    const auto words = plain_words(state->tables.star_count);
    const DocumentJsonWriter writer(words);
    const JsonValue profile = JsonObject{{"name", "standard"}};
    const auto request = example_request();

    const InstantCast cast = cast_instant(state, request.cast);
    ChartDocumentInput input;
    input.chart = &cast.chart;
    input.profile = profile;
    input.birth = calendar_moment_json(cast.birth, request.birth_label, 1,
                                       natal_options_json(request.cast.natal));
    // The flow input takes two target pillar entries packed into one byte as p[4] * 16 + p[5]; for
    // example, 3 and 7 give 55.
    const Pillars& p = cast.chart.flow->target_pillars;
    input.flow = FlowDocumentInput{
        calendar_moment_json(*cast.target, std::nullopt, std::nullopt,
                             flow_options_json(request.cast.flow)),
        cast.chart.flow->description, static_cast<std::uint8_t>(p[4] * 16 + p[5])};
    ChartDocument doc;
    ASSERT_EQ(build_chart_document(words, std::move(input), &doc), kOk);
    std::string expected;
    ASSERT_EQ(writer.write(doc, &expected), kOk);
    // The birth and target texts must appear whole inside the written document, which ties this
    // expectation to the recorded moments above.
    ASSERT_NE(expected.find(std::string(R"("birth": )") + std::string(kBirthJson)),
              std::string::npos);
    ASSERT_NE(expected.find(std::string(R"({"target": )") + std::string(kTargetJson)),
              std::string::npos);

    JsonBuffer out;
    // The prefix shows that the call appends to the buffer rather than replacing its contents.
    out.append("kept|");
    append_instant_document(state, writer, profile, request, 10, std::nullopt, &out);
    EXPECT_EQ(out.view(), "kept|" + expected);

    out.clear();
    append_instant_document(state, writer, profile, request, 10, R"({"line": 2, "n": "é"})",
                            &out);
    // With a row, the document's closing brace is dropped, the row member is written before a new
    // closing brace, and a line break ends the line.
    EXPECT_EQ(out.view(), expected.substr(0, expected.size() - 1) +
                              R"(, "row": {"line": 2, "n": "é"}})" + "\n");
}

// A request the calendar or the engine refuses leaves the text as it was.
TEST(InstantDocument, RefusalsLeaveTheTextUnchanged) {
    const auto state = standard_state();
    const DocumentJsonWriter writer(plain_words(state->tables.star_count));
    struct Case {
        const char* name;
        void (*change)(InstantDocumentRequest&);
        const char* message_start;
    };
    // Each case is refused at a different stage: the target's check against the birth, the
    // calendar's range for the birth, and the engine's check of the flow options. The start of the
    // message tells which stage refused it.
    const Case cases[] = {
        {"target before the birth",
         [](InstantDocumentRequest& r) { r.cast.target->utc_seconds = kBirthUtc - 86400; },
         "target: "},
        {"birth beyond the calendar",
         [](InstantDocumentRequest& r) { r.cast.birth.utc_seconds = -10'000'000'000'000; },
         "birth: "},
        {"a flow depth out of range",
         [](InstantDocumentRequest& r) { r.cast.flow.deepest_level = 9; }, "invalid Ziwei"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = example_request();
        c.change(request);
        JsonBuffer out;
        out.append("kept");
        try {
            // Even with a row to write and a null profile, a refusal must leave out exactly as it
            // was.
            append_instant_document(state, writer, nullptr, request, 10, "{}", &out);
            ADD_FAILURE() << "not refused";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string_view(e.what()).substr(0, std::strlen(c.message_start)),
                      c.message_start);
        }
        EXPECT_EQ(out.view(), "kept");
    }
}

// A birth kept and flowed to target after target writes the bytes of each whole request,
// whichever way of counting years each target takes; a target it refuses leaves the text as it
// was and the kept birth usable.
TEST(InstantDocument, AKeptBirthWritesEachTargetsDocument) {
    const auto state = standard_state();
    const auto words = plain_words(state->tables.star_count);
    const DocumentJsonWriter writer(words);
    const JsonValue profile = JsonObject{{"name", "standard"}};
    // The example's birth, and one between the lunar new year (1984-02-02) and the start of
    // spring (1984-02-04), whose years and decades the two ways of counting place apart.
    constexpr std::int64_t kDay = 86400, kYear = 365 * kDay;
    auto winter = example_request();
    winter.cast.birth.utc_seconds = 444628800;  // 1984-02-03 12:00 in Beijing
    // Each birth gets its own kept documents. The winter birth is one whose natal parts differ
    // between the two boundaries, so both stored parts are used.
    for (const auto& base : {example_request(), winter}) {
        const std::int64_t born = base.cast.birth.utc_seconds;
        SCOPED_TRACE(born);
        const KeptBirthDocuments birth(state, writer, profile, base, 10);
        // The kept natal chart carries no flow layers; this is checked again after the refusals
        // below.
        EXPECT_TRUE(birth.natal_chart().layers.empty());

        struct Case {
            const char* name;
            std::int64_t utc_seconds;
            std::int32_t offset;
            std::int32_t boundary;
            std::int32_t deepest_level;
            std::optional<std::string> label;
        };
        // The targets vary the year, the boundary (0 and 1), the depth, the zone offset and the
        // label, and include the birth's own instant. The label with quotes checks escaping in the
        // flow part.
        const Case cases[] = {
            {"the example's target", kTargetUtc, kBeijing, 1, 4, std::nullopt},
            {"a year later, labelled", kTargetUtc + kYear, kBeijing, 1, 4, "Flow target"},
            {"solar-term years, three layers", kTargetUtc + 40 * kDay, kBeijing, 0, 2, {}},
            {"another zone's clock", kTargetUtc + 7200, -5 * 3600, 1, 4, std::nullopt},
            {"the birth's own instant", born, kBeijing, 1, 4, std::nullopt},
            {"solar-term years, five layers", kTargetUtc + 200 * kDay, kBeijing, 0, 4, {}},
            {"the decade alone: no yearly layer", kTargetUtc, kBeijing, 1, 0, std::nullopt},
            {"lunar years again, two layers", kTargetUtc - 3 * kYear, kBeijing, 1, 1, "\"x\""},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            auto request = base;
            request.cast.target = InstantMoment{c.utc_seconds, {c.offset}};
            request.cast.flow.boundary = c.boundary;
            request.cast.flow.deepest_level = c.deepest_level;
            request.target_label = c.label;
            JsonBuffer whole;
            append_instant_document(state, writer, profile, request, 10, std::nullopt, &whole);
            JsonBuffer kept;
            kept.append("x");
            birth.append(*request.cast.target, request.cast.flow, c.label, &kept);
            // The kept output after its prefix must equal the whole request's text byte for byte.
            EXPECT_EQ(kept.view(), "x" + std::string(whole.view()));
        }

        JsonBuffer out;
        out.append("kept");
        FlowOptions too_deep;
        too_deep.deepest_level = 9;
        FlowOptions no_such_boundary;
        no_such_boundary.boundary = 2;
        // Each refused target fails a different check: one second before the birth, a depth of 9,
        // and a boundary of 2, beyond the two boundaries the kept parts are stored for.
        const struct {
            const char* name;
            InstantMoment target;
            FlowOptions flow;
        } refused[] = {
            {"before the birth", {born - 1, {kBeijing}}, FlowOptions{}},
            {"a depth of 9", {kTargetUtc, {kBeijing}}, too_deep},
            {"a boundary of 2", {kTargetUtc, {kBeijing}}, no_such_boundary},
        };
        for (const auto& r : refused) {
            SCOPED_TRACE(r.name);
            EXPECT_THROW(birth.append(r.target, r.flow, std::nullopt, &out),
                         std::invalid_argument);
            // A refusal must leave out as it was, so the same buffer is checked again after each
            // of the three.
            EXPECT_EQ(out.view(), "kept");
        }
        EXPECT_TRUE(birth.natal_chart().layers.empty());
    }
}

// A document without flows written in its natal and flow parts is the whole document's text.
TEST(InstantDocument, TheTwoPartsOfADocumentAreTheWhole) {
    const auto state = standard_state();
    const auto words = plain_words(state->tables.star_count);
    const DocumentJsonWriter writer(words);
    auto request = example_request();
    // Without a target the cast has no flow, so the flow part below is written with a null flow
    // argument.
    request.cast.target.reset();
    const InstantCast cast = cast_instant(state, request.cast);
    ChartDocumentInput input;
    input.chart = &cast.chart;
    input.profile = JsonObject{{"name", "standard"}};
    input.birth = calendar_moment_json(cast.birth, request.birth_label, request.cast.gender,
                                       natal_options_json(request.cast.natal));
    ChartDocument doc;
    ASSERT_EQ(build_chart_document(words, std::move(input), &doc), kOk);
    JsonBuffer whole, parts;
    ASSERT_EQ(writer.write(doc, &whole), kOk);
    ASSERT_EQ(writer.write_natal_part(doc, &parts), kOk);
    // The natal part stops right after the flow key, so the flow part must write the flow's value
    // and every member after it.
    EXPECT_TRUE(parts.view().ends_with(", \"flow\": "));
    ASSERT_EQ(writer.write_flow_part(nullptr, doc.origin_palace, doc.dou_jun, &parts), kOk);
    EXPECT_EQ(parts.view(), whole.view());
}

}  // namespace
}  // namespace veskor::ziwei::document
