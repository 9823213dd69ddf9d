/*
 * Exercises make_document_words and build_chart_document from the outside. A small vocabulary with
 * two display groups and two same-named ring stars drives the word tests. A Fixture turns the flow
 * tests' tables into a chart with two natal stars, two flow stars and matching words. Each chart
 * test builds a ChartDocument from the fixture's words and chart, then reads its stars, palaces,
 * small-limit ages and flow layers, or writes it with DocumentJsonWriter into a string or a
 * JsonBuffer. Refusals must return kInvalidArgument and leave the output, words or buffer text as
 * it was.
 */
#include "document/chart_document.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/document_json.hpp"
#include "flow/flow_test_support.hpp"

namespace veskor::ziwei::document {
namespace {

using Choices = std::vector<std::pair<std::string, std::string>>;

// Builds one star's words with category "minor". A display text such as "jk=combined" puts the
// star in display group jk under that choice. A mark also sets the cycle to "ring", so the star
// carries that ring mark.
StarVocabulary star(std::string key, std::string name, std::string display = "",
                    std::optional<std::string> mark = std::nullopt) {
    StarVocabulary s;
    s.key = key;
    s.name = std::move(name);
    s.category_name = "minor";
    s.display = std::move(display);
    if (mark) s.cycle = "ring";
    s.ring_mark = std::move(mark);
    return s;
}

// A star list with a display group (jk: combined or split) and two rings sharing a name.
DocumentVocabulary vocabulary() {
    DocumentVocabulary v;
    v.schema = "test/1";
    v.lang = "xx";
    // Star ids follow this order (a 0, b 1, jk 2, j 3, k 4, r1 5, r2 6, p 7), and the tests index
    // words.stars by them; r1 and r2 share the name "Small" but have different ring marks.
    v.stars = {star("a", "A"),
               star("b", "B"),
               star("jk", "JK", "jk=combined"),
               star("j", "J", "jk=split"),
               star("k", "K", "jk=split"),
               star("r1", "Small", "", "R1"),
               star("r2", "Small", "", "R2"),
               star("p", "P", "pair=one")};
    // Each brightness level and each indexed table gets distinct words built from its index, so a
    // wrong index shows up as a wrong word.
    for (std::size_t i = 0; i < v.brightness.size(); ++i) v.brightness[i] = "b" + std::to_string(i);
    v.transform_kinds = {"lu", "quan", "ke", "ji"};
    v.transform_sources = {"birth_year", "palace_stem", "opposite_stem"};
    for (std::size_t k = 0; k < kPalaceCount; ++k)
        v.palaces[k] = {"p" + std::to_string(k), "P" + std::to_string(k), "E" + std::to_string(k)};
    for (std::size_t p = 0; p < kPairCount; ++p)
        v.pairs[p] = {"g" + std::to_string(p), "G" + std::to_string(p)};
    for (std::size_t l = 0; l < kLevelCount; ++l)
        v.flow_levels[l] = {"l" + std::to_string(l), "L" + std::to_string(l)};
    v.genders = {"male", "female"};
    for (std::size_t b = 0; b < kBureauCount; ++b)
        v.bureaus[b] = {"e" + std::to_string(b), static_cast<std::int64_t>(b + 2), "B"};
    return v;
}

// asked is the list passed to make_document_words, chosen is the display list the words end with,
// and shown holds the expected shown flags of stars jk, j, k and p.
struct DisplayCase {
    const char* name;
    Choices asked;
    Choices chosen;
    std::vector<bool> shown;  // jk, j, k, p
};

TEST(DocumentWords, DisplayChoicesDecideWhichStarsAreShown) {
    // Traced: with nothing asked, each group takes the first choice the star list names, so jk is
    // combined (star jk shown, j and k hidden) and pair is one. Asking split flips those three
    // flags. When jk is asked twice, the later ask decides.
    const DisplayCase cases[] = {
        {"defaults: the first choice the list names", {}, {{"jk", "combined"}, {"pair", "one"}},
         {true, false, false, true}},
        {"split", {{"jk", "split"}}, {{"jk", "split"}, {"pair", "one"}},
         {false, true, true, true}},
        {"the later of two wins", {{"jk", "split"}, {"jk", "combined"}},
         {{"jk", "combined"}, {"pair", "one"}}, {true, false, false, true}},
    };
    for (const DisplayCase& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentWords words;
        DisplayError error;
        ASSERT_EQ(make_document_words(vocabulary(), c.asked, &words, &error), kOk);
        EXPECT_EQ(words.display, c.chosen);
        // Ids of jk, j, k and p in the vocabulary's star list.
        const std::size_t ids[] = {2, 3, 4, 7};
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(words.stars[ids[i]].shown, c.shown[i]);
        // Star a belongs to no display group, so it stays shown in every case.
        EXPECT_TRUE(words.stars[0].shown);
    }
}

TEST(DocumentWords, RefusedDisplayChoicesNameFieldValueAndWhatIsAllowed) {
    // An unknown group reports field "display" and lists the groups. A bad value of a known group
    // reports "display.<group>" with that group's choices, even when an earlier ask was valid.
    const struct {
        Choices asked;
        DisplayError error;
    } cases[] = {
        {{{"stars", "all"}}, {"display", "stars", "a display group of the profile: jk, pair"}},
        {{{"jk", "both"}}, {"display.jk", "both", "one of combined, split"}},
        {{{"jk", "split"}, {"pair", "two"}}, {"display.pair", "two", "one of one"}},
    };
    for (const auto& c : cases) {
        DocumentWords words;
        // A seeded display list that a refusal must leave as it was.
        words.display = {{"kept", "as it was"}};
        DisplayError error;
        EXPECT_EQ(make_document_words(vocabulary(), c.asked, &words, &error), kInvalidArgument);
        EXPECT_EQ(error.field, c.error.field);
        EXPECT_EQ(error.value, c.error.value);
        EXPECT_EQ(error.allowed, c.error.allowed);
        EXPECT_EQ(words.display, (Choices{{"kept", "as it was"}}));
    }
    // With only stars a and b left there are no display groups, so the allowed text names none.
    DocumentVocabulary plain = vocabulary();
    plain.stars.resize(2);
    DocumentWords words;
    DisplayError error;
    EXPECT_EQ(make_document_words(plain, {{"jk", "split"}}, &words, &error), kInvalidArgument);
    EXPECT_EQ(error.allowed, "a display group of the profile: none");
}

TEST(DocumentWords, EqualNamesShareAGroupAndRingStarsLabelTheirRing) {
    DocumentWords words;
    DisplayError error;
    ASSERT_EQ(make_document_words(vocabulary(), {}, &words, &error), kOk);
    // r1 and r2 share the name "Small", so they share a name group, and their ring labels add the
    // ring mark in parentheses; a and b have different names and so different groups.
    EXPECT_EQ(words.stars[5].name_group, words.stars[6].name_group);
    EXPECT_NE(words.stars[0].name_group, words.stars[1].name_group);
    EXPECT_EQ(words.stars[5].ring_label, "Small(R1)");
    EXPECT_EQ(words.stars[6].ring_label, "Small(R2)");
    EXPECT_EQ(words.stars[0].ring_label, "A");  // no ring: its name
}

// A chart of the flow tests' tables (stars 0, 1 natal; 2, 3 flow) with words for its stars.
struct Fixture {
    std::shared_ptr<const DocumentWords> words;
    ZiweiChart chart;
    testing::NatalSetup setup;

