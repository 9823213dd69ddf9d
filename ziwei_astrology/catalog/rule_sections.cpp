#include "catalog/rule_sections.hpp"

#include <cstdint>
#include <vector>

#include "catalog/rule_error.hpp"
#include "catalog/snapshot.hpp"
#include "catalog/toml_read.hpp"

namespace veskor::ziwei::detail {

void read_brightness(const std::string& file, const toml::value& document,
                     const StarRegistry& registry,
                     std::unordered_map<std::string, BrightnessRow>& rows) {
    const auto& entries = find_array(document, "brightness");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        const std::string path = entry_path("brightness", i);
        const std::string star_key = find_string(entry, "star");
        const std::string option = read_option(entry);
        resolve_star(registry, file, path + ".star", star_key);
        const auto values = toml::find<std::vector<std::int64_t>>(entry, "values");
        if (values.size() != kBranchCount)
            throw RuleLoadError(file, path,
                                "expected 12 entries, actual " + std::to_string(values.size()));
        BrightnessRow row;
        for (std::size_t b = 0; b < kBranchCount; ++b) {
            if (values[b] < -1 || values[b] > 6)
                throw RuleLoadError(file, path, "brightness values must be in -1..6");
            row.levels[b] = static_cast<std::int8_t>(values[b]);
        }
        if (!rows.try_emplace(variant_key(star_key, option), row).second)
            throw RuleLoadError(file, path,
                                "duplicate star/option entry '" + star_key + "/" + option + "'");
    }
}

void read_transforms(const std::string& file, const toml::value& document,
                     const StarRegistry& registry,
                     std::unordered_map<std::string, TransformRow>& rows) {
    const auto& entries = find_array(document, "sihua");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        const std::string path = entry_path("sihua", i);
        const std::string stem = find_string(entry, "stem");
        if (stem_index(stem) < 0)
            throw RuleLoadError(file, path + ".stem", "unknown stem key '" + stem + "'");
        const std::string option = read_option(entry);
        TransformRow row;
        for (std::size_t t = 0; t < kTransformCount; ++t) {
            const std::string transform(kTransformKeys[t]);
            row.stars[t] =
                resolve_star(registry, file, path + "." + transform, find_string(entry, transform));
        }
        if (!rows.try_emplace(variant_key(stem, option), row).second)
            throw RuleLoadError(file, path,
                                "duplicate stem/option entry '" + stem + "/" + option + "'");
    }
}

void read_masters(const std::string& file, const toml::value& document,
                  const StarRegistry& registry,
                  std::unordered_map<std::string, MasterTables>& tables) {
    const auto& entries = find_array(document, "masters");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        const std::string path = entry_path("masters", i);
        const std::string option = read_option(entry);
        const auto life = toml::find<std::vector<std::string>>(entry, "life");
        const auto body = toml::find<std::vector<std::string>>(entry, "body");
        if (life.size() != kBranchCount || body.size() != kBranchCount)
            throw RuleLoadError(file, path, "life and body tables must each contain 12 star keys");
        MasterTables masters;
        masters.present = 1;
        for (std::size_t b = 0; b < kBranchCount; ++b) {
            masters.life[b] = resolve_star(registry, file, path + ".life", life[b]);
            masters.body[b] = resolve_star(registry, file, path + ".body", body[b]);
        }
        if (!tables.try_emplace(option, masters).second)
            throw RuleLoadError(file, path, "duplicate option '" + option + "'");
    }
}

}  // namespace veskor::ziwei::detail
