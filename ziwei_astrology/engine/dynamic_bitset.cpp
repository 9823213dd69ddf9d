#include "engine/dynamic_bitset.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <utility>

namespace veskor::ziwei {

void DynamicBitset::throw_position() {
    throw std::out_of_range("DynamicBitset position is outside its bit count");
}

DynamicBitset::DynamicBitset(std::size_t bits, bool value) { resize(bits, value); }

DynamicBitset::DynamicBitset(const DynamicBitset& other) { *this = other; }

DynamicBitset& DynamicBitset::operator=(const DynamicBitset& other) {
    if (this == &other) return *this;
    const std::size_t words = other.word_count();
    if (words > capacity_) {
        // Allocate first so that a failed allocation leaves the set unchanged.
        auto* block = new std::uint64_t[words];
        release();
        heap_ = block;
        capacity_ = words;
    }
    std::copy_n(other.data(), words, data());
    bits_ = other.bits_;
    return *this;
}

DynamicBitset& DynamicBitset::operator=(DynamicBitset&& other) noexcept {
    if (this == &other) return *this;
    release();
    if (other.on_heap()) {
        heap_ = std::exchange(other.heap_, nullptr);
        capacity_ = std::exchange(other.capacity_, kInlineWords);
    } else {
        inline_ = other.inline_;
    }
    bits_ = std::exchange(other.bits_, 0);
    return *this;
}

void DynamicBitset::release() noexcept {
    if (on_heap()) delete[] heap_;
    heap_ = nullptr;
    capacity_ = kInlineWords;
}

void DynamicBitset::resize_words(std::size_t bits, bool value) {
    const std::size_t old_bits = bits_;
    const std::size_t old_words = word_count();
    const std::size_t words = words_for(bits);
    if (words > capacity_) {
        // Allocate first so that a failed allocation leaves the set unchanged.
        auto* block = new std::uint64_t[words];
        std::copy_n(data(), old_words, block);
        release();
        heap_ = block;
        capacity_ = words;
    }
    std::uint64_t* w = data();
    std::fill(w + std::min(old_words, words), w + words, value ? ~std::uint64_t{0} : 0);
    if (value && bits > old_bits && old_bits % kWordBits != 0) {
        // The partly used old word gains ones from the old count up.
        w[old_bits / kWordBits] |= ~std::uint64_t{0} << (old_bits % kWordBits);
    }
    bits_ = bits;
    clear_unused_bits();
}

std::size_t DynamicBitset::count() const noexcept {
    const std::uint64_t* words = data();
    std::size_t n = 0;
    for (std::size_t i = 0, end = word_count(); i < end; ++i)
        n += static_cast<std::size_t>(std::popcount(words[i]));
    return n;
}

bool DynamicBitset::operator==(const DynamicBitset& other) const noexcept {
    return bits_ == other.bits_ && std::equal(data(), data() + word_count(), other.data());
}

}  // namespace veskor::ziwei
