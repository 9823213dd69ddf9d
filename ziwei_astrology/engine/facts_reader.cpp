#include "engine/facts_reader.hpp"

#include <stdexcept>

namespace veskor::ziwei {
namespace {

// The texts of the checks, as the module has always raised them.
constexpr const char* kSolarLength = "solar_pillars must have four values";
constexpr const char* kSolarValues = "solar_pillars contains invalid Ganzhi values";
constexpr const char* kEffectiveTogether =
    "effective_lunar_year and effective_lunar_month must be supplied together";
constexpr const char* kEffectiveMonth = "effective_lunar_month must be from 1 through 12";
constexpr const char* kLunarPillars = "lunar_pillars must contain four valid Ganzhi values";
constexpr const char* kResolveContext = "Ziwei resolve effective lunar month";

// Four packed pillar bytes, unpacked to stem, branch, ...; false unless there are four and
// each is valid.
bool unpack_pillars(const PillarBytes& packed, Pillars* out) noexcept {
    if (packed.count != 4) return false;
    Pillars pillars{};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint8_t byte = packed.bytes[i];
        if (!is_valid_ganzhi_byte(byte)) return false;
        pillars[2 * i] = static_cast<std::uint8_t>(byte >> 4);
        pillars[2 * i + 1] = static_cast<std::uint8_t>(byte & 0x0F);
    }
    *out = pillars;
    return true;
}

}  // namespace

PillarBytes pack_pillars(const Pillars& pillars) noexcept {
    PillarBytes packed;
    for (std::size_t i = 0; i < 4; ++i)
        packed.bytes[i] = static_cast<std::uint8_t>(pillars[2 * i] * 16 + pillars[2 * i + 1]);
    packed.count = 4;
    return packed;
}

BirthFacts read_birth_facts(BirthFactsSource& source, const SplitJulianDate& instant_utc,
                            const CalendarDateTime& virtual_time, std::int32_t gender,
                            std::int32_t leap_month_strategy) {
    BirthFacts out;

    const PillarBytes solar = source.solar_pillars();
    if (solar.count != 4) throw std::invalid_argument(kSolarLength);
    if (!unpack_pillars(solar, &out.solar_pillars)) throw std::invalid_argument(kSolarValues);

    out.instant = instant_utc;
    out.civil_time = virtual_time;
    out.gender = option_byte(gender);

    out.lunar_year = source.lunar_year();
    out.lunar_month = source.lunar_month();
    out.lunar_day = source.lunar_day();
    out.lunar_is_leap = source.lunar_is_leap() ? 1 : 0;
    out.lunar_month_name = source.lunar_month_name();
    out.solar_day_from_previous_jie = source.solar_day_from_previous_jie();

    const std::optional<std::int32_t> year = source.effective_lunar_year();
    const std::optional<std::uint8_t> month = source.effective_lunar_month();
    if (year.has_value() != month.has_value()) throw std::invalid_argument(kEffectiveTogether);
    const std::uint8_t strategy = option_byte(leap_month_strategy);
    if (year) {
        // Not needed with the effective month given, but a wrong strategy is still refused.
        if (strategy > kMaxLeapMonthStrategy) check_status(kInvalidArgument, kResolveContext);
        if (*month < 1 || *month > 12) throw std::invalid_argument(kEffectiveMonth);
        out.effective_lunar_year = *year;
        out.effective_lunar_month = *month;
    } else {
        check_status(resolve_effective_lunar_month(out.lunar_year, out.lunar_month, out.lunar_day,
                                                   out.lunar_is_leap, strategy,
                                                   &out.effective_lunar_year,
                                                   &out.effective_lunar_month),
                     kResolveContext);
    }

    if (const std::optional<PillarBytes> lunar = source.lunar_pillars()) {
        if (!unpack_pillars(*lunar, &out.lunar_pillars)) throw std::invalid_argument(kLunarPillars);
    } else {
        // The lunar year and month pair from the effective date; day and hour are the solar ones.
        derive_lunar_year_month(out.effective_lunar_year, out.effective_lunar_month,
                                &out.lunar_pillars);
        for (std::size_t i = 4; i < 8; ++i) out.lunar_pillars[i] = out.solar_pillars[i];
        if (!pillars_valid(out.lunar_pillars))
            throw std::runtime_error("Ziwei produced invalid lunar pillars");
    }
    return out;
}

BirthFacts read_birth_facts(const BirthFactsInput& input, const SplitJulianDate& instant_utc,
                            const CalendarDateTime& virtual_time, std::int32_t gender,
                            std::int32_t leap_month_strategy) {
    detail::BirthFactsRecordGetters<BirthFactsSource> source(input);
    return read_birth_facts(source, instant_utc, virtual_time, gender, leap_month_strategy);
}

}  // namespace veskor::ziwei
