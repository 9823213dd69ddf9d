// Integers written as decimal text into room made beforehand. Nearly every number of a
// document or a record line is below 1000 (ids, levels, branches, ages): those come from a
// table, one four-byte store each; any other is counted out by std::to_chars.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace veskor::ziwei::document {

struct SmallNumber {
    char text[4];  // the digits, then zeros
    std::size_t size;
};

inline constexpr std::size_t kSmallNumberCount = 1000;

inline constexpr std::array<SmallNumber, kSmallNumberCount> kSmallNumbers = [] {
    std::array<SmallNumber, kSmallNumberCount> table{};
    for (std::size_t v = 0; v < kSmallNumberCount; ++v) {
        SmallNumber& n = table[v];
        n.size = v < 10 ? 1 : v < 100 ? 2 : 3;
        for (std::size_t i = n.size, rest = v; i-- > 0; rest /= 10)
            n.text[i] = static_cast<char>('0' + rest % 10);
    }
    return table;
}();

// Writes value's digits (a '-' first below zero) at p and returns the end of them. p must
// have room for 24 bytes: a small number is stored as four, of which only its digits count.
template <class Int>
char* write_number(char* p, Int value) {
    bool small = false;
    if constexpr (std::is_signed_v<Int>)
        small = value >= 0 && static_cast<std::int64_t>(value) <
                                  static_cast<std::int64_t>(kSmallNumberCount);
    else
        small = static_cast<std::uint64_t>(value) < kSmallNumberCount;
    if (small) {
        const SmallNumber& n = kSmallNumbers[static_cast<std::size_t>(value)];
        std::memcpy(p, n.text, 4);
        return p + n.size;
    }
    return std::to_chars(p, p + 24, value).ptr;
}

}  // namespace veskor::ziwei::document
