// Which year, month, day and hour of the native's life a flow target falls in, counted by
// lunar months and years or by solar-term months and solar years.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/birth_facts.hpp"

namespace veskor::ziwei {

// How set_flow bounds months and years.
inline constexpr std::int32_t kSolarBoundary = 0;
inline constexpr std::int32_t kLunarBoundary = 1;

struct ZiweiFlowRequest {
    std::int32_t effective_birth_year = 0;
    std::int32_t effective_target_year = 0;
    std::uint8_t target_month = 0;           // 1..12
    std::uint8_t target_month_sequence = 0;  // 1..13
    std::uint8_t target_month_building_branch = 0;
    std::uint8_t target_day = 0;
    std::uint8_t target_hour_index = 0;
    std::uint8_t target_rat_hour_segment = 0;
    bool target_month_is_leap = false;
    // The building branch came from the caller or the solar month, not from the sequence;
    // the month stem then follows the branch.
    bool building_branch_supplied = false;
};

// Branch of the month at a sequence position when the caller names none: sequence 1 is yin,
// and 13 (a leap month at the end of the year) wraps to yin again.
constexpr std::uint8_t month_building_branch_for_sequence(std::uint8_t sequence) noexcept {
    return static_cast<std::uint8_t>(((sequence - 1) % 12 + 14) % 12);
}

// 0 outside the zi hour; 1 for an unsplit zi hour (rat_hour_mode 0); else 3 after 22 o'clock
// (late part) and 2 before.
constexpr std::uint8_t rat_hour_segment(std::uint8_t hour_branch, std::int32_t rat_hour_mode,
                                        std::int32_t civil_hour) noexcept {
    if (hour_branch != 0) return 0;
    if (rat_hour_mode == 0) return 1;
    return civil_hour > 22 ? 3 : 2;
}

// Lunar boundary: lunar years, the target's lunar month and day, and the caller's month
// sequence (above 13 is read as a leap twelfth month) and building branch (0..11, or none to
// derive it from the sequence).
ZiweiFlowRequest resolve_lunar_flow_request(const BirthFacts& birth, const BirthFacts& target,
                                            std::uint8_t sequence,
                                            std::optional<std::uint8_t> building_branch,
                                            std::int32_t rat_hour_mode,
                                            std::int32_t civil_hour) noexcept;

// Solar boundary: solar years, the solar month branch and the days since the previous solar
// term. Throws std::runtime_error "Ziwei solar year does not match its year pillar" or
// "Ziwei solar flow day exceeds 32 days".
ZiweiFlowRequest resolve_solar_flow_request(const BirthFacts& birth, const BirthFacts& target,
                                            std::int32_t rat_hour_mode, std::int32_t civil_hour);

}  // namespace veskor::ziwei
