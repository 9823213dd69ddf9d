#include "catalog/star_section.hpp"

#include <new>
#include <stdexcept>

#include "catalog/rule_error.hpp"
#include "catalog/toml_read.hpp"

namespace veskor::ziwei::detail {

void read_star_array(const std::string& file, const toml::value& document,
                     const std::string& array_key, StarRegistry& registry) {
    const auto& entries = find_array(document, array_key);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        const std::string path = entry_path(array_key, i);
        std::string key = find_string(entry, "key");
        const std::string category_text = find_string(entry, "category");
        const auto category = parse_star_category(category_text);
        if (!category)
            throw RuleLoadError(file, path + ".category",
                                "unknown category '" + category_text + "'");
        try {
            registry.add(std::move(key), *category);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            throw RuleLoadError(file, path + ".key", e.what());
        }
    }
}

}  // namespace veskor::ziwei::detail
