// The catalog lifecycle under threads, meant for a ThreadSanitizer build (tools/run-tsan):
// reloads racing snapshot readers and context builds, parallel loads taking the process-wide
// serial, and charts cast in parallel from one set of compiled tables (what create_chart does
// while it has released the interpreter lock).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "catalog/catalog_holder.hpp"
#include "catalog/compiled_tables.hpp"
#include "catalog/loader.hpp"
#include "engine/anchors.hpp"
#include "engine/natal.hpp"
#include "fuzz_support.hpp"

namespace veskor::ziwei {
namespace {

std::string fixture_profile() { return detail::robust_profile_dir() + "/profile.toml"; }

constexpr int kReaders = 3;
constexpr int kReloads = 40;

TEST(CatalogLifecycleThreads, ReloadsRaceSnapshotReadersAndContextBuilds) {
    CatalogHolder holder(fixture_profile());
    const std::uint64_t first = holder.generation();
    const auto reference = compile_tables(*holder.snapshot(), {}).tables;

    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    std::vector<int> failures(kReaders, 0);
    std::vector<int> reads(kReaders, 0);
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            std::uint64_t last_seen = 0;
            // At least a few rounds even if the reloads finish first.
            for (int round = 0; !done.load() || round < 5; ++round) {
                const auto snapshot = holder.snapshot();
                const std::uint64_t generation = holder.generation();
                // Generations only grow, and a snapshot is never older than one seen before.
                if (snapshot == nullptr || snapshot->generation < last_seen ||
                    generation < snapshot->generation || !snapshot->registry.find("ziwei"))
                    ++failures[r];
                last_seen = snapshot ? snapshot->generation : last_seen;
                const ZiweiContextState state = build_context_state(holder, {});
                if (state.catalog->generation < last_seen ||
                    state.tables.registry_fingerprint != reference.registry_fingerprint ||
                    state.tables.natal_placements.size() != reference.natal_placements.size())
                    ++failures[r];
                ++reads[r];
            }
        });
    }
    for (int i = 0; i < kReloads; ++i) holder.reload();
    done = true;
    for (auto& t : readers) t.join();

    for (int r = 0; r < kReaders; ++r) {
        EXPECT_EQ(failures[r], 0) << "reader " << r;
        EXPECT_GT(reads[r], 0);
    }
    EXPECT_GE(holder.generation(), first + kReloads);
}

TEST(CatalogLifecycleThreads, ParallelLoadsTakeDistinctGenerations) {
    constexpr int kLoaders = 4;
    constexpr int kLoadsEach = 6;
    std::vector<std::vector<std::uint64_t>> seen(kLoaders);
    std::vector<std::thread> loaders;
    for (int l = 0; l < kLoaders; ++l)
        loaders.emplace_back([&, l] {
            for (int i = 0; i < kLoadsEach; ++i)
                seen[l].push_back(load_catalog(fixture_profile())->generation);
        });
    for (auto& t : loaders) t.join();
    std::vector<std::uint64_t> all;
    for (const auto& s : seen) all.insert(all.end(), s.begin(), s.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(all.size(), std::size_t{kLoaders * kLoadsEach});
}

TEST(CatalogLifecycleThreads, RetiredSnapshotsOutliveTheirHolder) {
    std::vector<ZiweiContextState> states(kReaders);
    {
        CatalogHolder holder(fixture_profile());
        std::vector<std::thread> builders;
        for (int r = 0; r < kReaders; ++r)
            builders.emplace_back([&, r] {
                for (int i = 0; i < 10; ++i) states[r] = build_context_state(holder, {});
            });
        for (int i = 0; i < 5; ++i) holder.reload();
        for (auto& t : builders) t.join();
    }
    // The holder is gone; every state still owns a whole catalog.
    for (const auto& state : states) {
        ASSERT_NE(state.catalog, nullptr);
        EXPECT_TRUE(state.catalog->registry.find("liu_ma").has_value());
        EXPECT_TRUE(state.tables.validate());
        EXPECT_EQ(state.tables.star_count, state.catalog->registry.size());
    }
}

TEST(CatalogLifecycleThreads, ChartsFromSharedTablesMatchASingleThreadedCast) {
    const auto tables = compile_tables(*detail::robust_catalog(), {}).tables;
    const BirthFacts facts = detail::reference_birth();
    auto cast = [&](NatalChartRecord* out) {
        ZiweiAnchors anchors;
        std::uint8_t body = 0;
        if (compute_anchors(facts, ChartOptions{}, &anchors, &body) != kOk) return false;
        return evaluate_natal(facts, anchors, body, ChartOptions{}, tables, out) == kOk;
    };
    NatalChartRecord reference;
    ASSERT_TRUE(cast(&reference));

    std::vector<int> mismatches(kReaders, 0);
    std::vector<std::thread> casters;
    for (int r = 0; r < kReaders; ++r)
        casters.emplace_back([&, r] {
            for (int i = 0; i < 200; ++i) {
                NatalChartRecord record;
                if (!cast(&record) || record.palace_stars != reference.palace_stars ||
                    record.transform_marks != reference.transform_marks ||
                    record.life_master != reference.life_master)
                    ++mismatches[r];
            }
        });
    for (auto& t : casters) t.join();
    for (int r = 0; r < kReaders; ++r) EXPECT_EQ(mismatches[r], 0) << "caster " << r;
}

}  // namespace
}  // namespace veskor::ziwei
