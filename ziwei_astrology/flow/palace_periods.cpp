#include "flow/palace_periods.hpp"

#include <exception>
#include <limits>

#include "flow/natal_preconditions.hpp"

namespace veskor::ziwei {

Status compute_palace_periods(const NatalChartRecord& natal, std::int32_t boundary,
                              ZiweiPalacePeriods* out) noexcept {
    if (boundary != kSolarBoundary && boundary != kLunarBoundary) return kInvalidArgument;
    // Checked once here rather than by each of the 24 periods below.
    if (!detail::natal_ready_for_flows(natal)) return kInvalidArgument;
    // The flow request's birth year, as resolve_lunar/solar_flow_request take it.
    std::int32_t birth_year = natal.facts.lunar_year;
    if (boundary == kSolarBoundary) {
        try {
            birth_year = solar_year(natal.facts);
        } catch (const std::exception&) {
            return kInvalidArgument;
        }
    }
    ZiweiPalacePeriods periods;
    periods.effective_birth_year = birth_year;
    const std::int64_t first_decade_year = std::int64_t{birth_year} + natal.anchors.bureau + 1;
    std::array<bool, 12> seen{};
    for (std::int64_t n = 0; n < 12; ++n) {
        const std::int64_t year = first_decade_year + 10 * n;
        if (year > std::numeric_limits<std::int32_t>::max()) return kInvalidArgument;
        ZiweiDecadeFlow decade;
        const Status status = detail::compute_decade_flow_on_ready_natal(
            natal, birth_year, static_cast<std::int32_t>(year), 0, &decade);
        if (status != kOk) return status;
        if (decade.palace > 11 || seen[decade.palace]) return kInternalError;
        seen[decade.palace] = true;
        periods.decades[decade.palace] = decade;
    }
    seen = {};
    for (std::int32_t age = 1; age <= 12; ++age) {
        ZiweiSmallLimit limit;
        const Status status = detail::compute_small_limit_on_ready_natal(
            natal, natal.facts.solar_pillars[1], age, &limit);
        if (status != kOk) return status;
        if (limit.palace > 11 || seen[limit.palace]) return kInternalError;
        seen[limit.palace] = true;
        periods.first_small_limit_age[limit.palace] = static_cast<std::uint8_t>(age);
    }
    *out = periods;
    return kOk;
}

}  // namespace veskor::ziwei
