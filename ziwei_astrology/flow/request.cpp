#include "flow/request.hpp"

#include <stdexcept>

namespace veskor::ziwei {
namespace {

void set_hour(const BirthFacts& target, std::int32_t rat_hour_mode, std::int32_t civil_hour,
              ZiweiFlowRequest* request) {
    request->target_hour_index = target.solar_pillars[7];
    request->target_rat_hour_segment =
        rat_hour_segment(request->target_hour_index, rat_hour_mode, civil_hour);
}

}  // namespace

ZiweiFlowRequest resolve_lunar_flow_request(const BirthFacts& birth, const BirthFacts& target,
                                            std::uint8_t sequence,
                                            std::optional<std::uint8_t> building_branch,
                                            std::int32_t rat_hour_mode,
                                            std::int32_t civil_hour) noexcept {
    ZiweiFlowRequest request;
    request.effective_birth_year = birth.lunar_year;
    request.effective_target_year = target.lunar_year;
    request.target_month = target.lunar_month == 13 ? 12 : target.lunar_month;
    request.target_month_is_leap = target.lunar_is_leap != 0;
    request.target_day = target.lunar_day;
    request.target_month_sequence = sequence;
    if (sequence > 13) {
        request.target_month = 12;
        request.target_month_sequence = 13;
        request.target_month_is_leap = true;
    }
    request.building_branch_supplied = building_branch.has_value();
    request.target_month_building_branch =
        building_branch ? *building_branch
                        : month_building_branch_for_sequence(request.target_month_sequence);
    set_hour(target, rat_hour_mode, civil_hour, &request);
    return request;
}

ZiweiFlowRequest resolve_solar_flow_request(const BirthFacts& birth, const BirthFacts& target,
                                            std::int32_t rat_hour_mode, std::int32_t civil_hour) {
    ZiweiFlowRequest request;
    request.effective_birth_year = solar_year(birth);
    request.effective_target_year = solar_year(target);
    const std::uint8_t month_branch = target.solar_pillars[3];
    // The yin month is the first, chou the twelfth.
    request.target_month = static_cast<std::uint8_t>((month_branch + 10) % 12 + 1);
    request.target_month_sequence = request.target_month;
    request.target_month_building_branch = month_branch;
    request.building_branch_supplied = true;
    request.target_month_is_leap = false;
    if (target.solar_day_from_previous_jie > 32)
        throw std::runtime_error("Ziwei solar flow day exceeds 32 days");
    request.target_day = static_cast<std::uint8_t>(target.solar_day_from_previous_jie);
    set_hour(target, rat_hour_mode, civil_hour, &request);
    return request;
}

ZiweiFlowRequest resolve_flow_request(const NatalChartRecord& natal, const BirthFacts& target,
                                      FlowTargetSource& source,
                                      const CalendarDateTime& virtual_time, std::int32_t boundary,
                                      std::int32_t rat_hour_mode) {
    if (boundary == kSolarBoundary)
        return resolve_solar_flow_request(natal.facts, target, rat_hour_mode, virtual_time.hour);
    if (boundary != kLunarBoundary) throw std::invalid_argument("invalid Ziwei flow request");

    const std::uint8_t sequence = source.lunar_month_sequence();
    std::optional<std::uint8_t> building_branch;
    if (const std::optional<std::uint32_t> branch = source.lunar_month_building_branch()) {
        if (*branch > 11)
            throw std::invalid_argument("lunar_month_building_branch must be from 0 through 11");
        building_branch = static_cast<std::uint8_t>(*branch);
    }
    return resolve_lunar_flow_request(natal.facts, target, sequence, building_branch, rat_hour_mode,
                                      virtual_time.hour);
}

}  // namespace veskor::ziwei
