// The calendar facts of one moment (Google Benchmark): binary searches in the event and
// month tables plus the pillar arithmetic. Target: at most 300 ns per moment.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "calendar/calendar.hpp"

namespace {

namespace cal = veskor::ziwei::calendar;

// Instants spread over the table's two centuries, so the searches do not hit one cache line.
std::vector<cal::MomentRequest> requests(cal::ChartClock clock) {
    std::vector<cal::MomentRequest> out;
    const std::int64_t first = cal::days_from_civil(1900, 1, 2) * 86400;
    const std::int64_t last = cal::days_from_civil(2100, 12, 30) * 86400;
    const std::int64_t step = (last - first) / 1021;
    for (std::int64_t t = first; t < last; t += step) {
        cal::MomentRequest r;
        r.utc_seconds = t;
        r.zone_offset_seconds = 8 * 3600;
        r.longitude = 116.4;
        r.clock = clock;
        out.push_back(r);
    }
    return out;
}

void run(benchmark::State& state, cal::ChartClock clock) {
    const auto moments = requests(clock);
    cal::lunar_months();  // the month table is built at first use, not in the loop
    std::size_t i = 0;
    cal::MomentFacts facts;
    for (auto _ : state) {
        cal::CalendarStatus status = cal::compute_moment(moments[i], &facts);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(facts);
        if (++i == moments.size()) i = 0;
    }
}

void BM_compute_moment(benchmark::State& state) { run(state, cal::ChartClock::civil); }
void BM_compute_moment_true_solar(benchmark::State& state) {
    run(state, cal::ChartClock::true_solar);
}

BENCHMARK(BM_compute_moment);
BENCHMARK(BM_compute_moment_true_solar);

}  // namespace

BENCHMARK_MAIN();
