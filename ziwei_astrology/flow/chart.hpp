// A cast chart: the context state it was cast with, the natal record and the flow stack.
#pragma once

#include <memory>
#include <vector>

#include "catalog/compiled_tables.hpp"
#include "engine/natal.hpp"
#include "flow/flow_layer.hpp"

namespace veskor::ziwei {

struct ZiweiChart {
    // Shared with the context rather than copied: the state never changes once built, so the
    // chart sees exactly what a copy would hold, and still outlives its context.
    std::shared_ptr<const ZiweiContextState> state;
    NatalChartRecord natal;
    std::vector<ZiweiFlowLayer> layers;  // layer i has level i
};

}  // namespace veskor::ziwei
