// A batch record's native steps (Google Benchmark): the cast from UTC instants alone, the
// record of a cast chart, its summary line and its Parquet columns. The batch shares printed by
// package_bench.py are these plus the row's reading in Python.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cast/standard_state_support.hpp"
#include "document/chart_record.hpp"

namespace {

using namespace veskor::ziwei;

using veskor::ziwei::testing::standard_state;

// Births spread over sixty years, each with the same target, as package_bench's rows.
std::vector<InstantCastRequest> requests() {
    std::vector<InstantCastRequest> out;
    for (std::int64_t i = 0; i < 64; ++i) {
        InstantCastRequest r;
        r.birth = {-631152000 + i * 29'000'000 + (i * 7 % 60) * 60, {8 * 3600}};
        r.gender = static_cast<std::int32_t>(i % 2);
        r.target = InstantMoment{1748739600, {8 * 3600}};
        out.push_back(r);
    }
    return out;
}

std::vector<InstantCast> casts() {
    std::vector<InstantCast> out;
    for (const InstantCastRequest& r : requests()) out.push_back(cast_instant(standard_state(), r));
    return out;
}

std::vector<document::ChartRecord> records() {
    std::vector<document::ChartRecord> out;
    for (const InstantCastRequest& r : requests())
        out.push_back(document::cast_chart_record(standard_state(), r));
    return out;
}

void BM_cast_instant(benchmark::State& state) {
    const auto all = requests();
    const auto context = standard_state();
    std::size_t i = 0;
    for (auto _ : state) {
        InstantCast cast = cast_instant(context, all[i]);
        benchmark::DoNotOptimize(cast);
        i = (i + 1) % all.size();
    }
}

void BM_cast_chart_record(benchmark::State& state) {
    const auto all = requests();
    const auto context = standard_state();
    std::size_t i = 0;
    for (auto _ : state) {
        document::ChartRecord record = document::cast_chart_record(context, all[i]);
        benchmark::DoNotOptimize(record);
        i = (i + 1) % all.size();
    }
}

void BM_build_chart_record(benchmark::State& state) {
    const auto all = casts();
    std::size_t i = 0;
    document::ChartRecord record;
    for (auto _ : state) {
        const InstantCast& c = all[i];
        const Status status = document::build_chart_record(
            c.chart, document::record_moment(c.birth), document::record_facts(c.birth),
            document::record_moment(*c.target), &record);
        benchmark::DoNotOptimize(status);
        i = (i + 1) % all.size();
    }
}

void BM_summary_line(benchmark::State& state) {
    const auto all = records();
    std::string text;
    std::size_t i = 0;
    for (auto _ : state) {
        if (i == 0) text.clear();
        const Status status = document::append_summary_record(all[i], "{\"line\":2}", &text);
        benchmark::DoNotOptimize(status);
        i = (i + 1) % all.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size() / all.size()) *
                            state.iterations());
}

void BM_record_columns(benchmark::State& state) {
    const auto all = records();
    document::DocumentVocabulary v;
    v.stars.resize(standard_state()->tables.star_count);
    document::DocumentWords words;
    document::DisplayError error;
    if (document::make_document_words(v, {}, &words, &error) != kOk) state.SkipWithError("words");
    document::RecordColumns columns(words);
    std::size_t i = 0;
    for (auto _ : state) {
        const Status status = columns.append(all[i]);
        benchmark::DoNotOptimize(status);
        i = (i + 1) % all.size();
        if (columns.size() == 4096) {
            state.PauseTiming();
            columns = document::RecordColumns(words);
            state.ResumeTiming();
        }
    }
}

BENCHMARK(BM_cast_instant);
BENCHMARK(BM_cast_chart_record);
BENCHMARK(BM_build_chart_record);
BENCHMARK(BM_summary_line);
BENCHMARK(BM_record_columns);

}  // namespace

BENCHMARK_MAIN();
