/*
 * Derives reading aids from a natal record. compute_chart_readings recovers the year stem that
 * rebuilt the palace stems and maps each branch to its palace. It then fills each palace's three
 * sides and the palaces that its stem's four transforms fly to. The other functions are separate
 * small calculations: a flow year's first-month branch, a layer's palace order, a layer's period
 * pillar and duplicate-name flags. Each builds its result locally and writes through the pointer
 * only on kOk.
 */
#include "flow/chart_readings.hpp"

#include <algorithm>
#include <new>
#include <utility>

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
    // The lunar stem is tried first; a stem that palace_stems rejects is skipped rather than
    // ending the search.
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
    // A branch with no palace refuses the whole record, and *out is still untouched.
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
        // Palace indices run backward through the branches, so steps of 4 and 8 land four branches
        // before and four branches after the palace's own branch.
        palace.three_sides = {self, palace_step(self, 6), palace_step(self, 4),
                              palace_step(self, 8)};
        const TransformRow& row = tables.transforms[natal.palace_stems[b]];
        for (std::size_t kind = 0; kind < kTransformCount; ++kind) {
            const StarId star = row.stars[kind];
            palace.flying_stars[kind] = star;
            if (star == kNoStar) continue;
            // Takes the first branch whose bitset holds the star; a star id past a bitset's size
            // counts as absent there, and a star found nowhere keeps the default kNoPalace.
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
    // Month 1 sits on the year branch, each later month one branch back, and each hour one branch
    // on; the +12 keeps the sum non-negative. Example: year 4, month 5, hour 6 gives (4 + 6 + 1 -
    // 5 + 12) % 12 = 6.
    if (out == nullptr || year_branch > 11 || birth_month < 1 || birth_month > 12 ||
        birth_hour > 11)
        return kInvalidArgument;
    *out = static_cast<std::uint8_t>((year_branch + birth_hour + 1 - birth_month + 12) % 12);
    return kOk;
}

Status layer_palace_order(std::uint8_t life_branch,
                          std::array<std::uint8_t, kBranchCount>* out) noexcept {
    if (out == nullptr || life_branch > 11) return kInvalidArgument;
    // The map b -> life - b is its own inverse, so order[b] is both the palace on branch b and the
    // branch of palace b; e.g. life 3 puts palace 1 on branch 2.
    std::array<std::uint8_t, kBranchCount> order{};
    // Palaces follow one another backward through the branches from the life palace.
    for (std::size_t b = 0; b < kBranchCount; ++b)
        order[b] = static_cast<std::uint8_t>((life_branch + kBranchCount - b) % kBranchCount);
    *out = order;
    return kOk;
}

Status flow_period_pillar(const ZiweiFlowLayer& layer, const ZiweiPeriodFacts& period,
                          bool* has_pillar, ZiweiPillar* out) noexcept {
    if (has_pillar == nullptr || out == nullptr) return kInvalidArgument;
    ZiweiPillar pillar{layer.coordinate_stem, 0};
    switch (static_cast<ZiweiFlowLevel>(layer.level)) {
        case ZiweiFlowLevel::Decade:
            *has_pillar = false;
            return kOk;
        case ZiweiFlowLevel::Yearly:
            pillar.branch = layer.coordinate_branch;
            break;
        case ZiweiFlowLevel::Monthly:
            pillar.branch = period.month_branch;
            break;
        case ZiweiFlowLevel::Daily:
            // Stem in the high nibble, branch in the low: 34 gives stem 2, branch 2.
            pillar = {static_cast<std::uint8_t>(period.day_pillar >> 4),
                      static_cast<std::uint8_t>(period.day_pillar & 0x0F)};
            break;
        case ZiweiFlowLevel::Hourly:
            pillar.branch = period.hour_branch;
            break;
        default:
            return kInvalidArgument;
    }
    // This is checked after the switch, so a bad value leaves both outputs unchanged; each level
    // checks only the values it reads.
    if (pillar.stem > 9 || pillar.branch > 11) return kInvalidArgument;
    *has_pillar = true;
    *out = pillar;
    return kOk;
}

Status shared_name_flags(const std::vector<std::uint32_t>& name_groups,
                         std::vector<std::uint8_t>* out) noexcept {
    if (out == nullptr) return kInvalidArgument;
    try {
        // Group numbers are small (one per distinct name of a star list), so count by index.
        const std::uint32_t top =
            name_groups.empty() ? 0 : *std::max_element(name_groups.begin(), name_groups.end());
        // Memory grows with the largest group number rather than the list length; an empty list
        // gets one slot and an empty result. Example: {4, 1, 4, 2} counts group 4 twice, giving
        // {1, 0, 1, 0}.
        std::vector<std::uint32_t> counts(std::size_t{top} + 1, 0);
        for (const std::uint32_t group : name_groups) ++counts[group];
        std::vector<std::uint8_t> shared(name_groups.size(), 0);
        for (std::size_t i = 0; i < name_groups.size(); ++i)
            shared[i] = counts[name_groups[i]] > 1 ? 1 : 0;
        *out = std::move(shared);
        return kOk;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

}  // namespace veskor::ziwei
