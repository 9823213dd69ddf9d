#include "flow/stack.hpp"

#include <new>
#include <utility>

namespace veskor::ziwei {
namespace {

// True when the sets all have `bits` bits and no star is set in two of them; word by word,
// so that no scratch set is allocated.
bool disjoint_sets_of_size(const std::array<DynamicBitset, kBranchCount>& sets, std::size_t bits) {
    for (const DynamicBitset& set : sets)
        if (set.size() != bits) return false;
    const std::size_t word_count = sets[0].words().size();
    for (std::size_t w = 0; w < word_count; ++w) {
        std::uint64_t seen = 0;
        for (const DynamicBitset& set : sets) {
            const std::uint64_t word = set.words()[w];
            if ((seen & word) != 0) return false;
            seen |= word;
        }
    }
    return true;
}

bool layer_well_formed(const ZiweiFlowLayer& layer, std::size_t index, std::uint64_t fingerprint,
                       std::size_t bits) {
    if (layer.level > kMaxFlowLevel || layer.level != index) return false;
    if (layer.life_palace > 11 || layer.coordinate_stem > 9) return false;
    if (layer.coordinate_branch != layer.life_palace) return false;
    if (layer.registry_fingerprint != fingerprint) return false;
    for (StarId star : layer.transforms)
        if (star >= bits) return false;
    return disjoint_sets_of_size(layer.stars, bits);
}

// Checks the new layer and appends it; the natal sets and the earlier layers are checked too
// unless the caller knows they passed these checks when they were appended.
Status append_checked(const NatalChartRecord& natal, std::vector<ZiweiFlowLayer>* stack,
                      ZiweiFlowLayer&& layer, bool earlier_checked) noexcept {
    if (stack == nullptr) return kInvalidArgument;
    try {
        if (natal.registry_fingerprint == 0) return kInvalidArgument;
        if (stack->size() >= kMaxFlowLayers || layer.level != stack->size())
            return kInvalidArgument;
        const std::size_t bits = natal.palace_stars[0].size();
        if (!earlier_checked) {
            if (!disjoint_sets_of_size(natal.palace_stars, bits)) return kInvalidArgument;
            for (std::size_t i = 0; i < stack->size(); ++i)
                if (!layer_well_formed((*stack)[i], i, natal.registry_fingerprint, bits))
                    return kInvalidArgument;
        }
        if (!layer_well_formed(layer, stack->size(), natal.registry_fingerprint, bits))
            return kInvalidArgument;
        stack->push_back(std::move(layer));
        return kOk;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    } catch (...) {
        return kInternalError;
    }
}

}  // namespace

Status append_flow_layer(const NatalChartRecord& natal, std::vector<ZiweiFlowLayer>* stack,
                         ZiweiFlowLayer&& layer) noexcept {
    return append_checked(natal, stack, std::move(layer), false);
}

Status detail::append_flow_layer_to_checked_stack(const NatalChartRecord& natal,
                                                  std::vector<ZiweiFlowLayer>* stack,
                                                  ZiweiFlowLayer&& layer) noexcept {
    // An empty stack has the natal sets still to be checked.
    return append_checked(natal, stack, std::move(layer), stack != nullptr && !stack->empty());
}

Status truncate_flow(std::vector<ZiweiFlowLayer>* stack,
                     std::uint32_t first_removed_level) noexcept {
    if (stack == nullptr || first_removed_level > kMaxFlowLevel) return kInvalidArgument;
    while (stack->size() > first_removed_level) stack->pop_back();
    return kOk;
}

Status flow_star_branch_table(const ZiweiFlowLayer& layer,
                              std::vector<std::uint8_t>* out) noexcept {
    if (out == nullptr) return kInvalidArgument;
    if (layer.level > kMaxFlowLevel || layer.coordinate_stem > 9 || layer.coordinate_branch > 11)
        return kInvalidArgument;
    try {
        const std::size_t bits = layer.stars[0].size();
        std::vector<std::uint8_t> table(bits, kNoBranch);
        for (std::uint8_t branch = 0; branch < kBranchCount; ++branch) {
            const DynamicBitset& set = layer.stars[branch];
            if (set.size() != bits) return kInvalidArgument;
            bool twice = false;
            set.for_each_set([&](std::size_t star) {
                if (table[star] != kNoBranch) twice = true;
                table[star] = branch;
            });
            if (twice) return kInvalidArgument;
        }
        *out = std::move(table);
        return kOk;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    } catch (...) {
        return kInternalError;
    }
}

}  // namespace veskor::ziwei
