// Native timings of the catalog, natal engine and flow steps on the standard profile.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalog/toml_parser.hpp"

#include "catalog/compiled_tables.hpp"
#include "catalog/loader.hpp"
#include "document/chart_document.hpp"
#include "document/document_json.hpp"
#include "engine/anchors.hpp"
#include "engine/birth_facts.hpp"
#include "engine/facts_reader.hpp"
#include "engine/natal.hpp"
#include "flow/chart.hpp"
#include "flow/decade.hpp"
#include "flow/layer_build.hpp"
#include "flow/periodic_flows.hpp"
#include "flow/set_flow.hpp"

namespace veskor::ziwei {
namespace {

const std::string kProfileDir = ZIWEI_SOURCE_DIR "/profiles/standard/";
const std::string kProfile = kProfileDir + "profile.toml";

// Every file load_catalog parses: the profile and the five rule files it names.
const std::array<std::string, 6> kProfileFiles = {kProfile,
                                                  kProfileDir + "stars.toml",
                                                  kProfileDir + "placements.toml",
                                                  kProfileDir + "brightness.toml",
                                                  kProfileDir + "sihua.toml",
                                                  kProfileDir + "masters.toml"};

void require(Status status, const char* what) {
    if (status != kOk) throw std::runtime_error(std::string(what) + " failed");
}

// The facts of a moment as a caller's dict gives them, without lunar pillars.
BirthFactsInput facts_input(std::array<std::uint8_t, 4> solar, std::int32_t lunar_year,
                            std::uint8_t lunar_month, std::uint8_t lunar_day,
                            std::uint16_t days_from_jie) {
    BirthFactsInput facts;
    for (std::size_t i = 0; i < solar.size(); ++i) facts.solar_pillars.bytes[i] = solar[i];
    facts.solar_pillars.count = 4;
    facts.lunar_year = lunar_year;
    facts.lunar_month = lunar_month;
    facts.lunar_day = lunar_day;
    facts.lunar_month_name = lunar_month;
    facts.solar_day_from_previous_jie = days_from_jie;
    return facts;
}

// The example birth (1984-07-15, female) and flow target (2024-07-01 12:00) of examples/.
const BirthFactsInput kBirth = facts_input({0, 119, 106, 151}, 1984, 6, 17, 9);
const SplitJulianDate kBirthInstant{2445896, 0.770833333333};
const CalendarDateTime kBirthTime{1984, 7, 15, 14, 30, 0};
const FlowTargetInput kTarget{facts_input({4, 102, 34, 6}, 2024, 5, 26, 27), 5, 6};
const SplitJulianDate kTargetInstant{2460492, 0.666666666667};
const CalendarDateTime kTargetTime{2024, 7, 1, 12, 0, 0};

// The standard profile, compiled once, with a chart of the 1984-07-15 example birth and the
// coordinates of the 2024-07-01 example target.
struct Fixture {
    std::shared_ptr<const ZiweiCatalogSnapshot> catalog = load_catalog(kProfile);
    CompiledSelection compiled = compile_tables(*catalog, RuleSelection{});
    // compile_tables has validated the tables, as in a context's state.
    ZiweiContextState state{catalog, compiled.tables, compiled.effective, true};
    ChartOptions options;
    BirthFacts birth = read_birth_facts(kBirth, kBirthInstant, kBirthTime, 1, 2);
    ZiweiAnchors anchors;
    std::uint8_t body = 0;
    NatalChartRecord natal;
    ZiweiDecadeFlow decade;
    ZiweiYearlyFlow yearly;
    ZiweiMonthlyFlow monthly;
    ZiweiDailyFlow daily;
    ZiweiHourlyFlow hourly;

    static constexpr std::int32_t kTargetYear = 2024;
    static constexpr std::uint8_t kTargetMonth = 5;
    static constexpr std::uint8_t kTargetDay = 26;
    static constexpr std::uint8_t kDayStem = 2;   // bing-yin
    static constexpr std::uint8_t kHourStem = 0;  // jia-wu
    static constexpr std::uint8_t kHourBranch = 6;

