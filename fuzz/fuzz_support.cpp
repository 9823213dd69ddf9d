#include "fuzz_support.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "catalog/input_source.hpp"
#include "catalog/loader.hpp"
#include "engine/natal.hpp"
#include "flow/decade.hpp"
#include "flow/layer_build.hpp"
#include "flow/periodic_flows.hpp"
#include "flow/stack.hpp"

namespace veskor::ziwei::detail {
namespace {

bool is_status(Status status, std::initializer_list<Status> allowed) {
    for (Status s : allowed)
        if (status == s) return true;
    return false;
}

std::uint8_t mod12(std::int64_t x) { return static_cast<std::uint8_t>(((x % 12) + 12) % 12); }

bool anchors_equal(const ZiweiAnchors& a, const ZiweiAnchors& b) {
    return std::memcmp(&a, &b, sizeof(ZiweiAnchors)) == 0;
}

// A coordinate that came back with status 0 names a real natal palace on its branch.
void check_coordinate(const NatalChartRecord& natal, const ZiweiFlowCoordinate& c,
                      std::uint8_t level) {
    ZIWEI_ROBUST_CHECK(c.level == level);
    ZIWEI_ROBUST_CHECK(c.stem <= 9 && c.branch <= 11 && c.palace <= 11);
    ZIWEI_ROBUST_CHECK(natal.anchors.palace_branches[c.palace] == c.branch);
}

// What compute_anchors must accept: valid pillars, month 1..12, day 1..30, options in range.
bool anchors_inputs_valid(const BirthFacts& facts, const ChartOptions& options) {
    return pillars_valid(facts.solar_pillars) && pillars_valid(facts.lunar_pillars) &&
           facts.effective_lunar_month >= 1 && facts.effective_lunar_month <= 12 &&
           facts.lunar_day >= 1 && facts.lunar_day <= 30 && options.wu_hu_dun_boundary <= 1 &&
           options.sihua_boundary <= 1 && options.body_master_boundary <= 1 &&
           options.chart_mode <= 2;
}

bool tables_use_input(const CompiledZiweiTables& tables, InputSource code) {
    for (const auto& record : tables.natal_placements)
        for (std::size_t d = 0; d < record.dims && d < kMaxPlacementDims; ++d)
            if (record.inputs[d] == code) return true;
    return false;
}

void check_natal_record(const CompiledZiweiTables& tables, const NatalChartRecord& record) {
    const std::size_t n = tables.star_count;
    ZIWEI_ROBUST_CHECK(record.registry_fingerprint == tables.registry_fingerprint);
    ZIWEI_ROBUST_CHECK(record.body_branch <= 11 && record.gender <= 1);
    ZIWEI_ROBUST_CHECK(anchors_valid(record.anchors));
    for (auto stem : record.palace_stems) ZIWEI_ROBUST_CHECK(stem <= 9);
    for (const auto& set : record.palace_stars) ZIWEI_ROBUST_CHECK(set.size() == n);
    ZIWEI_ROBUST_CHECK(record.transform_marks.size() == n);
    for (auto marks : record.transform_marks) ZIWEI_ROBUST_CHECK((marks & 0xF000) == 0);
    ZIWEI_ROBUST_CHECK(record.transform_stars == tables.transforms[record.transform_stem].stars);
    if (tables.masters.present != 0) {
        ZIWEI_ROBUST_CHECK(record.life_master < tables.natal_star_count);
        ZIWEI_ROBUST_CHECK(record.body_master < tables.natal_star_count);
    } else {
        ZIWEI_ROBUST_CHECK(record.life_master == kNoStar && record.body_master == kNoStar);
    }

    std::vector<std::uint8_t> branches;
    ZIWEI_ROBUST_CHECK(star_branch_table(record, &branches) == kOk);
    ZIWEI_ROBUST_CHECK(branches.size() == n);
    for (std::size_t star = 0; star < n; ++star) {
        const bool natal = star < tables.natal_star_count;
        ZIWEI_ROBUST_CHECK(natal ? branches[star] <= 11 : branches[star] == kNoBranch);
        // The branch kept at placement is the one the palace sets hold.
        ZIWEI_ROBUST_CHECK(record.star_branches.at(star) == branches[star]);
        if (!natal) ZIWEI_ROBUST_CHECK(record.transform_marks[star] == 0);
        if (natal) {
            std::int8_t level = 99;
            ZIWEI_ROBUST_CHECK(
                brightness_at(tables, static_cast<StarId>(star), branches[star], &level) == kOk);
            ZIWEI_ROBUST_CHECK(level >= -1 && level <= 6);
        }
    }
}

// Lookups a chart makes for any star and branch: never out of bounds, whatever the tables.
void probe_brightness(const CompiledZiweiTables& tables, StarId star, std::uint8_t branch) {
    std::int8_t level = 99;
    const Status status = brightness_at(tables, star, branch, &level);
    ZIWEI_ROBUST_CHECK(is_status(status, {kOk, kInvalidArgument, kInternalError}));
    if (status != kOk) ZIWEI_ROBUST_CHECK(level == 99);
    if (status == kOk) ZIWEI_ROBUST_CHECK(level >= -1 && level <= 6);
    if (branch > 11 || star >= tables.brightness.size())
        ZIWEI_ROBUST_CHECK(status == kInvalidArgument);
}

void check_layer(const CompiledZiweiTables& tables, const ZiweiFlowLayer& layer, std::size_t index,
                 const ZiweiFlowCoordinate& coordinate) {
    ZIWEI_ROBUST_CHECK(layer.level == index);
    ZIWEI_ROBUST_CHECK(layer.life_palace == coordinate.branch);
    ZIWEI_ROBUST_CHECK(layer.coordinate_branch == coordinate.branch);
    ZIWEI_ROBUST_CHECK(layer.coordinate_stem == coordinate.stem);
    ZIWEI_ROBUST_CHECK(layer.transforms == tables.transforms[coordinate.stem].stars);
    std::vector<std::uint8_t> branches;
    ZIWEI_ROBUST_CHECK(flow_star_branch_table(layer, &branches) == kOk);
    ZIWEI_ROBUST_CHECK(branches.size() == tables.star_count);
    for (std::size_t star = 0; star < branches.size(); ++star) {
        const bool natal = star < tables.natal_star_count;
        ZIWEI_ROBUST_CHECK(natal ? branches[star] == kNoBranch : branches[star] <= 11);
        ZIWEI_ROBUST_CHECK(layer.star_branches.at(star) == branches[star]);
    }
    ZIWEI_ROBUST_CHECK(layer.star_branches.at(tables.star_count) == kNoBranch);
}

// Every flow step on a record. A trusted record came from evaluate_natal with these tables,
// so the statuses are predicted exactly; otherwise only their range and the outputs are checked.
void exercise_flows(const CompiledZiweiTables& tables, const NatalChartRecord& natal,
                    const FlowProbe& p, bool trusted) {
    const std::int64_t by = p.birth_year;
    const std::int64_t ty = p.target_year;

    ZiweiDecadeFlow decade;
    decade.level = 0xEE;
    const Status decade_status =
        compute_decade_flow(natal, p.birth_year, p.target_year, p.childhood_strategy, &decade);
    ZIWEI_ROBUST_CHECK(is_status(decade_status, {kOk, kInvalidArgument}));
    if (decade_status != kOk) ZIWEI_ROBUST_CHECK(decade.level == 0xEE && decade.index == 0);
    if (decade_status == kOk) check_coordinate(natal, decade, 0);
    if (trusted) {
        const std::int64_t bureau = natal.anchors.bureau + 2;
        const std::int64_t first = by + bureau - 1;
        bool ok = p.childhood_strategy >= 0 && p.childhood_strategy <= 1 && by <= ty;
        if (ok && ty >= first) {
            const std::int64_t n = (ty - first) / 10 + 1;
            ok = n <= 65535 && first + 10 * (n - 1) + 9 <= std::numeric_limits<std::int32_t>::max();
        }
        ZIWEI_ROBUST_CHECK((decade_status == kOk) == ok);
        if (ok && ty < first) ZIWEI_ROBUST_CHECK(decade.is_childhood && decade.index == 0);
    }

    const std::int64_t age = ty - by + 1;
    if (age >= std::numeric_limits<std::int32_t>::min() &&
        age <= std::numeric_limits<std::int32_t>::max()) {
        ZiweiSmallLimit limit;
        limit.branch = 0xEE;
        const Status status = compute_small_limit(natal, natal.facts.solar_pillars[1],
                                                  static_cast<std::int32_t>(age), &limit);
        ZIWEI_ROBUST_CHECK(is_status(status, {kOk, kInvalidArgument}));
        if (status != kOk) ZIWEI_ROBUST_CHECK(limit.branch == 0xEE);
        if (status == kOk) {
            ZIWEI_ROBUST_CHECK(limit.branch <= 11 && limit.stem <= 9 && limit.palace <= 11);
            ZIWEI_ROBUST_CHECK(natal.anchors.palace_branches[limit.palace] == limit.branch);
        }
        if (trusted) ZIWEI_ROBUST_CHECK((status == kOk) == (age >= 1));
    }

    ZiweiYearlyFlow yearly;
    yearly.level = 0xEE;
    const Status yearly_status = compute_yearly_flow(natal, p.target_year, &yearly);
    ZIWEI_ROBUST_CHECK(is_status(yearly_status, {kOk, kInvalidArgument}));
    if (yearly_status != kOk) ZIWEI_ROBUST_CHECK(yearly.level == 0xEE);
    if (yearly_status == kOk) {
        check_coordinate(natal, yearly, 1);
        ZIWEI_ROBUST_CHECK(yearly.branch == mod12(ty + 8) && yearly.year == p.target_year);
    }
    if (trusted) ZIWEI_ROBUST_CHECK(yearly_status == kOk);

    const std::optional<std::uint8_t> building =
        p.has_building_branch ? std::optional<std::uint8_t>(p.building_branch) : std::nullopt;
    ZiweiMonthlyFlow monthly;
    monthly.level = 0xEE;
    const Status monthly_status = compute_monthly_flow(natal, p.target_year, p.month, p.sequence,
                                                       p.is_leap, building, &monthly);
    ZIWEI_ROBUST_CHECK(is_status(monthly_status, {kOk, kInvalidArgument}));
    if (monthly_status != kOk) ZIWEI_ROBUST_CHECK(monthly.level == 0xEE);
    if (monthly_status == kOk) check_coordinate(natal, monthly, 2);
    if (trusted) {
        const bool ok = (!building || *building <= 11) && p.month >= 1 && p.month <= 12 &&
                        p.sequence >= 1 && p.sequence <= 13;
        ZIWEI_ROBUST_CHECK((monthly_status == kOk) == ok);
    }

    // The finer steps also run on a monthly record of the caller's own making.
    ZiweiMonthlyFlow month_in = monthly;
    if (monthly_status != kOk) {
        month_in.level = 2;
        month_in.stem = p.day_stem;
        month_in.branch = p.building_branch;
    }
    ZiweiDailyFlow daily;
    daily.level = 0xEE;
    const Status daily_status = compute_daily_flow(natal, month_in, p.day, p.day_stem, &daily);
    ZIWEI_ROBUST_CHECK(is_status(daily_status, {kOk, kInvalidArgument}));
    if (daily_status != kOk) ZIWEI_ROBUST_CHECK(daily.level == 0xEE);
    if (daily_status == kOk) {
        check_coordinate(natal, daily, 3);
        ZIWEI_ROBUST_CHECK(daily.stem == p.day_stem);
    }
    if (trusted && monthly_status == kOk) {
        const bool ok = p.day >= 1 && p.day <= 32 && p.day_stem <= 9;
        ZIWEI_ROBUST_CHECK((daily_status == kOk) == ok);
    }

    ZiweiDailyFlow day_in = daily;
    if (daily_status != kOk) {
        day_in.level = 3;
        day_in.stem = p.hour_stem;
        day_in.branch = p.day;
    }
    ZiweiHourlyFlow hourly;
    hourly.level = 0xEE;
    const Status hourly_status =
        compute_hourly_flow(natal, day_in, p.hour_stem, p.hour_branch, p.rat_segment, &hourly);
    ZIWEI_ROBUST_CHECK(is_status(hourly_status, {kOk, kInvalidArgument}));
    if (hourly_status != kOk) ZIWEI_ROBUST_CHECK(hourly.level == 0xEE);
    if (hourly_status == kOk) check_coordinate(natal, hourly, 4);
    if (trusted && daily_status == kOk) {
        const bool ok = is_valid_pair(p.hour_stem, p.hour_branch) && p.rat_segment <= 3 &&
                        (p.rat_segment != 0) == (p.hour_branch == 0);
        ZIWEI_ROBUST_CHECK((hourly_status == kOk) == ok);
    }

    // Layers in level order, as set_flow builds them, stopping at the first failure.
    const ZiweiFlowCoordinate* coordinates[] = {&decade, &yearly, &monthly, &daily, &hourly};
    const Status statuses[] = {decade_status, yearly_status, monthly_status, daily_status,
                               hourly_status};
    std::vector<ZiweiFlowLayer> stack;
    for (std::size_t level = 0; level <= p.deepest_level && level < 5; ++level) {
        // A coordinate that failed is still fed in once: its sentinel header must be refused.
        const ZiweiFlowCoordinate& c = *coordinates[level];
        const std::size_t before = stack.size();
        const Status status = build_flow_layer(natal, tables, c, &stack);
        ZIWEI_ROBUST_CHECK(
            is_status(status, {kOk, kInvalidArgument, kOutOfMemory, kInternalError}));
        if (status != kOk) {
            ZIWEI_ROBUST_CHECK(stack.size() == before);
            break;
        }
        ZIWEI_ROBUST_CHECK(stack.size() == before + 1);
        ZIWEI_ROBUST_CHECK(statuses[level] == kOk);
        if (trusted) check_layer(tables, stack.back(), level, c);
        if (statuses[level] != kOk) break;
    }
    if (trusted) {
        std::size_t expected = 0;
        while (expected <= p.deepest_level && expected < 5 && statuses[expected] == kOk) ++expected;
        ZIWEI_ROBUST_CHECK(stack.size() == expected);
    }
    for (const auto& layer : stack) {
        std::vector<std::uint8_t> branches;
        ZIWEI_ROBUST_CHECK(flow_star_branch_table(layer, &branches) == kOk);
    }
    // The stack's own guard: a layer whose level is not the next index is refused.
    if (!stack.empty()) {
        ZiweiFlowLayer copy = stack.front();
        const std::size_t before = stack.size();
        if (copy.level != before)
            ZIWEI_ROBUST_CHECK(append_flow_layer(natal, &stack, std::move(copy)) ==
                               kInvalidArgument);
        ZIWEI_ROBUST_CHECK(stack.size() == before);
    }
    const std::uint32_t cut = p.deepest_level % 7;
    const std::size_t before = stack.size();
    const Status status = truncate_flow(&stack, cut);
    ZIWEI_ROBUST_CHECK(status == (cut <= 4 ? kOk : kInvalidArgument));
    ZIWEI_ROBUST_CHECK(stack.size() == (cut <= 4 ? std::min<std::size_t>(before, cut) : before));
}

}  // namespace

void robust_failure(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: robustness check failed: %s\n", file, line, condition);
    std::abort();
}

std::string robust_profile_dir() { return ZIWEI_ROBUST_PROFILE; }

std::shared_ptr<const ZiweiCatalogSnapshot> robust_catalog() {
    static const auto catalog = load_catalog(robust_profile_dir() + "/profile.toml");
    return catalog;
}

BirthFacts reference_birth() {
    BirthFacts facts;
    facts.instant = {2451799, 0.6041666666666667};
    facts.civil_time = {2000, 9, 12, 10, 30, 0};
    facts.gender = 0;
    facts.lunar_year = 2000;
    facts.lunar_month = 8;
    facts.lunar_day = 15;
    facts.lunar_month_name = 8;
    // geng-chen, yi-you, gui-you, ding-si; lunar year and month the same.
    facts.solar_pillars = {6, 4, 1, 9, 9, 9, 3, 5};
    facts.lunar_pillars = facts.solar_pillars;
    facts.effective_lunar_year = 2000;
    facts.effective_lunar_month = 8;
    facts.solar_day_from_previous_jie = 6;
    return facts;
}

bool reference_validate(const CompiledZiweiTables& t) {
    if (t.format_version == 0 || t.registry_fingerprint == 0) return false;
    if (t.natal_star_count > t.star_count) return false;
    if (t.natal_placements.size() != t.natal_star_count) return false;
    if (t.flow_placements.size() != t.star_count - t.natal_star_count) return false;
    if (t.star_count >= 65535 || t.brightness.size() != t.star_count) return false;
    std::vector<bool> seen(t.star_count, false);
    std::vector<const PlacementRecord*> records;
    for (const auto& r : t.natal_placements) records.push_back(&r);
    for (const auto& r : t.flow_placements) records.push_back(&r);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const PlacementRecord& r = *records[i];
        const bool natal = i < t.natal_placements.size();
        if (r.dims < 1 || r.dims > 3) return false;
        for (std::size_t d = 0; d < r.dims; ++d)
            if (r.inputs[d] > 29 || input_cardinality(r.inputs[d]) == 0) return false;
        std::uint64_t product = 1;
        for (std::size_t d = r.dims; d-- > 0;) {
            const std::uint64_t cardinality = input_cardinality(r.inputs[d]);
            if (r.strides[d] != product || 384 / cardinality < product) return false;
            product *= cardinality;
        }
        if (r.count != product || r.count > 384) return false;
        for (std::size_t k = 0; k < r.count; ++k)
            if (r.positions[k] >= 12) return false;
        if (natal ? r.star >= t.natal_star_count
                  : r.star < t.natal_star_count || r.star >= t.star_count)
            return false;
        if (seen[r.star]) return false;
        seen[r.star] = true;
    }
    for (const auto& r : t.flow_placements)
        for (std::size_t d = 0; d < r.dims; ++d)
            if (r.inputs[d] != 0 && r.inputs[d] != 1 && r.inputs[d] != 8 && r.inputs[d] != 9 &&
                r.inputs[d] != 29)
                return false;
    for (const auto& row : t.brightness)
        for (const auto level : row.levels)
            if (level < -1 || level > 6) return false;
    for (const auto& row : t.transforms)
        for (const auto star : row.stars)
            if (star >= t.natal_star_count) return false;
    if (t.masters.present != 0)
        for (std::size_t b = 0; b < 12; ++b)
            if (t.masters.life[b] >= t.natal_star_count || t.masters.body[b] >= t.natal_star_count)
                return false;
    return true;
}

