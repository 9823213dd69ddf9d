// Dense StarIds for the star keys of a profile, in file order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/constants.hpp"

namespace veskor::ziwei {

namespace category {
inline constexpr StarCategory kMajor = 0;
inline constexpr StarCategory kLucky = 1;
inline constexpr StarCategory kMinor = 2;
inline constexpr StarCategory kMalefic = 3;  // also spelled "bad"
inline constexpr StarCategory kCycle = 4;
inline constexpr StarCategory kOther = 5;
}  // namespace category

// Exact, case-sensitive match of a category text.
std::optional<StarCategory> parse_star_category(std::string_view text) noexcept;

struct StarRecord {
    std::string key;
    StarCategory category = 0;

    bool operator==(const StarRecord&) const = default;
};

class StarRegistry {
public:
    // Appends a star and returns its id. Throws std::invalid_argument for an empty or
    // duplicate key and std::overflow_error past 65,535 stars; a failed add changes nothing.
    StarId add(std::string key, StarCategory category);

    std::optional<StarId> find(std::string_view key) const noexcept;

    // Throws std::out_of_range (the vector's range-check text) for an id beyond size().
    const StarRecord& get(std::size_t id) const;

    std::size_t size() const noexcept { return records_.size(); }

    // FNV-1a style digest of categories and keys in id order; ties compiled tables to it.
    std::uint64_t fingerprint() const noexcept;

    // The same stars with the same ids (the index follows from them).
    bool operator==(const StarRegistry& other) const { return records_ == other.records_; }

private:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::vector<StarRecord> records_;
    std::unordered_map<std::string, StarId, KeyHash, std::equal_to<>> index_;
};

}  // namespace veskor::ziwei
