// The brightness, transform (sihua) and master rule files.
#pragma once

#include <string>
#include <unordered_map>

#include "catalog/toml_parser.hpp"

#include "catalog/records.hpp"
#include "catalog/star_registry.hpp"

namespace veskor::ziwei::detail {

// `brightness`: twelve levels -1..6 per star and option, under "<star>\n<option>".
void read_brightness(const std::string& file, const toml::value& document,
                     const StarRegistry& registry,
                     std::unordered_map<std::string, BrightnessRow>& rows);

// `sihua`: the lu, quan, ke and ji stars per stem and option, under "<stem>\n<option>".
void read_transforms(const std::string& file, const toml::value& document,
                     const StarRegistry& registry,
                     std::unordered_map<std::string, TransformRow>& rows);

// `masters`: twelve life and twelve body masters per option, under the option name.
void read_masters(const std::string& file, const toml::value& document,
                  const StarRegistry& registry,
                  std::unordered_map<std::string, MasterTables>& tables);

}  // namespace veskor::ziwei::detail
