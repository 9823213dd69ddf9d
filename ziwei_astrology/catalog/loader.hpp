// Reading a profile and its rule files into a catalog snapshot.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "catalog/toml_parser.hpp"

#include "catalog/snapshot.hpp"

namespace veskor::ziwei {

// A relative rule path is taken from the profile's folder ("." without one).
std::string resolve_rule_path(std::string_view profile_path, std::string_view value);

// Requires format_version == 1 in the document.
void require_format_version(const std::string& path, const toml::value& document);

// Loads, validates and trial-compiles a profile. Throws RuleLoadError (possibly
// RuleFileNotFoundError) or std::bad_alloc; nothing else escapes. A current compiled form
// beside the profile (compiled_form.hpp) gives the same catalog without parsing the TOML.
std::shared_ptr<const ZiweiCatalogSnapshot> load_catalog(const std::string& profile_path);

namespace detail {

// Which way a load took its catalog.
enum class LoadRoute { kToml, kCompiledForm };

// load_catalog, telling in *route (when not null) which way it went. Throws as load_catalog.
std::shared_ptr<const ZiweiCatalogSnapshot> load_catalog_traced(const std::string& profile_path,
                                                                LoadRoute* route);

// Where a load takes the document of each file it names (by its resolved path).
using TomlOpener = std::function<toml::value(const std::string& path)>;

// load_catalog with the documents taken from `open` instead of open_toml_file, so that a
// caller that varies one file (the loader fuzzer) need not write files or parse the others
// again. Throws as load_catalog does.
std::shared_ptr<const ZiweiCatalogSnapshot> load_catalog_from(const std::string& profile_path,
                                                              const TomlOpener& open);

}  // namespace detail

}  // namespace veskor::ziwei
