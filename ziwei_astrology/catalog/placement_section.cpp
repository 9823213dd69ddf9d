/*
 * Turns the `placements` array of a rules document into PlacementRecords. read_placements resolves
 * each entry's star and passes the entry to compile_placement_entry. That function checks the
 * inputs, shape and positions and flattens them into a row-major table with per-dimension strides.
 * The record is then stored under the star's variant key. check_life_stage_options reads the
 * finished map, so it must run after read_placements has filled it.
 */
#include "catalog/placement_section.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

#include "catalog/input_source.hpp"
#include "catalog/rule_error.hpp"
#include "catalog/snapshot.hpp"
#include "catalog/toml_read.hpp"

namespace veskor::ziwei::detail {

PlacementRecord compile_placement_entry(const std::string& file, const std::string& entry_path,
                                        StarId star, const toml::value& entry) {
    PlacementRecord record;
    record.star = star;
    const auto inputs = toml::find<std::vector<std::string>>(entry, "inputs");
    const auto shape = toml::find<std::vector<std::int64_t>>(entry, "shape");
    // The dimension count is checked before any per-dimension write into the record's fixed-size
    // arrays.
    if (inputs.empty() || inputs.size() > kMaxPlacementDims || shape.size() != inputs.size())
        throw RuleLoadError(file, entry_path, "inputs/shape must have the same 1..3 dimensions");
    record.dims = static_cast<std::uint8_t>(inputs.size());

    // Row-major: walking from the last dimension, each stride is the product so far.
    std::size_t product = 1;
    // Counts d down from the last index to 0.
    for (std::size_t d = inputs.size(); d-- > 0;) {
        const auto source = find_input_source(inputs[d]);
        if (!source)
            throw RuleLoadError(file, entry_path + ".inputs[" + std::to_string(d) + "]",
                                "unknown input source '" + inputs[d] + "'");
        record.inputs[d] = *source;
        const std::uint16_t cardinality = input_cardinality(*source);
        // Each shape entry must equal its source's cardinality, so the shape only restates what
        // the inputs already fix.
        if (shape[d] < 1 || shape[d] != cardinality)
            throw RuleLoadError(file, entry_path + ".shape",
                                "shape entry " + std::to_string(d) + " expected " +
                                    std::to_string(cardinality) + ", actual " +
                                    std::to_string(shape[d]));
        // For cardinalities 12 then 10, d = 1 gets stride 1 and product 10, then d = 0 gets stride
        // 10 and product 120, so cell (i0, i1) sits at i0 * 10 + i1.
        record.strides[d] = static_cast<std::uint16_t>(product);
        // Three cardinalities of at most 32 cannot overflow; the limit is checked after.
        product *= cardinality;
    }
    // Checked once the full product is known, before positions are copied into the fixed-size
    // table.
    if (product > kMaxPlacementCells)
        throw RuleLoadError(file, entry_path, "flattened table exceeds the fixed 384-entry limit");

    const auto positions = toml::find<std::vector<std::int64_t>>(entry, "positions");
    if (positions.size() != product)
        throw RuleLoadError(file, entry_path + ".positions",
                            "expected " + std::to_string(product) + " positions, actual " +
                                std::to_string(positions.size()));
    for (std::size_t k = 0; k < positions.size(); ++k) {
        // Each position is a branch index, so it must fall in 0..kBranchCount-1.
        if (positions[k] < 0 || positions[k] >= static_cast<std::int64_t>(kBranchCount))
            throw RuleLoadError(file, entry_path + ".positions",
                                "entry " + std::to_string(k) +
                                    " expected branch index 0..11, actual " +
                                    std::to_string(positions[k]));
        // The range check above keeps every value within uint8.
        record.positions[k] = static_cast<std::uint8_t>(positions[k]);
    }
    // Records how many table cells are in use.
    record.count = static_cast<std::uint16_t>(product);
    return record;
}

void read_placements(const std::string& file, const toml::value& document,
                     const StarRegistry& registry,
                     std::unordered_map<std::string, PlacementRecord>& placements) {
    const auto& entries = find_array(document, "placements");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        const std::string path = entry_path("placements", i);
        const std::string star_key = find_string(entry, "star");
        // The star key and option together form the map key, so one star can have one record per
        // option.
        const std::string option = read_option(entry);
        const StarId star = resolve_star(registry, file, path + ".star", star_key);
        PlacementRecord record = compile_placement_entry(file, path, star, entry);
        // The record is compiled before this check, so a malformed duplicate reports its compile
        // error rather than the duplicate.
        if (!placements.try_emplace(variant_key(star_key, option), record).second)
            throw RuleLoadError(file, path,
                                "duplicate star/option entry '" + star_key + "/" + option + "'");
    }
}

void check_life_stage_options(const std::string& file,
                              const std::unordered_map<std::string, PlacementRecord>& placements) {
    // The string_view keys point into the map's own key strings, so they remain valid while the
    // map is unchanged.
    std::unordered_map<std::string_view, std::size_t> stages_per_option;
    for (const auto& [key, record] : placements) {
        const std::string_view variant(key);
        const auto separator = variant.find(kVariantSeparator);
        if (is_life_stage_key(variant.substr(0, separator)))
            ++stages_per_option[variant.substr(separator + 1)];
    }
    for (const auto& [option, count] : stages_per_option)
        if (count != kLifeStageKeys.size())
            throw RuleLoadError(
                file, "placements",
                "option '" + std::string(option) + "' must define every one of the 12 life stages");
}

}  // namespace veskor::ziwei::detail