    Fixture() {
        require(compute_anchors(birth, options, &anchors, &body), "compute_anchors");
        require(evaluate_natal(birth, anchors, body, options, state.tables, &natal),
                "evaluate_natal");
        require(compute_decade_flow(natal, birth.effective_lunar_year, kTargetYear, 0, &decade),
                "compute_decade_flow");
        require(compute_yearly_flow(natal, kTargetYear, &yearly), "compute_yearly_flow");
        require(compute_monthly_flow(natal, kTargetYear, kTargetMonth, kTargetMonth, false,
                                     std::nullopt, &monthly),
                "compute_monthly_flow");
        require(compute_daily_flow(natal, monthly, kTargetDay, kDayStem, &daily),
                "compute_daily_flow");
        require(compute_hourly_flow(natal, daily, kHourStem, kHourBranch, 0, &hourly),
                "compute_hourly_flow");
    }

    std::size_t natal_stars() const { return state.tables.natal_star_count; }
    std::size_t flow_stars() const {
        return state.tables.star_count - state.tables.natal_star_count;
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

// Stars per iteration, and the time per star (seconds, printed with an SI prefix).
void per_star(benchmark::State& state, std::size_t stars) {
    const auto total = static_cast<double>(state.iterations() * stars);
    state.counters["stars"] = static_cast<double>(stars);
    state.counters["time_per_star"] =
        benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_toml11_parse_profile_files(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& path : kProfileFiles) {
            toml::value document = toml::parse(path);
            benchmark::DoNotOptimize(document);
        }
    }
}
BENCHMARK(BM_toml11_parse_profile_files)->Unit(benchmark::kMicrosecond);

// The same files read by toml11's own functions alone: the loader replaces some for its
// configuration (catalog/toml_parser.hpp); the ordered configuration keeps them all.
void BM_toml11_own_parse_profile_files(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& path : kProfileFiles) {
            auto document = toml::parse<toml::ordered_type_config>(path);
            benchmark::DoNotOptimize(document);
        }
    }
}
BENCHMARK(BM_toml11_own_parse_profile_files)->Unit(benchmark::kMicrosecond);

void BM_load_catalog(benchmark::State& state) {
    for (auto _ : state) {
        auto catalog = load_catalog(kProfile);
        benchmark::DoNotOptimize(catalog);
    }
}
BENCHMARK(BM_load_catalog)->Unit(benchmark::kMicrosecond);

// The same profile as the package ships it, its compiled form beside it.
void BM_load_catalog_compiled(benchmark::State& state) {
    const std::string profile = ZIWEI_BUILD_PYTHON_DIR "/ziwei/profiles/standard/profile.toml";
    detail::LoadRoute route = detail::LoadRoute::kToml;
    detail::load_catalog_traced(profile, &route);
    if (route != detail::LoadRoute::kCompiledForm) {
        state.SkipWithError("no current compiled form beside " + profile);
        return;
    }
    for (auto _ : state) {
        auto catalog = load_catalog(profile);
        benchmark::DoNotOptimize(catalog);
    }
}
BENCHMARK(BM_load_catalog_compiled)->Unit(benchmark::kMicrosecond);

void BM_compile_tables(benchmark::State& state) {
    const Fixture& f = fixture();
    const RuleSelection requested;
    for (auto _ : state) {
        CompiledSelection compiled = compile_tables(*f.catalog, requested);
        benchmark::DoNotOptimize(compiled);
    }
}
BENCHMARK(BM_compile_tables)->Unit(benchmark::kMicrosecond);

// What create_chart spends on giving the chart the context's state.
void BM_context_state_copy(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        ZiweiContextState copy = f.state;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_context_state_copy);

// The invariant check that evaluate_natal and every layer build run on the tables.
void BM_validate_tables(benchmark::State& state) {
    const Fixture& f = fixture();
    const CompiledZiweiTables& tables = f.state.tables;
    for (auto _ : state) benchmark::DoNotOptimize(tables.validate());
}
BENCHMARK(BM_validate_tables);

void BM_compute_anchors(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        ZiweiAnchors anchors;
        std::uint8_t body = 0;
        benchmark::DoNotOptimize(compute_anchors(f.birth, f.options, &anchors, &body));
        benchmark::DoNotOptimize(anchors);
    }
}
BENCHMARK(BM_compute_anchors);

void BM_evaluate_natal(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        NatalChartRecord natal;
        benchmark::DoNotOptimize(
            evaluate_natal(f.birth, f.anchors, f.body, f.options, f.state.tables, &natal));
        benchmark::DoNotOptimize(natal);
    }
    per_star(state, f.natal_stars());
}
BENCHMARK(BM_evaluate_natal);

