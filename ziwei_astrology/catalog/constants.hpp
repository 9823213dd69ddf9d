// Fixed vocabulary of the chart rules: ids, sizes and names shared by every layer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veskor::ziwei {

using StarId = std::uint16_t;
using StarCategory = std::uint8_t;
using InputSource = std::uint8_t;

inline constexpr StarId kNoStar = 0xFFFF;
inline constexpr std::uint8_t kNoBranch = 255;
inline constexpr std::size_t kMaxStars = 65535;  // ids 0..65534; 65535 means no star

inline constexpr std::size_t kStemCount = 10;
inline constexpr std::size_t kBranchCount = 12;
inline constexpr std::size_t kPalaceCount = 12;
inline constexpr std::size_t kTransformCount = 4;

// A placement table is at most three inputs over at most 384 cells, held inline.
inline constexpr std::size_t kMaxPlacementDims = 3;
inline constexpr std::size_t kMaxPlacementCells = 384;

// Rule files carry format_version 1; compiled tables carry 2 (0 marks never built).
inline constexpr std::int64_t kRuleFormatVersion = 1;
inline constexpr std::uint32_t kCompiledFormatVersion = 2;

// Longest TOML path accepted, in bytes: the platform's wide-character conversion takes an int.
inline constexpr std::size_t kMaxTomlPathBytes = 2147483647;
// Deepest nesting of tables, dotted keys and arrays accepted before parsing: the TOML
// parser recurses once per level, so a hostile file could otherwise exhaust the stack.
inline constexpr std::size_t kMaxTomlNesting = 64;

inline constexpr std::string_view kDefaultOption = "option1";
inline constexpr char kVariantSeparator = '\n';

// The rule components an option selects: per star (placement, brightness), per stem
// (sihua), or once for the catalog (masters, longevity: the twelve life-stage placements).
namespace component {
inline constexpr std::string_view kPlacement = "placement";
inline constexpr std::string_view kBrightness = "brightness";
inline constexpr std::string_view kSihua = "sihua";
inline constexpr std::string_view kMasters = "masters";
inline constexpr std::string_view kLongevity = "longevity";
}  // namespace component

inline constexpr std::array<std::string_view, kStemCount> kStemNames = {
    "jia", "yi", "bing", "ding", "wu", "ji", "geng", "xin", "ren", "gui"};

inline constexpr std::array<std::string_view, kTransformCount> kTransformKeys = {"lu", "quan",
                                                                                 "ke", "ji"};

// The twelve life-stage stars, stage 0 to 11; their option is chosen as a whole.
inline constexpr std::array<std::string_view, 12> kLifeStageKeys = {
    "changsheng", "muyu", "guandai", "linguan", "diwang", "shuai",
    "bing",       "si",   "mu",      "jue",     "tai",    "yang"};

inline constexpr bool is_life_stage_key(std::string_view key) noexcept {
    for (auto stage : kLifeStageKeys)
        if (stage == key) return true;
    return false;
}

inline constexpr int stem_index(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kStemNames.size(); ++i)
        if (kStemNames[i] == name) return static_cast<int>(i);
    return -1;
}

}  // namespace veskor::ziwei
