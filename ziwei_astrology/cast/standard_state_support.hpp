// Tests and benchmarks: the standard profile compiled with its default selection, once per
// process, and the example moments the tests cast. The including target defines
// ZIWEI_SOURCE_DIR (the source tree).
#pragma once

#include <cstdint>
#include <memory>

#include "catalog/loader.hpp"
#include "catalog/compiled_tables.hpp"

namespace veskor::ziwei::testing {

inline std::shared_ptr<const ZiweiContextState> standard_state() {
    static const auto state = [] {
        auto catalog = load_catalog(ZIWEI_SOURCE_DIR "/profiles/standard/profile.toml");
        CompiledSelection compiled = compile_tables(*catalog, RuleSelection{});
        return std::make_shared<const ZiweiContextState>(
            ZiweiContextState{catalog, compiled.tables, compiled.effective, true});
    }();
    return state;
}

// examples/birth-1984-07-15-female.json and examples/target-2024-07-01.json: 14:30 and 12:00
// Beijing time.
constexpr std::int32_t kBeijing = 8 * 3600;
constexpr std::int64_t kBirthUtc = 458721000;    // 1984-07-15 06:30 UTC
constexpr std::int64_t kTargetUtc = 1719806400;  // 2024-07-01 04:00 UTC

}  // namespace veskor::ziwei::testing
