// A loaded catalog: every rule variant of a profile. Immutable once loaded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "catalog/catalog_words.hpp"
#include "catalog/records.hpp"
#include "catalog/selection.hpp"
#include "catalog/star_registry.hpp"

namespace veskor::ziwei {

// "<star key or stem name>\n<option>": the key of the placement, brightness and transform maps.
inline std::string variant_key(std::string_view key, std::string_view option) {
    std::string variant;
    variant.reserve(key.size() + 1 + option.size());
    variant.append(key).append(1, kVariantSeparator).append(option);
    return variant;
}

struct ZiweiCatalogSnapshot {
    std::string profile_path;
    std::uint64_t generation = 0;
    StarRegistry registry;
    std::uint64_t natal_star_count = 0;
    RuleSelection default_selection;
    // Keyed by "<star or stem>\n<option>"; masters by option name alone.
    std::unordered_map<std::string, PlacementRecord> placements;
    std::unordered_map<std::string, BrightnessRow> brightness;
    std::unordered_map<std::string, TransformRow> transforms;
    std::unordered_map<std::string, MasterTables> masters;
    // What a person is shown of these rules; no rule reads it.
    CatalogWords words;
};

}  // namespace veskor::ziwei
