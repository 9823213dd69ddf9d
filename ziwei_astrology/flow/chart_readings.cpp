#include "flow/chart_readings.hpp"

#include "engine/anchors.hpp"
#include "flow/natal_preconditions.hpp"

namespace veskor::ziwei {
namespace {

constexpr std::uint8_t kYin = 2;

std::uint8_t palace_step(std::uint8_t palace, int step) {
    return static_cast<std::uint8_t>((palace + step) % static_cast<int>(kPalaceCount));
}

// The year stem (lunar or solar, whichever the chart's options chose) that gives exactly the
// record's palace stems; the two differ by one year at most, so at most one fits.
bool palace_year_stem(const NatalChartRecord& natal, std::uint8_t* out) {
    for (const std::uint8_t stem : {natal.anchors.lunar_pillars[0], natal.anchors.solar_pillars[0]}) {
        std::array<std::uint8_t, kBranchCount> stems{};
        if (palace_stems(stem, &stems) == kOk && stems == natal.palace_stems) {
            *out = stem;
            return true;
        }
    }
    return false;
}

}  // namespace

Status compute_chart_readings(const NatalChartRecord& natal, const CompiledZiweiTables& tables,
                              ZiweiChartReadings* out) noexcept {
    if (out == nullptr || !detail::natal_ready_for_flows(natal)) return kInvalidArgument;
    if (tables.registry_fingerprint != natal.registry_fingerprint) return kInvalidArgument;
    std::uint8_t year_stem = 0;
    if (!palace_year_stem(natal, &year_stem)) return kInvalidArgument;

    ZiweiChartReadings readings;
    std::array<std::uint8_t, kBranchCount> palace_of{};
    for (std::size_t b = 0; b < kBranchCount; ++b)
        if (!detail::palace_on_branch(natal, static_cast<std::uint8_t>(b), &palace_of[b]))
            return kInvalidArgument;
    // Yin to hai carry the ten stems once each, so exactly one of them matches.
    for (std::uint8_t b = kYin; b < kBranchCount; ++b)
        if (natal.palace_stems[b] == year_stem) readings.origin_palace = palace_of[b];

    for (std::size_t b = 0; b < kBranchCount; ++b) {
        ZiweiPalaceReading& palace = readings.palaces[palace_of[b]];
        const std::uint8_t self = palace_of[b];
        palace.three_sides = {self, palace_step(self, 6), palace_step(self, 4),
                              palace_step(self, 8)};
        const TransformRow& row = tables.transforms[natal.palace_stems[b]];
        for (std::size_t kind = 0; kind < kTransformCount; ++kind) {
            const StarId star = row.stars[kind];
            palace.flying_stars[kind] = star;
            if (star == kNoStar) continue;
            for (std::size_t at = 0; at < kBranchCount; ++at) {
                const DynamicBitset& stars = natal.palace_stars[at];
                if (star < stars.size() && stars.test(star)) {
                    palace.flying_palaces[kind] = palace_of[at];
                    break;
                }
            }
        }
    }
    *out = readings;
    return kOk;
}

Status first_month_branch(const NatalChartRecord& natal, std::uint8_t year_branch,
                          std::uint8_t* out) noexcept {
    const int birth_month = natal.facts.effective_lunar_month;
    const int birth_hour = natal.facts.solar_pillars[7];
    if (out == nullptr || year_branch > 11 || birth_month < 1 || birth_month > 12 ||
        birth_hour > 11)
        return kInvalidArgument;
    *out = static_cast<std::uint8_t>((year_branch + birth_hour + 1 - birth_month + 12) % 12);
    return kOk;
}

Status layer_palace_order(std::uint8_t life_branch,
                          std::array<std::uint8_t, kBranchCount>* out) noexcept {
    if (out == nullptr || life_branch > 11) return kInvalidArgument;
    std::array<std::uint8_t, kBranchCount> order{};
    // Palaces follow one another backward through the branches from the life palace.
    for (std::size_t b = 0; b < kBranchCount; ++b)
        order[b] = static_cast<std::uint8_t>((life_branch + kBranchCount - b) % kBranchCount);
    *out = order;
    return kOk;
}

}  // namespace veskor::ziwei
