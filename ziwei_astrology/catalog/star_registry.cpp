#include "catalog/star_registry.hpp"

#include <array>
#include <stdexcept>
#include <utility>

namespace veskor::ziwei {

std::optional<StarCategory> parse_star_category(std::string_view text) noexcept {
    static constexpr std::array<std::pair<std::string_view, StarCategory>, 7> kCategories = {{
        {"major", category::kMajor},
        {"lucky", category::kLucky},
        {"minor", category::kMinor},
        {"malefic", category::kMalefic},
        {"bad", category::kMalefic},
        {"cycle", category::kCycle},
        {"other", category::kOther},
    }};
    for (const auto& [name, code] : kCategories)
        if (name == text) return code;
    return std::nullopt;
}

StarId StarRegistry::add(std::string key, StarCategory category) {
    if (key.empty()) throw std::invalid_argument("star key must not be empty");
    if (index_.contains(key)) throw std::invalid_argument("duplicate star key: " + key);
    if (records_.size() >= kMaxStars)
        throw std::overflow_error("star registry exceeds the StarId range");
    const auto id = static_cast<StarId>(records_.size());
    // Grow the list first: if the index insert then fails, undoing the append keeps both equal.
    records_.push_back(StarRecord{key, category});
    try {
        index_.emplace(std::move(key), id);
    } catch (...) {
        records_.pop_back();
        throw;
    }
    return id;
}

std::optional<StarId> StarRegistry::find(std::string_view key) const noexcept {
    const auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    return found->second;
}

const StarRecord& StarRegistry::get(std::size_t id) const { return records_.at(id); }

std::uint64_t StarRegistry::fingerprint() const noexcept {
    constexpr std::uint64_t kOffsetBasis = 14695981039346656037ull;
    constexpr std::uint64_t kPrime = 1099511628211ull;
    std::uint64_t h = kOffsetBasis;
    for (const auto& record : records_) {
        h = (h ^ record.category) * kPrime;
        for (unsigned char byte : record.key) h = (h ^ byte) * kPrime;
        h = (h ^ 0xFFu) * kPrime;
    }
    return h;
}

}  // namespace veskor::ziwei
