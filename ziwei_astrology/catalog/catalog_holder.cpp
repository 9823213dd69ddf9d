#include "catalog/catalog_holder.hpp"

#include <utility>

#include "catalog/loader.hpp"

namespace veskor::ziwei {

CatalogHolder::CatalogHolder(std::string profile_path)
    : profile_path_(std::move(profile_path)), current_(load_catalog(profile_path_)) {}

void CatalogHolder::reload() {
    std::shared_ptr<const ZiweiCatalogSnapshot> next = load_catalog(profile_path_);
    // The old catalog is released here, after the exchange, not inside it.
    std::shared_ptr<const ZiweiCatalogSnapshot> previous = current_.exchange(std::move(next));
}

std::uint64_t CatalogHolder::generation() const noexcept {
    const auto current = current_.load();
    return current ? current->generation : 0;
}

std::shared_ptr<const ZiweiCatalogSnapshot> CatalogHolder::snapshot() const noexcept {
    return current_.load();
}

}  // namespace veskor::ziwei
