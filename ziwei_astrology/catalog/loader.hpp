// Reading a profile and its rule files into a catalog snapshot.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "catalog/toml_parser.hpp"

#include "catalog/snapshot.hpp"

namespace veskor::ziwei {

// Parses one TOML 1.0.0 file whole and closes it. Throws RuleFileNotFoundError for a
// missing file, std::runtime_error for a bad path, another open failure or nesting deeper
// than kMaxTomlNesting, and the parser library's own errors for bad TOML.
toml::value open_toml_file(const std::string& path);

// A relative rule path is taken from the profile's folder ("." without one).
std::string resolve_rule_path(std::string_view profile_path, std::string_view value);

// Requires format_version == 1 in the document.
void require_format_version(const std::string& path, const toml::value& document);

// Loads, validates and trial-compiles a profile. Throws RuleLoadError (possibly
// RuleFileNotFoundError) or std::bad_alloc; nothing else escapes.
std::shared_ptr<const ZiweiCatalogSnapshot> load_catalog(const std::string& profile_path);

}  // namespace veskor::ziwei