// One layer on an empty stack: the decade layer, with the table check of every call.
void BM_build_flow_layer(benchmark::State& state) {
    const Fixture& f = fixture();
    std::vector<ZiweiFlowLayer> stack;
    for (auto _ : state) {
        stack.clear();
        benchmark::DoNotOptimize(build_flow_layer(f.natal, f.state.tables, f.decade, &stack));
        benchmark::DoNotOptimize(stack);
    }
    per_star(state, f.flow_stars());
}
BENCHMARK(BM_build_flow_layer);

// The same layer as set_flow builds each of its layers: the tables were checked once before.
void BM_build_flow_layer_on_valid_tables(benchmark::State& state) {
    const Fixture& f = fixture();
    std::vector<ZiweiFlowLayer> stack;
    for (auto _ : state) {
        stack.clear();
        benchmark::DoNotOptimize(
            detail::build_flow_layer_on_valid_tables(f.natal, f.state.tables, f.decade, &stack));
        benchmark::DoNotOptimize(stack);
    }
    per_star(state, f.flow_stars());
}
BENCHMARK(BM_build_flow_layer_on_valid_tables);

// All five layers as set_flow(deepest_level=4) builds them: one table check, then each level.
void BM_build_flow_stack(benchmark::State& state) {
    const Fixture& f = fixture();
    const std::array<const ZiweiFlowCoordinate*, kMaxFlowLayers> coordinates = {
        &f.decade, &f.yearly, &f.monthly, &f.daily, &f.hourly};
    const CompiledZiweiTables& tables = f.state.tables;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tables.validate());
        std::vector<ZiweiFlowLayer> stack;
        stack.reserve(kMaxFlowLayers);
        for (const ZiweiFlowCoordinate* coordinate : coordinates)
            benchmark::DoNotOptimize(
                detail::build_flow_layer_on_valid_tables(f.natal, tables, *coordinate, &stack));
        benchmark::DoNotOptimize(stack);
    }
    per_star(state, f.flow_stars() * kMaxFlowLayers);
}
BENCHMARK(BM_build_flow_stack);

void BM_decade_and_small_limit(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        ZiweiDecadeFlow decade;
        ZiweiSmallLimit small_limit;
        benchmark::DoNotOptimize(compute_decade_flow(f.natal, f.birth.effective_lunar_year,
                                                     Fixture::kTargetYear, 0, &decade));
        benchmark::DoNotOptimize(compute_small_limit(
            f.natal, f.birth.solar_pillars[1], Fixture::kTargetYear - 1984 + 1, &small_limit));
        benchmark::DoNotOptimize(decade);
        benchmark::DoNotOptimize(small_limit);
    }
}
BENCHMARK(BM_decade_and_small_limit);

void BM_yearly_flow(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        ZiweiYearlyFlow out;
        benchmark::DoNotOptimize(compute_yearly_flow(f.natal, Fixture::kTargetYear, &out));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_yearly_flow);

void BM_monthly_flow(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        ZiweiMonthlyFlow out;
        benchmark::DoNotOptimize(compute_monthly_flow(f.natal, Fixture::kTargetYear,
                                                      Fixture::kTargetMonth, Fixture::kTargetMonth,
                                                      false, std::nullopt, &out));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_monthly_flow);

void BM_daily_flow(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        ZiweiDailyFlow out;
        benchmark::DoNotOptimize(
            compute_daily_flow(f.natal, f.monthly, Fixture::kTargetDay, Fixture::kDayStem, &out));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_daily_flow);

void BM_hourly_flow(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        ZiweiHourlyFlow out;
        benchmark::DoNotOptimize(compute_hourly_flow(f.natal, f.daily, Fixture::kHourStem,
                                                     Fixture::kHourBranch, 0, &out));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_hourly_flow);

// create_chart's engine path: the facts read from a record, anchors, natal placement on the
// context's state (cast_natal).
void BM_create_chart_pipeline(benchmark::State& state) {
    const Fixture& f = fixture();
    const auto context = std::make_shared<const ZiweiContextState>(f.state);
    for (auto _ : state) {
        const BirthFacts birth = read_birth_facts(kBirth, kBirthInstant, kBirthTime, 1, 2);
        benchmark::DoNotOptimize(cast_natal(context, birth, f.options));
    }
}
BENCHMARK(BM_create_chart_pipeline);

