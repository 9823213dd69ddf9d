#include "engine/dynamic_bitset.hpp"

#include <stdexcept>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace veskor::ziwei {
namespace {

std::vector<std::size_t> set_bits(const DynamicBitset& bits) {
    std::vector<std::size_t> out;
    bits.for_each_set([&](std::size_t pos) { out.push_back(pos); });
    return out;
}

TEST(DynamicBitset, ConstructSizeAndCount) {
    const struct {
        std::size_t bits;
        bool value;
        std::size_t count;
    } cases[] = {{0, false, 0},  {0, true, 0},   {1, true, 1},    {63, true, 63},
                 {64, true, 64}, {65, true, 65}, {130, false, 0}, {130, true, 130}};
    for (const auto& c : cases) {
        const DynamicBitset bits(c.bits, c.value);
        EXPECT_EQ(bits.size(), c.bits);
        EXPECT_EQ(bits.empty(), c.bits == 0);
        EXPECT_EQ(bits.count(), c.count) << c.bits;
    }
    EXPECT_TRUE(DynamicBitset().empty());
    EXPECT_EQ(DynamicBitset(), DynamicBitset(0));
}

TEST(DynamicBitset, SingleBitAccessIsChecked) {
    DynamicBitset bits(70);
    bits.set(0);
    bits.set(69);
    EXPECT_TRUE(bits.test(0));
    EXPECT_TRUE(bits.test(69));
    EXPECT_FALSE(bits.test(64));
    EXPECT_EQ(set_bits(bits), (std::vector<std::size_t>{0, 69}));

    const auto expect_out_of_range = [](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "DynamicBitset position is outside its bit count");
        }
    };
    expect_out_of_range([&] { bits.set(70); });
    expect_out_of_range([&] { (void)bits.test(70); });
    expect_out_of_range([] { DynamicBitset().set(0); });
    EXPECT_EQ(set_bits(bits), (std::vector<std::size_t>{0, 69}));
}

TEST(DynamicBitset, Resize) {
    // Shrinking keeps the low bits and clears what lies above the new count in the word.
    DynamicBitset shrunk(70, true);
    shrunk.resize(3, true);
    EXPECT_EQ(shrunk.size(), 3u);
    EXPECT_EQ(shrunk.count(), 3u);
    shrunk.resize(64, false);
    EXPECT_EQ(set_bits(shrunk), (std::vector<std::size_t>{0, 1, 2}));

    // Growing fills only the new bits with the value.
    DynamicBitset grown(3);
    grown.set(1);
    grown.resize(70, true);
    EXPECT_FALSE(grown.test(0));
    EXPECT_TRUE(grown.test(1));
    EXPECT_FALSE(grown.test(2));
    EXPECT_EQ(grown.count(), 68u);
    for (std::size_t i = 3; i < 70; ++i) EXPECT_TRUE(grown.test(i)) << i;

    DynamicBitset from_full_word(64, false);
    from_full_word.resize(128, true);
    EXPECT_EQ(from_full_word.count(), 64u);
    EXPECT_FALSE(from_full_word.test(63));
    EXPECT_TRUE(from_full_word.test(64));

    DynamicBitset emptied(10, true);
    emptied.resize(0, true);
    EXPECT_TRUE(emptied.empty());
    EXPECT_EQ(emptied, DynamicBitset());
}

// Small sets keep their words inline and large ones on the heap; copies, moves and resizes
// between the two behave alike.
TEST(DynamicBitset, CopiesMovesAndResizesAcrossStorageSizes) {
    const auto pattern = [](std::size_t bits, std::size_t step) {
        DynamicBitset out(bits);
        for (std::size_t i = 0; i < bits; i += step) out.set(i);
        return out;
    };
    const std::size_t sizes[] = {0, 70, 256, 257, 700};
    for (const std::size_t from : sizes) {
        const DynamicBitset source = pattern(from, 3);
        for (const std::size_t to : sizes) {
            DynamicBitset copied = pattern(to, 2);
            copied = source;
            EXPECT_EQ(copied, source) << from << " onto " << to;
            EXPECT_EQ(set_bits(copied), set_bits(source));

            DynamicBitset moved_from = source;
            DynamicBitset moved = pattern(to, 5);
            moved = std::move(moved_from);
            EXPECT_EQ(moved, source) << from << " moved onto " << to;
            moved_from = pattern(to, 7);  // still usable
            EXPECT_EQ(moved_from, pattern(to, 7));
        }
        DynamicBitset constructed(source);
        EXPECT_EQ(constructed, source);
        DynamicBitset taken(std::move(constructed));
        EXPECT_EQ(taken, source);
        const DynamicBitset& self = taken;
        taken = self;
        EXPECT_EQ(taken, source);
    }

    // Words dropped by a shrink never come back with a later growth.
    DynamicBitset regrown(700, true);
    regrown.resize(10);
    regrown.resize(700);
    EXPECT_EQ(regrown.count(), 10u);
    regrown.resize(300, true);  // a shrink: no bit is new, so none is set
    EXPECT_EQ(regrown.count(), 10u);
    regrown.resize(0);
    EXPECT_EQ(regrown, DynamicBitset());
    regrown.resize(200, true);
    EXPECT_EQ(regrown.count(), 200u);
}

}  // namespace
}  // namespace veskor::ziwei
