#include "engine/birth_facts.hpp"

#include <limits>
#include <stdexcept>

#include "catalog/input_source.hpp"
#include "engine/anchors.hpp"
#include "engine/sexagenary.hpp"

namespace veskor::ziwei {

Status resolve_effective_lunar_month(std::int32_t year, std::uint8_t month, std::uint8_t day,
                                     std::uint8_t leap, std::uint8_t strategy,
                                     std::int32_t* out_year, std::uint8_t* out_month) noexcept {
    if (out_year == nullptr || out_month == nullptr) return kInvalidArgument;
    if (month < 1 || month > 13 || day < 1 || day > 30 || strategy > kMaxLeapMonthStrategy || leap > 1)
        return kInvalidArgument;
    const bool advance = leap == 1 && (strategy == 1 || (strategy == 2 && day > 15));
    std::int32_t result_year = year;
    std::uint8_t result_month = month;
    if (!advance) {
        if (month == 13) result_month = 12;  // month 13 repeats month 12
    } else if (month <= 11) {
        result_month = static_cast<std::uint8_t>(month + 1);
    } else {
        if (year == std::numeric_limits<std::int32_t>::max()) return kInvalidArgument;
        result_year = year + 1;
        result_month = 1;
    }
    *out_year = result_year;
    *out_month = result_month;
    return kOk;
}

void derive_lunar_year_month(std::int32_t year, std::uint8_t month, Pillars* pillars) noexcept {
    const std::uint8_t stem = detail::year_stem_of(year);
    (*pillars)[0] = stem;
    (*pillars)[1] = detail::year_branch_of(year);
    // Month 1 is branch 2; a jia or ji year starts its first month at stem 2.
    (*pillars)[2] = static_cast<std::uint8_t>((month + 1 + 2 * (stem % 5)) % 10);
    (*pillars)[3] = static_cast<std::uint8_t>((month + 1) % 12);
}

bool input_value(InputSource code, const BirthFacts& facts, const ZiweiAnchors& anchors,
                 std::uint8_t body_branch, std::uint8_t* out) noexcept {
    if (out == nullptr) return false;
    std::uint8_t value = 0;
    const auto pair_value = [&](const Pillars& pillars, int pair, bool want_branch) {
        const std::uint8_t stem = pillars[2 * pair];
        const std::uint8_t branch = pillars[2 * pair + 1];
        if (!is_valid_pair(stem, branch)) return false;
        value = want_branch ? branch : stem;
        return true;
    };
    const auto void_value = [&](const Pillars& pillars, bool zheng) {
        if (!is_valid_pair(pillars[0], pillars[1])) return false;
        const auto voids = detail::void_branches(pillars[0], pillars[1]);
        value = zheng ? voids.zheng : voids.fu;
        return true;
    };
    const auto bounded = [&](int v, int limit) {
        if (v < 0 || v >= limit) return false;
        value = static_cast<std::uint8_t>(v);
        return true;
    };

    bool ok = false;
    if (code < input::kAnchorBureau) {
        const Pillars& pillars = code < input::kLunarYearStem ? anchors.solar_pillars
                                                              : anchors.lunar_pillars;
        ok = pair_value(pillars, (code % 8) / 2, code % 2 == 1);
    } else {
        switch (code) {
            case input::kAnchorBureau: ok = bounded(anchors.bureau, 5); break;
            case input::kAnchorZiwei: ok = bounded(anchors.ziwei, 12); break;
            case input::kAnchorTianfu: ok = bounded(anchors.tianfu, 12); break;
            case input::kAnchorLife: ok = bounded(anchors.palace_branches[0], 12); break;
            case input::kAnchorBody: ok = bounded(body_branch, 12); break;
            case input::kSolarZhengKong: ok = void_value(anchors.solar_pillars, true); break;
            case input::kSolarFuKong: ok = void_value(anchors.solar_pillars, false); break;
            case input::kLunarZhengKong: ok = void_value(anchors.lunar_pillars, true); break;
            case input::kLunarFuKong: ok = void_value(anchors.lunar_pillars, false); break;
            case input::kSolarMonthIndex: {
                const std::uint8_t branch = anchors.solar_pillars[3];
                ok = branch <= 11 && bounded((branch + 10) % 12, 12);  // the yin month is 0
                break;
            }
            case input::kLunarMonthIndex: ok = bounded(facts.effective_lunar_month - 1, 12); break;
            case input::kLunarDayIndex: ok = bounded(facts.lunar_day - 1, 30); break;
            case input::kSolarDayIndex:
                ok = bounded(facts.solar_day_from_previous_jie - 1, 32);
                break;
            case input::kBirthGender: ok = bounded(facts.gender, 2); break;
            default: ok = false; break;
        }
    }
    if (ok) *out = value;
    return ok;
}

std::int32_t solar_year(const BirthFacts& facts) {
    const std::int64_t year = facts.civil_time.year;
    const std::uint8_t stem = facts.solar_pillars[0];
    const std::uint8_t branch = facts.solar_pillars[1];
    for (const std::int64_t candidate : {year, year - 1}) {
        if (candidate < std::numeric_limits<std::int32_t>::min()) break;
        if (detail::year_stem_of(candidate) == stem && detail::year_branch_of(candidate) == branch)
            return static_cast<std::int32_t>(candidate);
    }
    throw std::runtime_error("Ziwei solar year does not match its year pillar");
}

}  // namespace veskor::ziwei
