/*
 * Checks write_number against std::to_string on both sides of the 1000-entry table, for signed,
 * unsigned and narrow integer types, and checks each table entry's digits.
 */
#include "document/small_number.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace veskor::ziwei::document {
namespace {

template <class Int>
std::string written(Int value) {
    // 24 bytes is the room write_number requires, even for a table number, which is stored as four
    // bytes.
    char room[24];
    return std::string(room, write_number(room, value));
}

// The table's edges and the first numbers past it, as std::to_string writes them.
TEST(SmallNumber, WritesEachNumberAsItsDigits) {
    // The values straddle the table's edges at 9, 99, 999 and 1000. Negatives and the int64
    // extremes always take the to_chars path.
    const std::int64_t cases[] = {0,     1,    9,    10,   11,   99,   100,
                                  101,   998,  999,  1000, 1001, 9999, -1,
                                  -9,    -10,  -999, -1000,
                                  std::numeric_limits<std::int64_t>::max(),
                                  std::numeric_limits<std::int64_t>::min()};
    for (const std::int64_t value : cases) {
        EXPECT_EQ(written(value), std::to_string(value)) << value;
        // The int32 and unsigned paths run only for values that fit those types.
        if (value >= std::numeric_limits<std::int32_t>::min() &&
            value <= std::numeric_limits<std::int32_t>::max()) {
            EXPECT_EQ(written(static_cast<std::int32_t>(value)), std::to_string(value)) << value;
        }
        if (value >= 0) {
            EXPECT_EQ(written(static_cast<std::uint64_t>(value)), std::to_string(value)) << value;
        }
    }
    // This value lies beyond int64's range, so it exercises to_chars with a uint64.
    EXPECT_EQ(written(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    // 255 is below 1000, so the uint8 value comes from the table.
    EXPECT_EQ(written(std::uint8_t{255}), "255");
}

// Every entry of the table, against the general path's digits.
TEST(SmallNumber, TheTableHoldsEveryNumberBelowIt) {
    for (std::size_t v = 0; v < kSmallNumberCount; ++v) {
        const SmallNumber& n = kSmallNumbers[v];
        // Only the first size bytes are compared; the rest of text holds zeros and is ignored.
        ASSERT_EQ(std::string(n.text, n.size), std::to_string(v)) << v;
    }
}

}  // namespace
}  // namespace veskor::ziwei::document
