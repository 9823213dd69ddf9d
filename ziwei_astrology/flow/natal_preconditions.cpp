#include "flow/natal_preconditions.hpp"

#include "engine/anchors.hpp"

namespace veskor::ziwei::detail {

bool natal_ready_for_flows(const NatalChartRecord& natal) noexcept {
    if (!anchors_valid(natal.anchors)) return false;
    if (natal.body_branch > 11 || natal.gender > 1) return false;
    for (std::uint8_t stem : natal.palace_stems)
        if (stem > 9) return false;
    return true;
}

bool palace_on_branch(const NatalChartRecord& natal, std::uint8_t branch,
                      std::uint8_t* out_palace) noexcept {
    for (std::uint8_t k = 0; k < kPalaceCount; ++k) {
        if (natal.anchors.palace_branches[k] == branch) {
            *out_palace = k;
            return true;
        }
    }
    return false;
}

}  // namespace veskor::ziwei::detail