// set_flow(deepest_level=4) as the module runs it, less the dict: the target read from a
// record, the request, the six coordinates, five layers and the description.
void BM_set_flow(benchmark::State& state) {
    const Fixture& f = fixture();
    ZiweiChart chart{std::make_shared<const ZiweiContextState>(f.state), f.natal, {}, {}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            set_flow(chart, kTarget, kTargetInstant, kTargetTime, 1, 0, 0, 4));
        benchmark::DoNotOptimize(chart.layers);
    }
    per_star(state, f.flow_stars() * kMaxFlowLayers);
}
BENCHMARK(BM_set_flow);

// What a single-star query of a chart costs: the kept branch of one natal and one flow star.
void BM_star_position_lookup(benchmark::State& state) {
    const Fixture& f = fixture();
    ZiweiChart chart{std::make_shared<const ZiweiContextState>(f.state), f.natal, {}, {}};
    set_flow(chart, kTarget, kTargetInstant, kTargetTime, 1, 0, 0, 4);
    const auto last = static_cast<StarId>(f.state.tables.star_count - 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(chart.natal.star_branches.at(0));
        benchmark::DoNotOptimize(chart.layers.back().star_branches.at(last));
    }
}
BENCHMARK(BM_star_position_lookup);

// The table a single-star query derived before the branches were kept.
void BM_star_branch_table(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        std::vector<std::uint8_t> table;
        benchmark::DoNotOptimize(star_branch_table(f.natal, &table));
        benchmark::DoNotOptimize(table);
    }
}
BENCHMARK(BM_star_branch_table);

// ---- The chart document: its build and its JSON text ------------------------------------

// The standard profile's stars with their first language's names; the other words as long as
// a Chinese display's (three bytes a character).
document::DocumentVocabulary standard_vocabulary(const ZiweiCatalogSnapshot& catalog) {
    document::DocumentVocabulary v;
    v.schema = "ziwei-chart/1";
    v.lang = "zh-Hans";
    const CatalogWords& words = catalog.words;
    for (std::size_t id = 0; id < catalog.registry.size(); ++id) {
        const StarRecord& record = catalog.registry.get(id);
        const StarWords& w = words.stars[id];
        document::StarVocabulary star;
        star.key = record.key;
        star.name = w.names.front();
        star.category = record.category;
        star.category_name = std::string(category_name(record.category));
        if (!w.ring.empty()) {
            star.cycle = w.ring;
            star.ring_mark = "\u5c81";
        }
        if (!w.display_group.empty()) star.display = w.display_group + "=" + w.display_choice;
        if (!w.layer.empty()) star.layer = w.layer;
        v.stars.push_back(std::move(star));
    }
    const std::string two = "\u547d\u5bab", three = "\u5929\u540c\u6c34";
    for (std::string& name : v.brightness) name = two;
    v.transform_kinds = {"lu", "quan", "ke", "ji"};
    v.transform_sources = {"birth_year", "palace_stem", "opposite_stem"};
    for (std::size_t k = 0; k < kPalaceCount; ++k)
        v.palaces[k] = {"palace_" + std::to_string(k), two, "Palace " + std::to_string(k)};
    for (std::size_t p = 0; p < document::kPairCount; ++p)
        v.pairs[p] = {"jia-zi" + std::to_string(p % 10), two};
    for (std::size_t l = 0; l < document::kLevelCount; ++l)
        v.flow_levels[l] = {"level_" + std::to_string(l), two};
    v.genders = {"male", "female"};
    for (std::size_t b = 0; b < document::kBureauCount; ++b)
        v.bureaus[b] = {"water", static_cast<std::int64_t>(b + 2), three};
    return v;
}

