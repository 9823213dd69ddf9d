/*
 * Tests that a chart record says the same as the chart document built from the same cast: the same
 * palaces, stars, decades and flow layers. They also check that a record or column set reused
 * across casts keeps nothing from before, and that refused input leaves the output as it was. The
 * data runs cast_instant, then build_chart_document and cast_chart_record from the same request,
 * then append_summary_record or RecordColumns. The hand-written fixtures small_record and
 * small_words feed the exact-text and exact-column checks, so their numbers and the expected
 * strings below must change together.
 */
#include "document/chart_record.hpp"

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cast/standard_state_support.hpp"
#include "document/chart_document.hpp"
#include "document/standard_words_support.hpp"

namespace veskor::ziwei::document {
namespace {

using veskor::ziwei::testing::kBeijing;
using veskor::ziwei::testing::kTargetUtc;
using veskor::ziwei::testing::plain_words;
using veskor::ziwei::testing::standard_state;


// One row of the cast table. The defaulted members let most rows give only a name, the two
// instants and a gender.
struct CastCase {
    const char* name;
    std::int64_t birth_utc;
    std::int32_t gender;
    // With no target the cast has no flow, so the record must have no target and no layers.
    std::optional<std::int64_t> target_utc;
    bool leap = false;  // born in a leap month
    calendar::ChartClock clock = calendar::ChartClock::civil;
    // Passed both to the cast request and to the document input, so both sides use one boundary.
    // Only the fourth row sets 0.
    std::int32_t boundary = 1;
};

// The record says what the chart's document says: the same stars on the same palaces with
// the same brightness and marks, the same decades and flow layers.
TEST(ChartRecord, SaysWhatTheChartDocumentSays) {
    // Four casts: one with a target, one without, one in a leap month and one on the true-solar
    // clock with boundary 0.
    const CastCase cases[] = {
        {"1990-02-10 08:00, target 2024-07-01 12:00", 634608000, 0, 1719806400},
        {"1984-07-15 23:30 (late rat hour), no target", 458753400, 1, std::nullopt},
        {"2020-06-01 12:00 (the leap fourth month), target 2090", 1590984000, 1, 3805869600,
         true},
        {"1955-11-30 05:45 true solar, solar-term years", -444622500, 0, 978279000, false,
         calendar::ChartClock::true_solar, 0},
    };
    const auto state = standard_state();
    const auto words = plain_words(state->tables.star_count);
    // Declared outside the loop so each case casts over the previous case's record. The reuse
    // check below depends on this.
    ChartRecord reused;  // each case cast into it again, after the case before
    for (const CastCase& c : cases) {
        SCOPED_TRACE(c.name);
        InstantCastRequest request;
        // Birth and target share one zone, longitude and clock, so the record and the document see
        // the same instants.
        request.birth = {c.birth_utc, {kBeijing, 116.4, c.clock}};
        request.gender = c.gender;
        if (c.target_utc) request.target = InstantMoment{*c.target_utc, {kBeijing, 116.4, c.clock}};
        request.flow.boundary = c.boundary;
        const InstantCast cast = cast_instant(state, request);

        ChartDocumentInput input;
        input.chart = &cast.chart;
        input.boundary = c.boundary;
        // Flow input is given only when the cast made a flow. The byte packs entries 4 and 5 of
        // the target pillars as high and low nibble, so 3 and 7 give 0x37 = 55.
        if (cast.chart.flow) {
            const Pillars& p = cast.chart.flow->target_pillars;
            input.flow = FlowDocumentInput{nullptr, cast.chart.flow->description,
                                           static_cast<std::uint8_t>(p[4] * 16 + p[5])};
        }
        ChartDocument doc;
        // Asserted rather than expected, because every later comparison reads doc.
        ASSERT_EQ(build_chart_document(words, std::move(input), &doc), kOk);

        // A record cast into fresh storage is the reference for the reused one.
        const ChartRecord record = cast_chart_record(state, request);
        // Cast into a record kept from the case before (its storage reused): the same record,
        // nothing left of the one before.
        cast_chart_record(state, request, &reused);
        // Comparing the whole summary text catches any stale field in the reused record, not just
        // the sizes checked below.
        std::string once, again;
        ASSERT_EQ(append_summary_record(record, "{}", &once), kOk);
        ASSERT_EQ(append_summary_record(reused, "{}", &again), kOk);
        EXPECT_EQ(again, once);
        EXPECT_EQ(reused.stars.size(), record.stars.size());
        EXPECT_EQ(reused.layers.size(), record.layers.size());
        EXPECT_EQ(reused.layer_stars, record.layer_stars);
        EXPECT_EQ(record.gender, doc.gender);
        EXPECT_EQ(record.bureau, doc.anchors.bureau);
        // Palace 0's branch is the life palace's branch.
        EXPECT_EQ(record.life_branch, doc.anchors.palace_branches[0]);
        EXPECT_EQ(record.body_branch, doc.body_branch);
        std::size_t natal_stars = 0;
        // Each palace's stars are the slice of record.stars from first_star, star_count long. Each
        // star is matched by id to the document's entry, and the last match wins.
        for (std::size_t k = 0; k < kPalaceCount; ++k) {
            const RecordPalace& p = record.palaces[k];
            const PalaceEntry& d = doc.palaces[k];
            EXPECT_EQ(p.branch, d.branch);
            EXPECT_EQ(p.stem, d.stem);
            std::vector<StarId> ids;
            for (std::uint32_t i = 0; i < p.star_count; ++i) {
                const RecordStar& star = record.stars[p.first_star + i];
                ids.push_back(star.id);
                const NatalStarEntry* entry = nullptr;
                for (const NatalStarEntry& e : doc.stars)
                    if (e.id == star.id) entry = &e;
                ASSERT_NE(entry, nullptr);
                EXPECT_EQ(star.brightness, entry->brightness);
                EXPECT_EQ(star.marks, entry->transform_mask);
                // The document must place the star on the same palace index that lists it in the
                // record.
                EXPECT_EQ(entry->palace, k);
            }
            const auto on_palace = doc.stars_of(k);
            // The record keeps the document's order of stars on each palace, not just the same
            // set.
            EXPECT_EQ(ids, std::vector<StarId>(on_palace.begin(), on_palace.end()));
            natal_stars += ids.size();
            EXPECT_EQ(p.start_age, d.decade.start_age);
            EXPECT_EQ(p.end_age, d.decade.end_age);
            EXPECT_EQ(p.start_year, d.decade.start_year);
            EXPECT_EQ(p.end_year, d.decade.end_year);
        }
        // The palace slices together cover every natal star exactly once, and their total equals
        // the tables' natal star count.
        EXPECT_EQ(natal_stars, doc.stars.size());
        EXPECT_EQ(natal_stars, state->tables.natal_star_count);

        // The moments are the calendar's.
        const calendar::CivilTime& t = cast.birth.chart_time;
        // civil_time holds year, month, day, hour, minute and second in that order, taken from the
        // chart time rather than the UTC instant.
        EXPECT_EQ(record.birth.civil_time,
                  (std::array<std::int32_t, 6>{t.year, t.month, t.day, t.hour, t.minute, t.second}));
        EXPECT_EQ(record.birth.day, cast.birth.julian_day);
        EXPECT_EQ(record.birth.fraction, cast.birth.julian_fraction);
        // The leap flag comes from the calendar facts and must match the flag given in the case
        // row.
        EXPECT_EQ(record.facts.lunar_is_leap, c.leap);
        // The facts text must equal what record_facts writes for the same birth moment.
        EXPECT_EQ(record.facts.json, record_facts(cast.birth).json);

        // A target exists exactly when the document has flow. Without one the record has no layers
        // and the flow checks are skipped.
        ASSERT_EQ(record.target.has_value(), doc.flow.has_value());
        if (!doc.flow) {
            EXPECT_TRUE(record.layers.empty());
            continue;
        }
        EXPECT_EQ(record.target->day, cast.target->julian_day);
        ASSERT_EQ(record.layers.size(), doc.flow->layers.size());
        for (std::size_t i = 0; i < record.layers.size(); ++i) {
            const RecordLayer& layer = record.layers[i];
            const LayerEntry& d = doc.flow->layers[i];
            EXPECT_EQ(layer.level, d.level);
            EXPECT_EQ(layer.palace, d.palace);
            EXPECT_EQ(layer.life_branch, d.life_palace);
            EXPECT_EQ(layer.stem, d.coordinate_stem);
            EXPECT_EQ(layer.transforms, d.transforms);
            EXPECT_EQ(layer.palaces, d.palaces);
            // A layer's stars on branch b are the slice of layer_stars between branch_starts[b]
            // and branch_starts[b + 1], so branch_starts has one more entry than there are
            // branches.
            for (std::size_t b = 0; b < kBranchCount; ++b) {
                const auto on_branch = d.palace_stars.on(b);
                EXPECT_EQ(std::vector<StarId>(
                              record.layer_stars.begin() + layer.branch_starts[b],
                              record.layer_stars.begin() + layer.branch_starts[b + 1]),
                          std::vector<StarId>(on_branch.begin(), on_branch.end()));
            }
        }
    }
}

// Each inconsistent input must be refused before out is touched.
TEST(ChartRecord, RefusalsLeaveTheOutputUnchanged) {
    InstantCastRequest request;
    request.birth = {634608000, {kBeijing}};
    request.target = InstantMoment{kTargetUtc, {kBeijing}};
    const InstantCast cast = cast_instant(standard_state(), request);
    const RecordMoment moment;
    ChartRecord out;
    // Gender 7 is a sentinel: if a refused build wrote any field, this would change.
    out.gender = 7;
    // Three bad inputs: a chart with no state, layers with no target moment, and a target moment
    // with no layers.
    ZiweiChart stateless = cast.chart;
    stateless.state.reset();
    ZiweiChart natal_only = cast.chart;
    natal_only.layers.clear();
    natal_only.flow.reset();
    const struct {
        const char* name;
        const ZiweiChart* chart;
        std::optional<RecordMoment> target;
    } cases[] = {
        {"no state", &stateless, moment},
        {"flow layers without a target", &cast.chart, std::nullopt},
        {"a target without flow layers", &natal_only, moment},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(build_chart_record(*c.chart, moment, RecordFacts{}, c.target, &out),
                  kInvalidArgument);
        // The sentinel must survive each refusal.
        EXPECT_EQ(out.gender, 7);
    }
    // A natal-only chart without a target is the consistent pair, so it is accepted and clears the
    // target.
    EXPECT_EQ(build_chart_record(natal_only, moment, RecordFacts{}, std::nullopt, &out), kOk);
    EXPECT_FALSE(out.target);
}

// The facts JSON has a fixed key order in which lunar_month_sequence comes last, after
// solar_day_from_previous_jie. The order in which the fields are set here does not matter.
TEST(RecordFacts, TheCalendarsFactsInItsOrder) {
    calendar::MomentFacts f;
    f.solar_pillars = {6, 114, 119, 38};
    f.lunar_year = 2020;
    f.lunar_month = 4;
    f.lunar_day = 10;
    f.lunar_is_leap = true;
    f.lunar_month_name = 4;
    f.lunar_month_sequence = 5;
    f.solar_day_from_previous_jie = 27;
    f.julian_day = 2459002;
    f.julian_fraction = 0.25;
    f.chart_time = {2020, 6, 1, 12, 0, 0};
    EXPECT_EQ(record_facts(f).json,
              R"({"solar_pillars":[6,114,119,38],"lunar_year":2020,"lunar_month":4,)"
              R"("lunar_day":10,"lunar_is_leap":true,"lunar_month_name":4,)"
              R"("solar_day_from_previous_jie":27,"lunar_month_sequence":5})");
    // record_moment takes the chart time, the Julian day and the fraction directly from the facts.
    const RecordMoment m = record_moment(f);
    EXPECT_EQ(m.civil_time, (std::array<std::int32_t, 6>{2020, 6, 1, 12, 0, 0}));
    EXPECT_EQ(m.day, 2459002);
    EXPECT_EQ(m.fraction, 0.25);
}

// A record written by hand: two palaces hold stars (one without a brightness level, one with
// two transform marks), one flow layer with a missing transform.
ChartRecord small_record(bool flows) {
    // small_record: every expected string and column in the tests below follows from these values.
    ChartRecord r;
    r.birth = {{1990, 2, 10, 8, 5, 0}, 2447932, 0.5};
    r.facts.solar_pillars = {102, 34, 6, 2};
    r.facts.lunar_year = 1990;
    r.facts.lunar_month = 1;
    r.facts.lunar_day = 15;
    r.facts.json = R"({"lunar_year":1990})";
    r.gender = 1;
    r.bureau = 3;
    r.life_branch = 2;
    r.body_branch = 6;
    // Each star is {id, brightness, marks}. Star 7 has brightness -1 and no marks. Star 3's mask
    // has bits 4 and 11 set, so it is written with marks [4,11].
    r.stars = {{0, 5, 0b1}, {7, -1, 0}, {3, 2, 0b1000'0001'0000}};
    for (std::size_t k = 0; k < kPalaceCount; ++k) {
        RecordPalace& p = r.palaces[k];
        // The branch runs backwards from 2: k = 0 gives 2, k = 2 gives 0 and k = 3 gives 11. The
        // stem is k mod 10.
        p.branch = static_cast<std::uint8_t>((14 - k) % 12);
        p.stem = static_cast<std::uint8_t>(k % 10);
        // Palace 0 holds stars 0 and 1, palace 1 holds star 2, and every other palace holds an
        // empty slice starting at 3, the end of the list.
        p.first_star = k == 0 ? 0 : k == 1 ? 2 : 3;
        p.star_count = k == 0 ? 2 : k == 1 ? 1 : 0;
        // Decade ages start at 3 + 10k, so palace 11 starts at 113 and ends at 122.
        p.start_age = static_cast<std::int32_t>(3 + 10 * k);
        p.end_age = p.start_age + 9;
        p.start_year = 1992 + 10 * static_cast<std::int32_t>(k);
        p.end_year = p.start_year + 9;
    }
    if (flows) {
        // The target has a negative year, a negative day and a tiny fraction, to test the edge
        // formatting "-005-12-31" and 1e-05.
        r.target = RecordMoment{{-5, 12, 31, 23, 59, 59}, -1, 1e-05};
        RecordLayer layer;
        layer.level = 0;
        layer.palace = 4;
        layer.life_branch = 10;
        layer.stem = 9;
        // kNoStar in a transform slot is written as null, while 65534 is written as a plain
        // number.
        layer.transforms = {12, kNoStar, 0, 65534};
        for (std::size_t b = 0; b < kBranchCount; ++b)
            layer.palaces[b] = static_cast<std::uint8_t>((22 - b) % 12);
        r.layer_stars = {120, 121, 130};
        // There are thirteen starts for twelve branches: branch 1 holds stars 120 and 121, branch
        // 11 holds star 130, and the rest are empty.
        layer.branch_starts = {0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3};
        r.layers = {layer};
    }
    return r;
}

// The expected decades text for small_record's unchanged ages and years, e.g. "[3,12,1992,2001]"
// for k = 0.
std::string decades_text() {
    std::string out;
    for (int k = 0; k < 12; ++k) {
        const int age = 3 + 10 * k, year = 1992 + 10 * k;
        out += (k ? "," : "") + std::string("[") + std::to_string(age) + "," +
               std::to_string(age + 9) + "," + std::to_string(year) + "," +
               std::to_string(year + 9) + "]";
    }
    return out;
}

// The summary is compact JSON with no spaces. Stars are written as [id, brightness, [marks]], and
// the profile text is set under "row" as given.
TEST(SummaryLine, WritesTheRecordAsCompactJson) {
    std::string palaces;
    for (int k = 0; k < 12; ++k) {
        palaces += (k ? "," : "") + std::string(R"({"branch":)") + std::to_string((14 - k) % 12) +
                   R"(,"stem":)" + std::to_string(k % 10) + R"(,"stars":)";
        // Star 0's mask 0b1 becomes [0], star 7 has no marks, and star 3's mask becomes [4,11].
        palaces += k == 0   ? "[[0,5,[0]],[7,-1,[]]]}"
                   : k == 1 ? "[[3,2,[4,11]]]}"
                            : "[]}";
    }
    const std::string head =
        R"({"row":{"line":2,"label":"a"},"birth":{"civil_time":"1990-02-10 08:05:00",)"
        R"("instant":[2447932,0.5],"facts":{"lunar_year":1990}},"gender":1,"bureau":3,)"
        R"("life_branch":2,"body_branch":6,"palaces":[)" + palaces + R"(],"decades":[)" +
        decades_text() + "],\"flow\":";
    // The "kept" prefix shows that the writer appends and never overwrites.
    std::string out = "kept";
    ASSERT_EQ(append_summary_record(small_record(false), R"({"line":2,"label":"a"})", &out), kOk);
    // With no target, flow is written as null.
    EXPECT_EQ(out, "kept" + head + "null}");

    std::string layer_palaces;
    for (int b = 0; b < 12; ++b) layer_palaces += (b ? "," : "") + std::to_string((22 - b) % 12);
    out.clear();
    ASSERT_EQ(append_summary_record(small_record(true), R"({"line":2,"label":"a"})", &out), kOk);
    // The year -5 is written as "-005", and the four layer transforms as 12, null, 0 and 65534.
    EXPECT_EQ(out, head + R"({"target":{"civil_time":"-005-12-31 23:59:59","instant":[-1,1e-05]},)"
                          R"("layers":[{"level":0,"palace":4,"life_branch":10,"stem":9,)"
                          R"("transforms":[12,null,0,65534],"palaces":[)" +
                       layer_palaces + R"(],"stars":[[],[120,121],[],[],[],[],[],[],[],[],[],[130]]}]}})");
}

// Tests the numbers on either side of the 1000 cutoff, negatives and both int32 limits.
TEST(SummaryLine, NumbersAroundTheEdgesOfTheSmallNumberTable) {
    // Numbers below 1000 are written from a table, others counted out: each as its digits.
    const std::array<std::array<std::int32_t, 4>, 4> decades = {{{0, 9, 10, 99},
                                                                {100, 999, 1000, 1001},
                                                                {-1, -9, -10, -1000},
                                                                {2147483647, -2147483647 - 1, 1, 0}}};
    // Only the first four palaces get edge values. The fifth keeps small_record's
    // [43,52,2032,2041], which shows that the run returns to ordinary numbers.
    ChartRecord r = small_record(false);
    for (std::size_t k = 0; k < kPalaceCount; ++k) {
        RecordPalace& p = r.palaces[k];
        const std::array<std::int32_t, 4> d = k < decades.size()
                                                   ? decades[k]
                                                   : std::array<std::int32_t, 4>{p.start_age, p.end_age, p.start_year, p.end_year};
        p.start_age = d[0];
        p.end_age = d[1];
        p.start_year = d[2];
        p.end_year = d[3];
    }
    std::string out;
    ASSERT_EQ(append_summary_record(r, "{}", &out), kOk);
    // Only the decades part is checked, starting at its key.
    const std::size_t at = out.find(R"("decades":[)");
    ASSERT_NE(at, std::string::npos);
    const std::string written = R"("decades":[[0,9,10,99],[100,999,1000,1001],[-1,-9,-10,-1000],)"
                                R"([2147483647,-2147483648,1,0],[43,52,2032,2041],)";
    EXPECT_EQ(out.substr(at, written.size()), written);
}

// A NaN fraction in either the birth or the target moment is refused, and the text keeps its prior
// contents.
TEST(SummaryLine, RefusesAnInstantThatIsNoNumberAndLeavesTheTextUnchanged) {
    for (const bool in_target : {false, true}) {
        ChartRecord r = small_record(true);
        (in_target ? r.target->fraction : r.birth.fraction) =
            std::numeric_limits<double>::quiet_NaN();
        std::string out = "kept";
        EXPECT_EQ(append_summary_record(r, "{}", &out), kInvalidArgument);
        EXPECT_EQ(out, "kept");
    }
}

// Three natal stars (two showing one name, in different rings), two flow stars sharing a name
// with a natal one, a display group.
DocumentWords small_words() {
    // small_words has five stars. x1 and x2 share the name X in rings r1 and r2, fx is a flow star
    // also named X, and fy is a flow star with no ring.
    DocumentVocabulary v;
    auto star = [](std::string key, std::string name, std::optional<std::string> ring,
                   std::string display, JsonValue layer) {
        StarVocabulary s;
        s.key = std::move(key);
        s.name = std::move(name);
        s.category = 2;
        s.category_name = "minor";
        if (ring) {
            s.cycle = ring;
            // ring_mark wraps the ring in parentheses.
            s.ring_mark = "(" + *ring + ")";
        }
        s.display = std::move(display);
        s.layer = std::move(layer);
        return s;
    };
    v.stars = {star("a", "A \"quoted\"", std::nullopt, "", nullptr),
               star("x1", "X", "r1", "g=one", nullptr), star("x2", "X", "r2", "g=two", nullptr),
               star("fx", "X", "r1", "", "yearly"), star("fy", "Y", std::nullopt, "", nullptr)};
    v.schema = "unused";
    v.lang = "xx";
    // Brightness names are b0, b1 and so on, in level order, matching the expected brightness
    // object.
    for (std::size_t i = 0; i < v.brightness.size(); ++i) v.brightness[i] = "b" + std::to_string(i);
    v.transform_kinds = {"lu", "quan", "ke", "ji"};
    v.transform_sources = {"birth_year", "palace_stem", "opposite_stem"};
    for (std::size_t k = 0; k < kPalaceCount; ++k)
        v.palaces[k] = {"k" + std::to_string(k), "P" + std::to_string(k), "E" + std::to_string(k)};
    for (std::size_t l = 0; l < kLevelCount; ++l)
        v.flow_levels[l] = {"l" + std::to_string(l), "L" + std::to_string(l)};
    DocumentWords words;
    DisplayError error;
    // Choosing "two" for group g is what decides which of x1 and x2 is shown.
    EXPECT_EQ(make_document_words(v, {{"g", "two"}}, &words, &error), kOk);
    return words;
}

TEST(RecordWords, EveryStarPalaceLevelMarkAndLayerOnce) {
    std::string palaces, brightness, marks, layers;
    for (int k = 0; k < 12; ++k)
        palaces += (k ? "," : "") + std::string(R"({"index":)") + std::to_string(k) +
                   R"(,"key":"k)" + std::to_string(k) + R"(","name":"P)" + std::to_string(k) +
                   R"(","name_en":"E)" + std::to_string(k) + "\"}";
    // The expected brightness map has seven levels, keyed by level number.
    for (int level = 0; level < 7; ++level)
        brightness += (level ? ",\"" : "\"") + std::to_string(level) + "\":\"b" +
                      std::to_string(level) + "\"";
    const char* kinds[] = {"lu", "quan", "ke", "ji"};
    const char* sources[] = {"birth_year", "palace_stem", "opposite_stem"};
    // Twelve marks: the kind is m % 4 and the source is m / 4, so mark 5 has kind quan and source
    // palace_stem.
    for (int m = 0; m < 12; ++m)
        marks += (m ? ",\"" : "\"") + std::to_string(m) + R"(":{"kind":")" + kinds[m % 4] +
                 R"(","source":")" + sources[m / 4] + "\"}";
    // With 3 as the second argument, five layers are expected.
    for (int l = 0; l < 5; ++l)
        layers += (l ? ",\"" : "\"") + std::to_string(l) + R"(":{"level_name":"l)" +
                  std::to_string(l) + R"(","name":"L)" + std::to_string(l) + "\"}";
    std::string out = "kept";
    // The profile text is set under "profile" as given, and the star name's quotes stay escaped.
    ASSERT_EQ(append_record_words(small_words(), 3, R"({"name":"p"})", &out), kOk);
    // x1 and x2 show one name among the natal stars: both name their ring; fx shows it too,
    // but among the flow stars, where no other star does.
    EXPECT_EQ(out,
              "kept" R"({"schema":"ziwei-batch-summary/1","profile":{"name":"p"},"lang":"xx",)"
              R"("display":{"g":"two"},"stars":[)"
              R"({"id":0,"key":"a","name":"A \"quoted\"","category":2,"cycle":null,"label":"A \"quoted\"","shown":true},)"
              R"j({"id":1,"key":"x1","name":"X","category":2,"cycle":"r1","label":"X((r1))","shown":false},)j"
              R"j({"id":2,"key":"x2","name":"X","category":2,"cycle":"r2","label":"X((r2))","shown":true},)j"
              R"({"id":3,"key":"fx","name":"X","category":2,"cycle":"r1","label":"X","layer":"yearly"},)"
              R"({"id":4,"key":"fy","name":"Y","category":2,"cycle":null,"label":"Y","layer":null}],)"
              R"("palaces":[)" + palaces + R"(],"brightness":{)" + brightness +
                  R"(},"marks":{)" + marks + R"(},"layers":{)" + layers + "}}");
    // A second argument of 6 is refused, and the text keeps its prior contents.
    out = "kept";
    EXPECT_EQ(append_record_words(small_words(), 6, "{}", &out), kInvalidArgument);
    EXPECT_EQ(out, "kept");
}

// Copies a column's raw bytes into typed values. memcpy avoids reading through a misaligned
// pointer. Trailing bytes that do not fill a whole T are dropped.
template <class T>
std::vector<T> values_of(const Column& c) {
    std::vector<T> out(c.values.size() / sizeof(T));
    std::memcpy(out.data(), c.values.data(), out.size() * sizeof(T));
    return out;
}

// Finds a column by a linear search. A missing name records a test failure and returns an empty
// static column, so the calling test can go on.
const Column& named(RecordColumns& columns, const std::string& name) {
    for (const Column& c : columns.columns())
        if (c.name == name) return c;
    ADD_FAILURE() << "no column " << name;
    static const Column none;
    return none;
}

// Three records, with the middle one having no target, so the null handling sits between two valid
// rows.
TEST(RecordColumns, OneEntryPerRecordWithNullFlowsWhereThereIsNoTarget) {
    RecordColumns columns(small_words());
    ASSERT_EQ(columns.append(small_record(true)), kOk);
    ASSERT_EQ(columns.append(small_record(false)), kOk);
    ASSERT_EQ(columns.append(small_record(true)), kOk);
    EXPECT_EQ(columns.size(), 3u);

    std::vector<std::string> names;
    for (const Column& c : columns.columns()) {
        names.push_back(c.name);
        // Every column has one entry per record. List and string columns have one more offset than
        // entries, here 4.
        EXPECT_EQ(c.length, 3u) << c.name;
        if (c.is_list || c.type == ColumnType::kString) {
            EXPECT_EQ(c.offsets.size(), 4u) << c.name;
        }
    }
    // The column order is fixed: scalars, per-palace star and brightness lists, transforms,
    // decades, then the target and flow columns.
    std::vector<std::string> expected = {
        "birth_civil_time", "birth_day", "birth_fraction", "solar_pillars", "lunar_year",
        "lunar_month", "lunar_day", "lunar_is_leap", "gender", "bureau", "life_branch",
        "body_branch", "palace_branches", "palace_stems"};
    for (int k = 0; k < 12; ++k) {
        expected.push_back("stars_k" + std::to_string(k));
        expected.push_back("brightness_k" + std::to_string(k));
    }
    for (const char* name : {"transform_stars", "transform_marks", "decade_start_ages",
                             "decade_end_ages", "decade_start_years", "decade_end_years",
                             "target_civil_time", "target_day", "target_fraction", "flow_palaces",
                             "flow_life_branches", "flow_stems"})
        expected.push_back(name);
    EXPECT_EQ(names, expected);

    const Column& civil = named(columns, "birth_civil_time");
    // String values are stored end to end. Each civil time is 19 characters, so the offsets are 0,
    // 19, 38 and 57.
    EXPECT_EQ(std::string(civil.values.begin(), civil.values.end()),
              "1990-02-10 08:05:001990-02-10 08:05:001990-02-10 08:05:00");
    EXPECT_EQ(civil.offsets, (std::vector<std::int32_t>{0, 19, 38, 57}));
    // A column with no nulls keeps no validity bytes at all.
    EXPECT_TRUE(civil.validity.empty());
    EXPECT_EQ(values_of<double>(named(columns, "birth_fraction")),
              (std::vector<double>{0.5, 0.5, 0.5}));
    // Four pillar entries per record over three records give 12 values.
    EXPECT_EQ(values_of<std::uint8_t>(named(columns, "solar_pillars")).size(), 12u);
    const Column& stars = named(columns, "stars_k0");
    EXPECT_EQ(stars.type, ColumnType::kUInt16);
    // Palace 0 lists stars 0 and 7 in each of the three records.
    EXPECT_EQ(values_of<std::uint16_t>(stars), (std::vector<std::uint16_t>{0, 7, 0, 7, 0, 7}));
    EXPECT_EQ(values_of<std::int8_t>(named(columns, "brightness_k0")),
              (std::vector<std::int8_t>{5, -1, 5, -1, 5, -1}));
    // An empty list adds an offset equal to the previous one, so an always-empty palace has
    // offsets that are all 0.
    EXPECT_EQ(named(columns, "stars_k2").offsets, (std::vector<std::int32_t>{0, 0, 0, 0}));
    // Star 0's mark 0, star 3's marks 4 and 11, in palace order.
    EXPECT_EQ(values_of<std::uint16_t>(named(columns, "transform_stars")),
              (std::vector<std::uint16_t>{0, 3, 3, 0, 3, 3, 0, 3, 3}));
    EXPECT_EQ(values_of<std::int8_t>(named(columns, "transform_marks")),
              (std::vector<std::int8_t>{0, 4, 11, 0, 4, 11, 0, 4, 11}));
    // Palace 11's decade starts at 3 + 10 × 11 = 113.
    EXPECT_EQ(values_of<std::int16_t>(named(columns, "decade_start_ages"))[11], 113);
    const Column& leap = named(columns, "lunar_is_leap");
    // Booleans are bit-packed, so three false flags fit in one zero byte.
    EXPECT_EQ(leap.values, std::vector<std::uint8_t>{0});

    // The second record has no target: null in every target and flow column.
    for (const char* name : {"target_civil_time", "target_day", "target_fraction",
                             "flow_palaces", "flow_life_branches", "flow_stems"}) {
        const Column& c = named(columns, name);
        // Validity is bit-packed with the least significant bit first. 0b101 marks records 0 and 2
        // as valid and record 1 as null.
        EXPECT_EQ(c.null_count, 1u) << name;
        EXPECT_EQ(c.validity, std::vector<std::uint8_t>{0b101}) << name;
    }
    // Records 0 and 2 have one layer each and the null record has none, so the offsets are 0, 1,
    // 1, 2.
    EXPECT_EQ(named(columns, "flow_stems").offsets, (std::vector<std::int32_t>{0, 1, 1, 2}));
    EXPECT_EQ(values_of<std::int8_t>(named(columns, "flow_palaces")),
              (std::vector<std::int8_t>{4, 4}));
    const Column& target = named(columns, "target_civil_time");
    // A null string takes no bytes: its two offsets are equal.
    EXPECT_EQ(target.offsets, (std::vector<std::int32_t>{0, 19, 19, 38}));
    // A null fixed-width slot still holds a value, here 0, between the two -1 days.
    EXPECT_EQ(values_of<std::int64_t>(named(columns, "target_day")),
              (std::vector<std::int64_t>{-1, 0, -1}));
}

// After clear, a column set must hold exactly what a fresh one would hold, given the same later
// records.
TEST(RecordColumns, AfterClearTheColumnsHoldOnlyWhatCameAfter) {
    // Cleared after records with a null target, then given records without one: every column
    // as a fresh one given the same records (no stale value, offset, null bit or count).
    RecordColumns reused(small_words());
    ASSERT_EQ(reused.append(small_record(false)), kOk);
    ASSERT_EQ(reused.append(small_record(true)), kOk);
    // Every column must have content before clear, so the comparison below shows that clear
    // removed it.
    for (const Column& c : reused.columns()) ASSERT_GT(c.length, 0u) << c.name;
    ASSERT_EQ(reused.clear(), kOk);
    EXPECT_EQ(reused.size(), 0u);
    RecordColumns fresh(small_words());
    for (RecordColumns* columns : {&reused, &fresh}) {
        ASSERT_EQ(columns->append(small_record(true)), kOk);
        ASSERT_EQ(columns->append(small_record(true)), kOk);
    }
    EXPECT_EQ(reused.size(), 2u);
    ASSERT_EQ(reused.columns().size(), fresh.columns().size());
    for (std::size_t i = 0; i < fresh.columns().size(); ++i) {
        const Column& a = reused.columns()[i];
        const Column& b = fresh.columns()[i];
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.values, b.values) << b.name;
        EXPECT_EQ(a.offsets, b.offsets) << b.name;
        EXPECT_EQ(a.validity, b.validity) << b.name;
        EXPECT_EQ(a.length, b.length) << b.name;
        EXPECT_EQ(a.items, b.items) << b.name;
        EXPECT_EQ(a.null_count, b.null_count) << b.name;
    }
    // The earlier null in flow_stems must leave no validity bitmap and no null count after clear.
    EXPECT_TRUE(named(reused, "flow_stems").validity.empty());
    EXPECT_EQ(named(reused, "flow_stems").null_count, 0u);
}

}  // namespace
}  // namespace veskor::ziwei::document