    Fixture() {
        // Four stars with ids 0 to 3: tianfu, flow and flow2 all show the name "F", and tianfu and
        // flow carry ring marks.
        DocumentVocabulary v = vocabulary();
        v.stars = {star("ziwei", "Z"), star("tianfu", "F", "", "R1"), star("flow", "F", "", "R2"),
                   star("flow2", "F")};
        auto w = std::make_shared<DocumentWords>();
        DisplayError error;
        EXPECT_EQ(make_document_words(v, {}, w.get(), &error), kOk);
        words = w;
        auto state = std::make_shared<ZiweiContextState>();
        state->tables = testing::make_tables();
        // Brightness rows 0 and 1 are filled for every branch, so stars 0 and 1 read 3 and -1
        // wherever they stand.
        state->tables.brightness[0].levels.fill(3);
        state->tables.brightness[1].levels.fill(-1);
        chart.state = state;
        chart.natal = testing::make_natal(setup);
        // palace_stars is indexed by branch: star 0 is on branch 0 and star 1 on branch 4.
        chart.natal.palace_stars[0].set(0);  // ziwei on zi
        chart.natal.palace_stars[4].set(1);  // tianfu on chen
        // Star 0 holds mark bits 0 and 11; the other stars hold none.
        chart.natal.transform_marks = {0b1000'0000'0001, 0, 0, 0};
        chart.natal.transform_stars = {0, 1, kNoStar, 7};
    }

