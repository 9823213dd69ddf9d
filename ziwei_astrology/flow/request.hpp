// Which year, month, day and hour of the native's life a flow target falls in, counted by
// lunar months and years or by solar-term months and solar years.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/birth_facts.hpp"
#include "engine/facts_reader.hpp"
#include "engine/natal.hpp"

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

// A flow target's facts: the moment's, and the two month keys the lunar boundary reads after
// them (the sequence required, the building branch optional).
class FlowTargetSource : public BirthFactsSource {
  public:
    virtual std::uint8_t lunar_month_sequence() = 0;
    virtual std::optional<std::uint32_t> lunar_month_building_branch() = 0;

  protected:
    ~FlowTargetSource() = default;
};

// The same as a plain record.
struct FlowTargetInput {
    BirthFactsInput facts;
    std::uint8_t lunar_month_sequence = 1;
    std::optional<std::uint32_t> lunar_month_building_branch;
};

// A record read as a source.
class FlowTargetRecordSource final : public detail::BirthFactsRecordGetters<FlowTargetSource> {
  public:
    explicit FlowTargetRecordSource(const FlowTargetInput& input) noexcept
        : BirthFactsRecordGetters(input.facts), input_(input) {}

    std::uint8_t lunar_month_sequence() override { return input_.lunar_month_sequence; }
    std::optional<std::uint32_t> lunar_month_building_branch() override {
        return input_.lunar_month_building_branch;
    }

  private:
    const FlowTargetInput& input_;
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
// term. Throws std::runtime_error when the target's civil year does not match its year
// pillar (solar_year) or its day lies more than 32 days after the solar term (request.cpp).
ZiweiFlowRequest resolve_solar_flow_request(const BirthFacts& birth, const BirthFacts& target,
                                            std::int32_t rat_hour_mode, std::int32_t civil_hour);

// The request of a target under a boundary: solar (0) reads neither month key of the source
// and throws what resolve_solar_flow_request throws; lunar (1) reads the sequence, then the
// building branch, refused (std::invalid_argument) above 11. Any other boundary:
// std::invalid_argument. The texts are in request.cpp.
ZiweiFlowRequest resolve_flow_request(const NatalChartRecord& natal, const BirthFacts& target,
                                      FlowTargetSource& source,
                                      const CalendarDateTime& virtual_time, std::int32_t boundary,
                                      std::int32_t rat_hour_mode);

}  // namespace veskor::ziwei
