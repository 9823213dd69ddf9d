// The published catalog of one profile, replaced whole on reload.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "catalog/snapshot.hpp"

namespace veskor::ziwei {

class CatalogHolder {
public:
    // Loads the profile; throws what load_catalog throws, and then no holder exists.
    explicit CatalogHolder(std::string profile_path);

    // Loads the profile again and publishes it; on failure the current catalog stays. Of
    // two concurrent reloads the later load (larger generation) stays published.
    void reload();

    // Load serial of the current catalog; 0 without one.
    std::uint64_t generation() const noexcept;

    // The current catalog, by atomic load: the caller's own reference, never torn.
    std::shared_ptr<const ZiweiCatalogSnapshot> snapshot() const noexcept;

private:
    std::string profile_path_;
    std::atomic<std::shared_ptr<const ZiweiCatalogSnapshot>> current_;
};

}  // namespace veskor::ziwei