    // A flow layer at the given level with its life palace on branch life. Flow star 2 stands on
    // star_branch and flow star 3 on the life branch, so both share a branch when the two are
    // equal.
    ZiweiFlowLayer layer(std::uint8_t level, std::uint8_t life, std::uint8_t star_branch) {
        ZiweiFlowLayer layer;
        layer.registry_fingerprint = setup.fingerprint;
        layer.level = level;
        layer.life_palace = life;
        layer.coordinate_stem = 1;
        layer.coordinate_branch = life;
        // Each branch set is sized to the four star ids the fixture's words name.
        for (auto& set : layer.stars) set.resize(4);
        layer.stars[star_branch].set(2);
        layer.stars[life].set(3);
        return layer;
    }
};

TEST(ChartDocument, NatalStarsPalacesAndRingLabels) {
    Fixture f;
    ChartDocumentInput input;
    input.chart = &f.chart;
    // Three rounds give each palace three small-limit ages, twelve years apart.
    input.small_limit_rounds = 3;
    ChartDocument doc;
    ASSERT_EQ(build_chart_document(f.words, std::move(input), &doc), kOk);
    // Only the two placed natal stars are listed here; the flow stars go to flow_stars.
    ASSERT_EQ(doc.stars.size(), 2u);
    // Palace k stands k branches backward of the life palace (branch 2).
    EXPECT_EQ(doc.stars[0].palace, testing::palace_of(f.setup, 0));
    EXPECT_EQ(doc.stars[1].palace, testing::palace_of(f.setup, 4));
    EXPECT_EQ(doc.stars[0].brightness, 3);
    EXPECT_EQ(doc.stars[1].brightness, -1);
    EXPECT_EQ(doc.stars[0].transform_mask, 0b1000'0000'0001);
    // Star 1 and the flow star 2 show the same name, but in different lists: no ring named;
    // the two flow stars share theirs.
    EXPECT_FALSE(doc.stars[1].ring_label);
    ASSERT_EQ(doc.flow_stars.size(), 2u);
    EXPECT_TRUE(doc.flow_stars[0].ring_label);
    EXPECT_TRUE(doc.flow_stars[1].ring_label);
    for (std::size_t k = 0; k < kPalaceCount; ++k) {
        const PalaceEntry& p = doc.palaces[k];
        // Palace k sits on branch 2 - k modulo 12, so palace 3 is on branch 11.
        EXPECT_EQ(p.branch, testing::mod12(2 - static_cast<int>(k)));
        const auto ages = doc.small_limit_ages_of(k);
        EXPECT_EQ(ages.size(), 3u);
        if (ages.size() == 3) {
            EXPECT_EQ(ages[1], ages[0] + 12);
            EXPECT_EQ(ages[2], ages[0] + 24);
        }
        EXPECT_EQ(p.is_body, p.branch == f.chart.natal.body_branch);
    }
    // The first ages of the twelve palaces are twelve different years of one round.
    std::vector<std::int32_t> firsts;
    for (std::size_t k = 0; k < kPalaceCount; ++k) firsts.push_back(doc.small_limit_ages_of(k)[0]);
    std::sort(firsts.begin(), firsts.end());
    // Twelve sorted values with a span of 11 and no repeats are twelve consecutive years.
    EXPECT_EQ(firsts.back() - firsts.front(), 11);
    EXPECT_EQ(std::adjacent_find(firsts.begin(), firsts.end()), firsts.end());
    for (std::size_t k = 0; k < kPalaceCount; ++k) {
        const auto stars = doc.stars_of(k);
        // Only the palaces holding branches 0 and 4 have a natal star.
        const std::vector<StarId> expected =
            k == testing::palace_of(f.setup, 0)   ? std::vector<StarId>{0}
            : k == testing::palace_of(f.setup, 4) ? std::vector<StarId>{1}
                                                  : std::vector<StarId>{};
        EXPECT_EQ(std::vector<StarId>(stars.begin(), stars.end()), expected) << "palace " << k;
    }
    // No flow input was given, so there is no flow section and no dou_jun.
    EXPECT_FALSE(doc.flow);
    EXPECT_FALSE(doc.dou_jun);
}

TEST(ChartDocument, FlowLayersListTheirOwnStarsPalacesAndPeriodPillars) {
    Fixture f;
    // A decade layer (level 0) with life branch 5 and star 2 on branch 7. A yearly layer (level 1)
    // with life branch 9, where stars 2 and 3 share branch 9.
    f.chart.layers = {f.layer(0, 5, 7), f.layer(1, 9, 9)};
    ChartDocumentInput input;
    input.chart = &f.chart;
    FlowDocumentInput flow;
    flow.target = JsonObject{{"label", "t"}};
    flow.description.small_limit.branch = 3;
    flow.description.decade.branch = 5;
    flow.target_day_pillar = 2 * 16 + 4;
    input.flow = flow;
    ChartDocument doc;
    ASSERT_EQ(build_chart_document(f.words, std::move(input), &doc), kOk);
    ASSERT_TRUE(doc.flow);
    // The small-limit and decade branches map to the natal palaces that stand on those branches.
    EXPECT_EQ(doc.flow->small_limit_palace, testing::palace_of(f.setup, 3));
    EXPECT_EQ(doc.flow->decade_palace, testing::palace_of(f.setup, 5));
    ASSERT_EQ(doc.flow->layers.size(), 2u);
    const LayerEntry& decade = doc.flow->layers[0];
    EXPECT_EQ(decade.palace, testing::palace_of(f.setup, 5));
    EXPECT_FALSE(decade.period_pillar);  // a decade has none
    ASSERT_EQ(decade.stars.size(), 2u);
    EXPECT_EQ(decade.stars[0].id, 2);
    EXPECT_EQ(decade.stars[0].branch, 7);
    for (std::size_t b = 0; b < kBranchCount; ++b) {  // the flow star 2 on 7, 3 on 5
        const auto on = decade.palace_stars.on(b);
        EXPECT_EQ(std::vector<StarId>(on.begin(), on.end()),
                  b == 5 ? std::vector<StarId>{3}
                  : b == 7 ? std::vector<StarId>{2}
                           : std::vector<StarId>{})
            << "branch " << b;
    }
    // The layer's own palace order runs backward from its life palace.
    EXPECT_EQ(decade.palaces[5], 0);
    EXPECT_EQ(decade.palaces[4], 1);
    const LayerEntry& yearly = doc.flow->layers[1];
    EXPECT_TRUE(yearly.period_pillar);
    const auto both = yearly.palace_stars.on(9);
    EXPECT_EQ(std::vector<StarId>(both.begin(), both.end()), (std::vector<StarId>{2, 3}));
    // Two ids in total, both on branch 9.
    EXPECT_EQ(yearly.palace_stars.ids.size(), 2u);
    EXPECT_TRUE(doc.dou_jun);  // with a yearly layer
}

TEST(ChartDocument, RefusalsLeaveTheOutputUnchanged) {
    Fixture f;
    // Each case spoils a fresh fixture or input in one way that build_chart_document must refuse.
    struct Case {
        const char* name;
        void (*spoil)(Fixture&, ChartDocumentInput&);
    };
    const Case cases[] = {
        {"no chart", [](Fixture&, ChartDocumentInput& in) { in.chart = nullptr; }},
        {"more stars than words",
         [](Fixture& fx, ChartDocumentInput&) {
             // The natal sets grow to nine ids while the words name only four stars.
             for (auto& set : fx.chart.natal.palace_stars) set.resize(9);
         }},
        {"a flow branch beyond 11",
         [](Fixture&, ChartDocumentInput& in) {
             in.flow = FlowDocumentInput{};
             in.flow->description.decade.branch = 12;
         }},
        {"a layer level beyond hourly",
         [](Fixture& fx, ChartDocumentInput& in) {
             fx.chart.layers = {fx.layer(0, 5, 7)};
             fx.chart.layers[0].level = 5;
             in.flow = FlowDocumentInput{};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture per case, so one spoil does not carry into the next.
        Fixture fx;
        ChartDocumentInput input;
        input.chart = &fx.chart;
        c.spoil(fx, input);
        ChartDocument doc;
        // Sentinel value: a refusal must leave it at 99 and set no words.
        doc.origin_palace = 99;
        EXPECT_EQ(build_chart_document(fx.words, std::move(input), &doc), kInvalidArgument);
        EXPECT_EQ(doc.origin_palace, 99);
        EXPECT_FALSE(doc.words);
    }
    ChartDocumentInput input;
    input.chart = &f.chart;
    ChartDocument doc;
    // Null words are refused too.
    EXPECT_EQ(build_chart_document(nullptr, input, &doc), kInvalidArgument);
}

TEST(ChartDocument, MomentsInTheirJsonForm) {
    MomentDisplay m;
    m.civil_time = {1990, 2, 10, 8, 30, 0};
    m.instant_day = 2447932;
    m.instant_fraction = 0.5;
    m.facts = {{"lunar_year", 1990}};
    std::string out;
    ASSERT_EQ(append_json(moment_json(m), &out), kOk);
    // With gender unset the gender member is left out, and the unset label prints null; the
    // six-field civil time prints every field.
    EXPECT_EQ(out, R"({"label": null, "civil_time": {"year": 1990, "month": 2, "day": 10, )"
                   R"("hour": 8, "minute": 30, "second": 0}, "instant": {"day": 2447932, )"
                   R"("fraction": 0.5}, "facts": {"lunar_year": 1990}, "options": {}})");
    m.gender = 1;
    m.label = "x";
    // Three civil fields print only year, month and day, and the set gender appears after instant.
    m.civil_time.resize(3);
    out.clear();
    ASSERT_EQ(append_json(moment_json(m), &out), kOk);
    EXPECT_EQ(out, R"({"label": "x", "civil_time": {"year": 1990, "month": 2, "day": 10}, )"
                   R"("instant": {"day": 2447932, "fraction": 0.5}, "gender": 1, )"
                   R"("facts": {"lunar_year": 1990}, "options": {}})");
}

TEST(ChartDocument, JsonWriterRefusesADocumentOfOtherWords) {
    Fixture f;
    ChartDocumentInput input;
    input.chart = &f.chart;
    // An infinite float in the profile builds, but the document cannot be written as JSON.
    input.profile = JsonObject{{"x", std::numeric_limits<double>::infinity()}};
    ChartDocument doc;
    ASSERT_EQ(build_chart_document(f.words, std::move(input), &doc), kOk);
    std::string out = "kept";
    EXPECT_EQ(DocumentJsonWriter(f.words).write(doc, &out), kInvalidArgument);  // the float
    EXPECT_EQ(out, "kept");
    Fixture other;
    // Words from another fixture are refused even though they come from the same vocabulary.
    EXPECT_EQ(DocumentJsonWriter(other.words).write(doc, &out), kInvalidArgument);
    EXPECT_EQ(out, "kept");
    doc.profile = nullptr;
    ASSERT_EQ(DocumentJsonWriter(f.words).write(doc, &out), kOk);
    // A successful write appends after the text already in out.
    EXPECT_EQ(out.substr(0, 46), "kept{\"schema\": \"test/1\", \"profile\": null, \"bir");
}

// A buffer kept from one document to the next: a refused document leaves its text as it was,
// clear() starts again, and a document longer than the room first made (a 100 KB profile
// text) is copied whole when the buffer grows under it.
TEST(ChartDocument, JsonBufferKeepsItsTextAndGrows) {
    Fixture f;
    const DocumentJsonWriter writer(f.words);
    ChartDocumentInput input;
    input.chart = &f.chart;
    ChartDocument doc;
    ASSERT_EQ(build_chart_document(f.words, input, &doc), kOk);
    JsonBuffer buffer;
    ASSERT_EQ(writer.write(doc, &buffer), kOk);
    const std::string first(buffer.view());
    EXPECT_TRUE(first.starts_with("{\"schema\": \"test/1\", \"profile\": null, \"birth\": null, "))
        << first.substr(0, 60);
    EXPECT_EQ(first.back(), '}');

    // A NaN in the profile makes the write fail, and the buffer keeps the first text.
    ChartDocument refused = doc;
    refused.profile = JsonArray{1, std::numeric_limits<double>::quiet_NaN()};
    EXPECT_EQ(writer.write(refused, &buffer), kInvalidArgument);
    EXPECT_EQ(buffer.view(), first);
    // Words from another fixture are refused the same way.
    EXPECT_EQ(DocumentJsonWriter(Fixture().words).write(doc, &buffer), kInvalidArgument);
    EXPECT_EQ(buffer.view(), first);

    // After clear(), the same document writes the same text again.
    buffer.clear();
    ASSERT_EQ(writer.write(doc, &buffer), kOk);
    EXPECT_EQ(buffer.view(), first);

    // Written after the first document without clearing, the long profile makes the buffer grow
    // past its first room.
    const std::string long_text(100 * 1024, 'x');
    doc.profile = long_text;
    ASSERT_EQ(writer.write(doc, &buffer), kOk);
    const std::string_view both = buffer.view();
    ASSERT_GT(both.size(), first.size() + long_text.size());
    EXPECT_EQ(both.substr(0, first.size()), first);  // the first document stayed in front
    const std::string expected_start =
        "{\"schema\": \"test/1\", \"profile\": \"" + long_text + "\", \"birth\": null";
    EXPECT_EQ(both.substr(first.size(), expected_start.size()), expected_start);
    // Past the profile, both documents match from the gender member on, since only the profile
    // differs.
    EXPECT_EQ(both.substr(first.size() + expected_start.size()),
              first.substr(first.find(", \"gender\": ")));
}

}  // namespace
}  // namespace veskor::ziwei::document
