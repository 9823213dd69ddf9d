// A run-time sized bit set; a chart's star sets have one bit per StarId.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veskor::ziwei {

// Bits at and above size() in the last word are always 0. Positions are checked:
// std::out_of_range "DynamicBitset position is outside its bit count"; operands of
// different sizes: std::invalid_argument "DynamicBitset operands have different sizes".
class DynamicBitset {
public:
    DynamicBitset() = default;
    explicit DynamicBitset(std::size_t bits, bool value = false);

    std::size_t size() const noexcept { return bits_; }
    bool empty() const noexcept { return bits_ == 0; }
    void resize(std::size_t bits, bool value = false);

    void set(std::size_t pos);
    void reset(std::size_t pos);
    bool test(std::size_t pos) const;
    void reset() noexcept;  // all bits 0, size kept
    void clear() noexcept;  // size 0, no words

    bool any() const noexcept;
    bool none() const noexcept { return !any(); }
    std::size_t count() const noexcept;

    // Calls f(pos) for every set bit, ascending.
    template <class F>
    void for_each_set(F&& f) const {
        for (std::size_t w = 0; w < words_.size(); ++w) {
            for (std::uint64_t word = words_[w]; word != 0; word &= word - 1)
                f(w * 64 + static_cast<std::size_t>(__builtin_ctzll(word)));
        }
    }

    DynamicBitset& operator&=(const DynamicBitset& other);
    DynamicBitset& operator|=(const DynamicBitset& other);
    DynamicBitset& operator^=(const DynamicBitset& other);
    friend DynamicBitset operator&(DynamicBitset a, const DynamicBitset& b) { return a &= b; }
    friend DynamicBitset operator|(DynamicBitset a, const DynamicBitset& b) { return a |= b; }
    friend DynamicBitset operator^(DynamicBitset a, const DynamicBitset& b) { return a ^= b; }
    bool operator==(const DynamicBitset&) const = default;

private:
    void clear_unused_bits() noexcept;

    std::size_t bits_ = 0;
    std::vector<std::uint64_t> words_;
};

}  // namespace veskor::ziwei
