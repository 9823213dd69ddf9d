// Shared by the fuzz harnesses and the ThreadSanitizer test: the robust fixture profile and
// the engine run that checks every status and the invariants of every successful result.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "catalog/compiled_tables.hpp"
#include "catalog/snapshot.hpp"
#include "engine/anchors.hpp"
#include "engine/birth_facts.hpp"
#include "engine/natal.hpp"

namespace veskor::ziwei::detail {

// Prints the failed condition and aborts: libFuzzer keeps the input that got here.
[[noreturn]] void robust_failure(const char* condition, const char* file, int line);

#define ZIWEI_ROBUST_CHECK(condition)                                                              \
    do {                                                                                           \
        if (!(condition)) ::veskor::ziwei::detail::robust_failure(#condition, __FILE__, __LINE__); \
    } while (0)

// Folder of the tiny profile in tests/python/fixtures/robust.
std::string robust_profile_dir();

// The fixture catalog, loaded once per process.
std::shared_ptr<const ZiweiCatalogSnapshot> robust_catalog();

// A birth that every fixture table can place: chart A of the standard profile's tests.
BirthFacts reference_birth();

// The compiled-table invariants written out plainly, one condition after the other, as a
// second opinion on CompiledZiweiTables::validate.
bool reference_validate(const CompiledZiweiTables& tables);

// What the flow part of a run feeds to the coordinate computations.
struct FlowProbe {
    std::int32_t birth_year = 2000;
    std::int32_t target_year = 2024;
    std::int32_t childhood_strategy = 0;
    std::uint8_t month = 1;
    std::uint8_t sequence = 1;
    bool is_leap = false;
    bool has_building_branch = false;
    std::uint8_t building_branch = 0;
    std::uint8_t day = 11;
    std::uint8_t day_stem = 0;
    std::uint8_t hour_stem = 6;
    std::uint8_t hour_branch = 6;
    std::uint8_t rat_segment = 0;
    std::uint8_t deepest_level = 4;
};

// Anchors, natal evaluation, the per-star table, brightness and every flow step, each status
// checked against the statuses the engine may return, outputs checked unchanged on failure and
// well formed on success. Returns whether a natal record was built.
bool exercise_chart(const CompiledZiweiTables& tables, const BirthFacts& facts,
                    const ChartOptions& options, const FlowProbe& probe);

// Natal evaluation against anchors of the caller's making: refused unless they pass the
// anchors record check; a record that is built must be well formed.
void exercise_natal_anchors(const CompiledZiweiTables& tables, const BirthFacts& facts,
                            const ZiweiAnchors& anchors, std::uint8_t body,
                            const ChartOptions& options);

// Every flow step on a record that may be corrupt: statuses in range, outputs untouched on
// failure, stacks well formed.
void exercise_flows_untrusted(const CompiledZiweiTables& tables, const NatalChartRecord& natal,
                              const FlowProbe& probe);

}  // namespace veskor::ziwei::detail