// A moment as the package shows it: label, civil time, instant, facts (and options).
document::JsonValue moment_display(const char* label, const CalendarDateTime& time,
                                   const SplitJulianDate& instant,
                                   const BirthFactsInput& facts, bool with_gender) {
    using document::JsonArray;
    using document::JsonObject;
    document::MomentDisplay m;
    m.label = label;
    m.civil_time = {time.year, time.month, time.day, time.hour, time.minute, time.second};
    m.instant_day = std::int64_t{instant.day};
    m.instant_fraction = instant.fraction;
    if (with_gender) m.gender = 1;
    JsonArray pillars;
    for (std::size_t i = 0; i < facts.solar_pillars.count; ++i)
        pillars.emplace_back(std::int64_t{facts.solar_pillars.bytes[i]});
    m.facts = {{"solar_pillars", pillars},
               {"lunar_year", std::int64_t{facts.lunar_year}},
               {"lunar_month", std::int64_t{facts.lunar_month}},
               {"lunar_day", std::int64_t{facts.lunar_day}},
               {"lunar_is_leap", false},
               {"lunar_month_name", std::int64_t{facts.lunar_month_name}},
               {"solar_day_from_previous_jie", std::int64_t{facts.solar_day_from_previous_jie}}};
    if (!with_gender) m.options = {{"boundary", 1}, {"deepest_level", 4}};
    return document::moment_json(m);
}

// The example chart with its five flow layers, and the words of the standard profile.
struct DocumentFixture {
    std::shared_ptr<const document::DocumentWords> words;
    ZiweiChart chart;
    document::ChartDocumentInput input;

    DocumentFixture() {
        const Fixture& f = fixture();
        auto made = std::make_shared<document::DocumentWords>();
        document::DisplayError error;
        require(document::make_document_words(standard_vocabulary(*f.catalog), {}, made.get(),
                                              &error),
                "make_document_words");
        words = std::move(made);
        chart = ZiweiChart{std::make_shared<const ZiweiContextState>(f.state), f.natal, {}, {}};
        set_flow(chart, kTarget, kTargetInstant, kTargetTime, 1, 0, 0, 4);
        input.chart = &chart;
        input.profile = document::JsonObject{{"name", "standard"},
                                             {"generation", 1},
                                             {"selection", document::JsonObject{}}};
        input.birth = moment_display("Born 1984-07-15 14:30", kBirthTime, kBirthInstant,
                                     kBirth, true);
        const ZiweiFlowRecord& record = *chart.flow;
        input.boundary = record.boundary;
        input.flow = document::FlowDocumentInput{
            moment_display("Target 2024-07-01 12:00", kTargetTime, kTargetInstant, kTarget.facts,
                           false),
            record.description,
            static_cast<std::uint8_t>(record.target_pillars[4] * 16 + record.target_pillars[5])};
    }
};

const DocumentFixture& document_fixture() {
    static const DocumentFixture f;
    return f;
}

// The document of a chart with five flow layers (its input copied as a caller hands it over).
void BM_build_chart_document(benchmark::State& state) {
    const DocumentFixture& f = document_fixture();
    for (auto _ : state) {
        document::ChartDocument doc;
        require(document::build_chart_document(f.words, f.input, &doc), "build_chart_document");
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_build_chart_document);

// Its JSON text (~55 KB), into a buffer kept from one document to the next, as the binding
// writes it.
void BM_document_json_write(benchmark::State& state) {
    const DocumentFixture& f = document_fixture();
    const document::DocumentJsonWriter writer(f.words);
    document::ChartDocument doc;
    require(document::build_chart_document(f.words, f.input, &doc), "build_chart_document");
    document::JsonBuffer out;
    for (auto _ : state) {
        out.clear();
        require(writer.write(doc, &out), "DocumentJsonWriter::write");
        benchmark::DoNotOptimize(out.view().data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_document_json_write);

// The same text appended to a new std::string each time.
void BM_document_json_write_to_string(benchmark::State& state) {
    const DocumentFixture& f = document_fixture();
    const document::DocumentJsonWriter writer(f.words);
    document::ChartDocument doc;
    require(document::build_chart_document(f.words, f.input, &doc), "build_chart_document");
    for (auto _ : state) {
        std::string out;
        require(writer.write(doc, &out), "DocumentJsonWriter::write");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_document_json_write_to_string);

// Both, as one document's JSON costs a caller.
void BM_document_json(benchmark::State& state) {
    const DocumentFixture& f = document_fixture();
    const document::DocumentJsonWriter writer(f.words);
    document::JsonBuffer out;
    for (auto _ : state) {
        document::ChartDocument doc;
        require(document::build_chart_document(f.words, f.input, &doc), "build_chart_document");
        out.clear();
        require(writer.write(doc, &out), "DocumentJsonWriter::write");
        benchmark::DoNotOptimize(out.view().data());
    }
}
BENCHMARK(BM_document_json);

}  // namespace
}  // namespace veskor::ziwei

BENCHMARK_MAIN();
