// A cast chart: its own copy of the context state, the natal record and the flow stack.
#pragma once

#include <vector>

#include "catalog/compiled_tables.hpp"
#include "engine/natal.hpp"
#include "flow/flow_layer.hpp"

namespace veskor::ziwei {

struct ZiweiChart {
    ZiweiContextState state;
    NatalChartRecord natal;
    std::vector<ZiweiFlowLayer> layers;  // layer i has level i
};

}  // namespace veskor::ziwei
