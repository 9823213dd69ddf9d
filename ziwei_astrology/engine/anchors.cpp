#include "engine/anchors.hpp"

#include "engine/sexagenary.hpp"

namespace veskor::ziwei {
namespace {

// Bureau index (0 water, 1 wood, 2 metal, 3 earth, 4 fire) of each sound element
// (0 metal, 1 water, 2 fire, 3 earth, 4 wood).
constexpr std::array<std::uint8_t, 5> kBureauOfElement = {2, 0, 4, 3, 1};

// Ziwei from the lunar day and the bureau number: count up to the next multiple of the
// bureau, then step back (odd remainder) or forward (even remainder) by what was added.
std::uint8_t ziwei_branch(int day, int bureau_number) noexcept {
    const int r = day % bureau_number;
    int q = 0;
    if (r == 0) {
        q = day / bureau_number;
    } else {
        const int x = bureau_number - r;
        const int q1 = (day + x) / bureau_number;
        q = x % 2 == 1 ? q1 - x : q1 + x;
    }
    return static_cast<std::uint8_t>(detail::floor_mod(q + 1, 12));
}

}  // namespace

Status palace_stems(std::uint8_t year_stem, std::array<std::uint8_t, kBranchCount>* out) noexcept {
    if (out == nullptr || year_stem > 9) return kInvalidArgument;
    // Branch 2 (yin) takes stem 2 * (s mod 5) + 2; the others follow in branch order.
    std::array<std::uint8_t, kBranchCount> stems{};
    for (std::size_t b = 0; b < kBranchCount; ++b) {
        const int offset = static_cast<int>((b + kBranchCount - 2) % kBranchCount);
        stems[b] = static_cast<std::uint8_t>((2 * (year_stem % 5) + 2 + offset) % 10);
    }
    *out = stems;
    return kOk;
}

bool anchors_valid(const ZiweiAnchors& anchors) noexcept {
    if (!pillars_valid(anchors.solar_pillars) || !pillars_valid(anchors.lunar_pillars))
        return false;
    if (anchors.bureau > 4 || anchors.ziwei > 11 || anchors.tianfu > 11) return false;
    std::array<bool, kBranchCount> seen{};
    for (const std::uint8_t branch : anchors.palace_branches) {
        if (branch > 11 || seen[branch]) return false;
        seen[branch] = true;
    }
    return true;
}

Status compute_anchors(const BirthFacts& facts, const ChartOptions& options, ZiweiAnchors* out,
                       std::uint8_t* out_body) noexcept {
    if (out == nullptr || out_body == nullptr) return kInvalidArgument;
    if (!pillars_valid(facts.solar_pillars) || !pillars_valid(facts.lunar_pillars))
        return kInvalidArgument;
    const int month = facts.effective_lunar_month;
    const int day = facts.lunar_day;
    if (month < 1 || month > 12 || day < 1 || day > 30) return kInvalidArgument;
    if (options.wu_hu_dun_boundary > 1 || options.sihua_boundary > 1 ||
        options.body_master_boundary > 1 || options.chart_mode > 2)
        return kInvalidArgument;

    ZiweiAnchors anchors;
    anchors.solar_pillars = facts.solar_pillars;
    anchors.lunar_pillars = facts.lunar_pillars;

    // From branch 2 forward by the month; the body then forward, the life backward by the hour.
    const int hour = facts.lunar_pillars[7];
    const auto body = static_cast<std::uint8_t>((month + 1 + hour) % 12);
    const auto base_life = static_cast<std::uint8_t>(detail::floor_mod(month + 1 - hour, 12));
    std::uint8_t life = base_life;
    if (options.chart_mode == 1) life = body;
    if (options.chart_mode == 2) life = static_cast<std::uint8_t>((base_life + 2) % 12);

    const std::uint8_t stem_year =
        options.wu_hu_dun_boundary == 1 ? facts.lunar_pillars[0] : facts.solar_pillars[0];
    std::array<std::uint8_t, kBranchCount> stems{};
    if (palace_stems(stem_year, &stems) != kOk) return kInternalError;

    for (std::size_t k = 0; k < kPalaceCount; ++k)
        anchors.palace_branches[k] =
            static_cast<std::uint8_t>(detail::floor_mod(life - static_cast<int>(k), 12));

    // The bureau is the sound element of the life palace's stem-branch pair.
    const std::uint8_t life_stem = stems[life];
    if (!is_valid_pair(life_stem, life)) return kInternalError;
    const int element = (life_stem / 2 + (life / 2) % 3) % 5;
    anchors.bureau = kBureauOfElement[element];

    anchors.ziwei = ziwei_branch(day, anchors.bureau + 2);
    anchors.tianfu = static_cast<std::uint8_t>(detail::floor_mod(16 - anchors.ziwei, 12));

    if (!anchors_valid(anchors)) return kInternalError;
    *out = anchors;
    *out_body = body;
    return kOk;
}

}  // namespace veskor::ziwei
