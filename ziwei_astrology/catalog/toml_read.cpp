#include "catalog/toml_read.hpp"

#include "catalog/rule_error.hpp"

namespace veskor::ziwei::detail {

std::string entry_path(std::string_view array_key, std::size_t index) {
    std::string path(array_key);
    path.append("[").append(std::to_string(index)).append("]");
    return path;
}

const toml::array& find_array(const toml::value& document, std::string_view key) {
    return toml::find(document, std::string(key)).as_array();
}

std::string find_string(const toml::value& table, const std::string& key) {
    return toml::find(table, key).as_string();
}

std::string read_option(const toml::value& entry) {
    if (!entry.contains("option")) return std::string(kDefaultOption);
    return find_string(entry, "option");
}

StarId resolve_star(const StarRegistry& registry, std::string_view file, std::string_view key_path,
                    const std::string& key) {
    const auto id = registry.find(key);
    if (!id) throw RuleLoadError(file, key_path, "unknown star key '" + key + "'");
    return *id;
}

}  // namespace veskor::ziwei::detail
