// Small readers shared by the rule-file sections. Wrong TOML kinds and missing keys fail
// with the parser library's own errors, which the loader prefixes with the profile path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "catalog/toml_parser.hpp"

#include "catalog/constants.hpp"
#include "catalog/star_registry.hpp"

namespace veskor::ziwei::detail {

// "<array>[<index>]"
std::string entry_path(std::string_view array_key, std::size_t index);

const toml::array& find_array(const toml::value& document, std::string_view key);

std::string find_string(const toml::value& table, const std::string& key);

// The entry's `option`, or "option1" without one; the entry must be a table.
std::string read_option(const toml::value& entry);

// Throws RuleLoadError (file, key path, and the message of toml_read.cpp) for an absent key.
StarId resolve_star(const StarRegistry& registry, std::string_view file, std::string_view key_path,
                    const std::string& key);

}  // namespace veskor::ziwei::detail
