// Stem and branch arithmetic shared by the engine's computations.
#pragma once

#include <cstdint>

namespace veskor::ziwei::detail {

// Non-negative remainder: years and branch offsets may go below zero.
constexpr std::int64_t floor_mod(std::int64_t value, std::int64_t divisor) noexcept {
    const std::int64_t r = value % divisor;
    return r < 0 ? r + divisor : r;
}

// Year pair of a year number: year 4 is jia-zi.
constexpr std::uint8_t year_stem_of(std::int64_t year) noexcept {
    return static_cast<std::uint8_t>(floor_mod(year + 6, 10));
}

constexpr std::uint8_t year_branch_of(std::int64_t year) noexcept {
    return static_cast<std::uint8_t>(floor_mod(year + 8, 12));
}

// The two void branches of the cycle decade that holds a valid pair (stem, branch).
struct VoidBranches {
    std::uint8_t zheng;  // the one with the stem's parity
    std::uint8_t fu;
};

constexpr VoidBranches void_branches(std::uint8_t stem, std::uint8_t branch) noexcept {
    const int n = (6 * stem - 5 * branch + 60) % 60;
    const int e = 10 - 2 * (n / 10);
    if (stem % 2 == 1) return {static_cast<std::uint8_t>(e + 1), static_cast<std::uint8_t>(e)};
    return {static_cast<std::uint8_t>(e), static_cast<std::uint8_t>((e + 1) % 12)};
}

}  // namespace veskor::ziwei::detail
