#include "engine/dynamic_bitset.hpp"

#include <bit>
#include <stdexcept>

namespace veskor::ziwei {
namespace {

constexpr std::size_t kWordBits = 64;

constexpr std::size_t word_count(std::size_t bits) noexcept {
    return (bits + kWordBits - 1) / kWordBits;
}

[[noreturn]] void throw_position() {
    throw std::out_of_range("DynamicBitset position is outside its bit count");
}

void require_same_size(std::size_t a, std::size_t b) {
    if (a != b) throw std::invalid_argument("DynamicBitset operands have different sizes");
}

}  // namespace

DynamicBitset::DynamicBitset(std::size_t bits, bool value) { resize(bits, value); }

void DynamicBitset::resize(std::size_t bits, bool value) {
    const std::size_t old_bits = bits_;
    // Allocate first so that a failed allocation leaves the set unchanged.
    words_.resize(word_count(bits), value ? ~std::uint64_t{0} : 0);
    if (value && bits > old_bits && old_bits % kWordBits != 0) {
        // The partly used old word gains ones from the old count up.
        words_[old_bits / kWordBits] |= ~std::uint64_t{0} << (old_bits % kWordBits);
    }
    bits_ = bits;
    clear_unused_bits();
}

void DynamicBitset::set(std::size_t pos) {
    if (pos >= bits_) throw_position();
    words_[pos / kWordBits] |= std::uint64_t{1} << (pos % kWordBits);
}

void DynamicBitset::reset(std::size_t pos) {
    if (pos >= bits_) throw_position();
    words_[pos / kWordBits] &= ~(std::uint64_t{1} << (pos % kWordBits));
}

bool DynamicBitset::test(std::size_t pos) const {
    if (pos >= bits_) throw_position();
    return (words_[pos / kWordBits] >> (pos % kWordBits)) & 1U;
}

void DynamicBitset::reset() noexcept {
    for (auto& word : words_) word = 0;
}

void DynamicBitset::clear() noexcept {
    bits_ = 0;
    words_.clear();
    words_.shrink_to_fit();
}

bool DynamicBitset::any() const noexcept {
    for (auto word : words_)
        if (word != 0) return true;
    return false;
}

std::size_t DynamicBitset::count() const noexcept {
    std::size_t n = 0;
    for (auto word : words_) n += static_cast<std::size_t>(std::popcount(word));
    return n;
}

DynamicBitset& DynamicBitset::operator&=(const DynamicBitset& other) {
    require_same_size(bits_, other.bits_);
    for (std::size_t i = 0; i < words_.size(); ++i) words_[i] &= other.words_[i];
    return *this;
}

DynamicBitset& DynamicBitset::operator|=(const DynamicBitset& other) {
    require_same_size(bits_, other.bits_);
    for (std::size_t i = 0; i < words_.size(); ++i) words_[i] |= other.words_[i];
    clear_unused_bits();
    return *this;
}

DynamicBitset& DynamicBitset::operator^=(const DynamicBitset& other) {
    require_same_size(bits_, other.bits_);
    for (std::size_t i = 0; i < words_.size(); ++i) words_[i] ^= other.words_[i];
    clear_unused_bits();
    return *this;
}

void DynamicBitset::clear_unused_bits() noexcept {
    if (bits_ % kWordBits != 0)
        words_.back() &= (std::uint64_t{1} << (bits_ % kWordBits)) - 1;
}

}  // namespace veskor::ziwei
