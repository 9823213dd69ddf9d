// A run-time sized bit set; a chart's star sets have one bit per StarId.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace veskor::ziwei {

// Bits at and above size() in the last word are always 0. Positions are checked: a position
// at or above size() throws std::out_of_range (its text is in dynamic_bitset.cpp).
class DynamicBitset {
  public:
    DynamicBitset() = default;
    explicit DynamicBitset(std::size_t bits, bool value = false);
    DynamicBitset(const DynamicBitset& other);
    DynamicBitset(DynamicBitset&& other) noexcept;
    DynamicBitset& operator=(const DynamicBitset& other);
    DynamicBitset& operator=(DynamicBitset&& other) noexcept;
    ~DynamicBitset();

    std::size_t size() const noexcept { return bits_; }
    bool empty() const noexcept { return bits_ == 0; }
    void resize(std::size_t bits, bool value = false);

    void set(std::size_t pos);
    bool test(std::size_t pos) const;
    std::size_t count() const noexcept;

    // The words, bit i at word i / 64, bit i % 64; bits past size() are zero.
    std::span<const std::uint64_t> words() const noexcept { return {data(), word_count()}; }

    // Calls f(pos) for every set bit, ascending.
    template <class F>
    void for_each_set(F&& f) const {
        const std::uint64_t* words = data();
        for (std::size_t w = 0, n = word_count(); w < n; ++w) {
            for (std::uint64_t word = words[w]; word != 0; word &= word - 1)
                f(w * 64 + static_cast<std::size_t>(std::countr_zero(word)));
        }
    }

    bool operator==(const DynamicBitset& other) const noexcept;

  private:
    // Sets of up to 256 bits (every star of a typical profile) keep their words inline: a
    // chart's and a flow layer's twelve sets then cost no heap allocation.
    static constexpr std::size_t kInlineWords = 4;
    static constexpr std::size_t kWordBits = 64;

    static constexpr std::size_t words_for(std::size_t bits) noexcept {
        return (bits + kWordBits - 1) / kWordBits;
    }

    std::size_t word_count() const noexcept { return words_for(bits_); }
    bool on_heap() const noexcept { return capacity_ > kInlineWords; }
    std::uint64_t* data() noexcept { return on_heap() ? heap_ : inline_.data(); }
    const std::uint64_t* data() const noexcept { return on_heap() ? heap_ : inline_.data(); }
    void release() noexcept;
    void resize_words(std::size_t bits, bool value);
    void clear_unused_bits() noexcept;
    [[noreturn]] static void throw_position();

    std::size_t bits_ = 0;
    std::size_t capacity_ = kInlineWords;  // words available at data()
    std::uint64_t* heap_ = nullptr;        // owned; used only when capacity_ > kInlineWords
    std::array<std::uint64_t, kInlineWords> inline_{};
};

// Building, moving and dropping the twelve sets of a chart or layer stays inline.
inline DynamicBitset::DynamicBitset(DynamicBitset&& other) noexcept
    : bits_(std::exchange(other.bits_, 0)),
      capacity_(std::exchange(other.capacity_, kInlineWords)),
      heap_(std::exchange(other.heap_, nullptr)),
      inline_(other.inline_) {}

inline DynamicBitset::~DynamicBitset() {
    if (on_heap()) delete[] heap_;
}

inline void DynamicBitset::resize(std::size_t bits, bool value) {
    const std::size_t words = words_for(bits);
    if (bits_ == 0 && !value && words <= capacity_) {  // an empty set sized with zeros
        std::fill_n(data(), words, std::uint64_t{0});
        bits_ = bits;
        return;
    }
    resize_words(bits, value);
}

// The operations of the placement and stack-check loops, inline.
inline void DynamicBitset::set(std::size_t pos) {
    if (pos >= bits_) throw_position();
    data()[pos / kWordBits] |= std::uint64_t{1} << (pos % kWordBits);
}

inline bool DynamicBitset::test(std::size_t pos) const {
    if (pos >= bits_) throw_position();
    return (data()[pos / kWordBits] >> (pos % kWordBits)) & 1U;
}

inline void DynamicBitset::clear_unused_bits() noexcept {
    if (bits_ % kWordBits != 0)
        data()[bits_ / kWordBits] &= (std::uint64_t{1} << (bits_ % kWordBits)) - 1;
}

}  // namespace veskor::ziwei
