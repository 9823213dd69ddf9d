// Tests and benchmarks: the standard profile compiled with its default selection, once per
// process. The including target defines ZIWEI_SOURCE_DIR (the source tree).
#pragma once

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

}  // namespace veskor::ziwei::testing
