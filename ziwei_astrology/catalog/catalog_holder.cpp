#include "catalog/catalog_holder.hpp"

#include <utility>

#include "catalog/loader.hpp"

namespace veskor::ziwei {

CatalogHolder::CatalogHolder(std::string profile_path)
    : profile_path_(std::move(profile_path)), current_(load_catalog(profile_path_)) {}

void CatalogHolder::reload() {
    const std::shared_ptr<const ZiweiCatalogSnapshot> next = load_catalog(profile_path_);
    // Publishes unless a concurrent reload already published a later load, so that the
    // generation never goes back. The old catalog is released on return, outside the swap.
    std::shared_ptr<const ZiweiCatalogSnapshot> current = current_.load();
    while (!current || current->generation < next->generation)
        if (current_.compare_exchange_weak(current, next)) return;
}

std::uint64_t CatalogHolder::generation() const noexcept {
    const auto current = current_.load();
    return current ? current->generation : 0;
}

std::shared_ptr<const ZiweiCatalogSnapshot> CatalogHolder::snapshot() const noexcept {
    return current_.load();
}

}  // namespace veskor::ziwei