bool exercise_chart(const CompiledZiweiTables& tables, const BirthFacts& facts,
                    const ChartOptions& options, const FlowProbe& probe) {
    ZiweiAnchors anchors;
    auto* anchor_bytes = reinterpret_cast<unsigned char*>(&anchors);
    std::fill(anchor_bytes, anchor_bytes + sizeof anchors, 0xAB);
    const ZiweiAnchors sentinel = anchors;
    std::uint8_t body = 0xEE;
    const Status anchors_status = compute_anchors(facts, options, &anchors, &body);
    ZIWEI_ROBUST_CHECK(is_status(anchors_status, {kOk, kInvalidArgument, kInternalError}));
    ZIWEI_ROBUST_CHECK((anchors_status == kOk) == anchors_inputs_valid(facts, options));
    if (anchors_status != kOk) {
        ZIWEI_ROBUST_CHECK(anchors_equal(anchors, sentinel) && body == 0xEE);
        return false;
    }
    ZIWEI_ROBUST_CHECK(anchors_valid(anchors) && body <= 11);
    ZIWEI_ROBUST_CHECK(anchors.tianfu == mod12(16 - anchors.ziwei));
    for (std::size_t k = 0; k < kPalaceCount; ++k)
        ZIWEI_ROBUST_CHECK(anchors.palace_branches[k] ==
                           mod12(static_cast<std::int64_t>(anchors.palace_branches[0]) -
                                 static_cast<std::int64_t>(k)));

    NatalChartRecord record;
    record.registry_fingerprint = 0x5A5A;
    record.transform_marks = {0xBEEF};
    const Status natal_status = evaluate_natal(facts, anchors, body, options, tables, &record);
    ZIWEI_ROBUST_CHECK(
        is_status(natal_status, {kOk, kInvalidArgument, kOutOfMemory, kInternalError}));
    const bool valid_tables = tables.validate();
    ZIWEI_ROBUST_CHECK(valid_tables == reference_validate(tables));
    const bool term_day_ok =
        !tables_use_input(tables, input::kSolarDayIndex) ||
        (facts.solar_day_from_previous_jie >= 1 && facts.solar_day_from_previous_jie <= 32);
    ZIWEI_ROBUST_CHECK((natal_status == kOk) == (valid_tables && facts.gender <= 1 && term_day_ok));
    if (natal_status != kOk) {
        ZIWEI_ROBUST_CHECK(record.registry_fingerprint == 0x5A5A);
        ZIWEI_ROBUST_CHECK(record.transform_marks == std::vector<std::uint16_t>{0xBEEF});
        return false;
    }
    ZIWEI_ROBUST_CHECK(anchors_equal(record.anchors, anchors) && record.body_branch == body);
    check_natal_record(tables, record);
    probe_brightness(tables, static_cast<StarId>(probe.birth_year), probe.hour_branch);
    exercise_flows(tables, record, probe, true);
    return true;
}

void exercise_natal_anchors(const CompiledZiweiTables& tables, const BirthFacts& facts,
                            const ZiweiAnchors& anchors, std::uint8_t body,
                            const ChartOptions& options) {
    NatalChartRecord record;
    record.registry_fingerprint = 0x5A5A;
    const Status status = evaluate_natal(facts, anchors, body, options, tables, &record);
    ZIWEI_ROBUST_CHECK(is_status(status, {kOk, kInvalidArgument, kOutOfMemory, kInternalError}));
    if (!anchors_valid(anchors) || body > 11) ZIWEI_ROBUST_CHECK(status == kInvalidArgument);
    if (status != kOk) {
        ZIWEI_ROBUST_CHECK(record.registry_fingerprint == 0x5A5A);
        return;
    }
    check_natal_record(tables, record);
}

void exercise_flows_untrusted(const CompiledZiweiTables& tables, const NatalChartRecord& natal,
                              const FlowProbe& probe) {
    exercise_flows(tables, natal, probe, false);
}

}  // namespace veskor::ziwei::detail
