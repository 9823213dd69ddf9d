// The placement rules file: one fixed-size lookup table per star and option.
#pragma once

#include <string>
#include <unordered_map>

#include "catalog/toml_parser.hpp"

#include "catalog/records.hpp"
#include "catalog/star_registry.hpp"

namespace veskor::ziwei::detail {

// Compiles one `placements` entry; entry_path is "placements[<i>]". Throws RuleLoadError
// for a bad dimension, shape, table size or position.
PlacementRecord compile_placement_entry(const std::string& file, const std::string& entry_path,
                                        StarId star, const toml::value& entry);

// Reads every entry of `placements` into the map under "<star>\n<option>".
void read_placements(const std::string& file, const toml::value& document,
                     const StarRegistry& registry,
                     std::unordered_map<std::string, PlacementRecord>& placements);

// Every option used by a life-stage star must define all twelve of them.
void check_life_stage_options(const std::string& file,
                              const std::unordered_map<std::string, PlacementRecord>& placements);

}  // namespace veskor::ziwei::detail
