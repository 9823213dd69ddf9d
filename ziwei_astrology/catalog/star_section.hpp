// The star list file: natal_stars, then flow_stars, into the registry.
#pragma once

#include <string>

#include "catalog/toml_parser.hpp"

#include "catalog/star_registry.hpp"

namespace veskor::ziwei::detail {

// Registers the entries of one star array in file order. Throws RuleLoadError for an
// unknown category or a refused key; out of memory passes through.
void read_star_array(const std::string& file, const toml::value& document,
                     const std::string& array_key, StarRegistry& registry);

}  // namespace veskor::ziwei::detail
