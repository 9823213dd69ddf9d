// Engine fuzzing: random birth facts, chart options and flow requests against compiled tables
// from the fixture catalogs, valid or corrupted field by field, and against natal records
// corrupted after they were built. Every outcome must be a status; no step may read out of
// bounds or hit undefined behaviour (the build adds ASan and UBSan).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "catalog/compiled_tables.hpp"
#include "catalog/loader.hpp"
#include "engine/natal.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace veskor::ziwei;
using detail::FlowProbe;

struct Variant {
    CompiledZiweiTables tables;
    NatalChartRecord record;  // the reference birth, cast with these tables
};

Variant make_variant(const ZiweiCatalogSnapshot& catalog, const RuleSelection& selection) {
    Variant v;
    v.tables = compile_tables(catalog, selection).tables;
    const BirthFacts facts = detail::reference_birth();
    ZiweiAnchors anchors;
    std::uint8_t body = 0;
    ZIWEI_ROBUST_CHECK(compute_anchors(facts, ChartOptions{}, &anchors, &body) == kOk);
    ZIWEI_ROBUST_CHECK(evaluate_natal(facts, anchors, body, ChartOptions{}, v.tables, &v.record) ==
                       kOk);
    return v;
}

// The fixture under its option sets and the standard profile: small and realistic tables.
const std::vector<Variant>& variants() {
    static const std::vector<Variant> all = [] {
        std::vector<Variant> v;
        const auto robust = detail::robust_catalog();
        RuleSelection term_day;
        term_day.placement = {{"wenchang", "by_term_day"}};
        RuleSelection second;
        second.longevity = "reverse";
        second.masters = "alt";
        second.sihua = {{"jia", "alt"}};
        second.brightness = {{"ziwei", "dim"}};
        v.push_back(make_variant(*robust, {}));
        v.push_back(make_variant(*robust, term_day));
        v.push_back(make_variant(*robust, second));
        v.push_back(make_variant(*load_catalog(ZIWEI_STANDARD_PROFILE), {}));
        return v;
    }();
    return all;
}

// Mostly a value near the valid range, so that whole charts get built; now and then anything.
template <class T>
T pick_small_or_any(FuzzedDataProvider& in, T low, T high) {
    return in.ConsumeIntegralInRange(0, 7) != 0 ? in.ConsumeIntegralInRange<T>(low, high)
                                                : in.ConsumeIntegral<T>();
}

void corrupt_record(FuzzedDataProvider& in, PlacementRecord& r) {
    switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0:
            r.star = pick_small_or_any<StarId>(in, 0, 80);
            break;
        case 1:
            r.dims = pick_small_or_any<std::uint8_t>(in, 0, 4);
            break;
        case 2:
            r.inputs[in.ConsumeIntegralInRange<std::size_t>(0, 2)] =
                pick_small_or_any<std::uint8_t>(in, 0, 31);
            break;
        case 3:
            r.strides[in.ConsumeIntegralInRange<std::size_t>(0, 2)] =
                pick_small_or_any<std::uint16_t>(in, 0, 400);
            break;
        case 4:
            r.count = pick_small_or_any<std::uint16_t>(in, 0, 400);
            break;
        default:
            r.positions[in.ConsumeIntegralInRange<std::size_t>(0, kMaxPlacementCells - 1)] =
                pick_small_or_any<std::uint8_t>(in, 0, 13);
            break;
    }
}

template <class T>
T& pick(FuzzedDataProvider& in, std::vector<T>& items) {
    return items[in.ConsumeIntegralInRange<std::size_t>(0, items.size() - 1)];
}

void corrupt_tables(FuzzedDataProvider& in, CompiledZiweiTables& t) {
    switch (in.ConsumeIntegralInRange(0, 11)) {
        case 0:
            if (!t.natal_placements.empty()) corrupt_record(in, pick(in, t.natal_placements));
            break;
        case 1:
            if (!t.flow_placements.empty()) corrupt_record(in, pick(in, t.flow_placements));
            break;
        case 2:
            if (!t.brightness.empty())
                pick(in, t.brightness).levels[in.ConsumeIntegralInRange<std::size_t>(0, 11)] =
                    pick_small_or_any<std::int8_t>(in, -2, 7);
            break;
        case 3:
            t.transforms[in.ConsumeIntegralInRange<std::size_t>(0, 9)]
                .stars[in.ConsumeIntegralInRange<std::size_t>(0, 3)] =
                pick_small_or_any<StarId>(in, 0, 80);
            break;
        case 4: {
            auto& ids = in.ConsumeBool() ? t.masters.life : t.masters.body;
            ids[in.ConsumeIntegralInRange<std::size_t>(0, 11)] =
                pick_small_or_any<StarId>(in, 0, 80);
            break;
        }
        case 5:
            // Masters switched off (a valid state) or on over whatever ids are there.
            t.masters.present = in.ConsumeIntegral<std::uint8_t>();
            if (t.masters.present == 0) t.masters = MasterTables{};
            break;
        case 6:
            t.star_count += in.ConsumeIntegralInRange<std::int64_t>(-3, 3);
            break;
        case 7:
            t.natal_star_count += in.ConsumeIntegralInRange<std::int64_t>(-3, 3);
            break;
        case 8:
            t.format_version = in.ConsumeIntegralInRange<std::uint32_t>(0, 3);
            break;
        case 9:
            t.registry_fingerprint = in.ConsumeBool() ? 0 : in.ConsumeIntegral<std::uint64_t>();
            break;
        case 10: {
            // Sequences of the wrong length: a record or row too few or too many.
            const int which = in.ConsumeIntegralInRange(0, 2);
            if (which == 0 && !t.natal_placements.empty()) {
                if (in.ConsumeBool())
                    t.natal_placements.pop_back();
                else
                    t.natal_placements.push_back(t.natal_placements.front());
            } else if (which == 1 && !t.flow_placements.empty()) {
                if (in.ConsumeBool())
                    t.flow_placements.pop_back();
                else
                    t.flow_placements.push_back(t.flow_placements.front());
            } else if (!t.brightness.empty()) {
                if (in.ConsumeBool())
                    t.brightness.pop_back();
                else
                    t.brightness.push_back(t.brightness.front());
            }
            break;
        }
        default:
            if (t.natal_placements.size() >= 2)
                std::swap(pick(in, t.natal_placements), pick(in, t.natal_placements));
            break;
    }
}

// A pair of the sexagenary cycle, or any two bytes.
void fill_pillars(FuzzedDataProvider& in, Pillars& pillars, bool structured) {
    for (std::size_t i = 0; i < pillars.size(); i += 2) {
        if (structured && in.ConsumeIntegralInRange(0, 15) != 0) {
            const int n = in.ConsumeIntegralInRange(0, 59);
            pillars[i] = static_cast<std::uint8_t>(n % 10);
            pillars[i + 1] = static_cast<std::uint8_t>(n % 12);
        } else {
            pillars[i] = pick_small_or_any<std::uint8_t>(in, 0, 12);
            pillars[i + 1] = pick_small_or_any<std::uint8_t>(in, 0, 12);
        }
    }
}

std::int32_t clamp32(std::int64_t value) {
    if (value < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

BirthFacts consume_facts(FuzzedDataProvider& in) {
    const bool structured = in.ConsumeIntegralInRange(0, 3) != 0;
    BirthFacts f = detail::reference_birth();
    fill_pillars(in, f.solar_pillars, structured);
    if (in.ConsumeBool())
        fill_pillars(in, f.lunar_pillars, structured);
    else
        f.lunar_pillars = f.solar_pillars;
    f.gender = pick_small_or_any<std::uint8_t>(in, 0, 2);
    f.lunar_year = pick_small_or_any<std::int32_t>(in, -3000, 3000);
    f.effective_lunar_year = in.ConsumeBool() ? f.lunar_year : in.ConsumeIntegral<std::int32_t>();
    f.lunar_month = pick_small_or_any<std::uint8_t>(in, 0, 14);
    f.effective_lunar_month = pick_small_or_any<std::uint8_t>(in, 0, 13);
    f.lunar_day = pick_small_or_any<std::uint8_t>(in, 0, 32);
    f.lunar_is_leap = pick_small_or_any<std::uint8_t>(in, 0, 2);
    f.solar_day_from_previous_jie = pick_small_or_any<std::uint16_t>(in, 0, 34);
    f.civil_time.year = clamp32(std::int64_t{f.lunar_year} + in.ConsumeIntegralInRange(-1, 1));
    f.civil_time.hour = pick_small_or_any<std::int32_t>(in, 0, 24);
    return f;
}

ChartOptions consume_options(FuzzedDataProvider& in) {
    ChartOptions o;
    o.wu_hu_dun_boundary = pick_small_or_any<std::uint8_t>(in, 0, 2);
    o.sihua_boundary = pick_small_or_any<std::uint8_t>(in, 0, 2);
    o.body_master_boundary = pick_small_or_any<std::uint8_t>(in, 0, 2);
    o.chart_mode = pick_small_or_any<std::uint8_t>(in, 0, 3);
    return o;
}

FlowProbe consume_probe(FuzzedDataProvider& in) {
    FlowProbe p;
    p.birth_year = pick_small_or_any<std::int32_t>(in, -3000, 3000);
    // Mostly a target some years after the birth; sometimes far off or before it.
    p.target_year = in.ConsumeIntegralInRange(0, 7) != 0
                        ? clamp32(std::int64_t{p.birth_year} +
                                  in.ConsumeIntegralInRange<std::int64_t>(-3, 700000))
                        : in.ConsumeIntegral<std::int32_t>();
    p.childhood_strategy = pick_small_or_any<std::int32_t>(in, -1, 2);
    p.month = pick_small_or_any<std::uint8_t>(in, 0, 13);
    p.sequence = pick_small_or_any<std::uint8_t>(in, 0, 15);
    p.is_leap = in.ConsumeBool();
    p.has_building_branch = in.ConsumeBool();
    p.building_branch = pick_small_or_any<std::uint8_t>(in, 0, 13);
    p.day = pick_small_or_any<std::uint8_t>(in, 0, 34);
    p.day_stem = pick_small_or_any<std::uint8_t>(in, 0, 10);
    p.hour_stem = pick_small_or_any<std::uint8_t>(in, 0, 10);
    p.hour_branch = pick_small_or_any<std::uint8_t>(in, 0, 12);
    p.rat_segment = pick_small_or_any<std::uint8_t>(in, 0, 4);
    p.deepest_level = in.ConsumeIntegralInRange<std::uint8_t>(0, 6);
    return p;
}

// A natal record damaged after it was built, the way memory corruption or a bad copy would.
void corrupt_natal(FuzzedDataProvider& in, NatalChartRecord& r) {
    switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0: {
            auto* bytes = reinterpret_cast<std::uint8_t*>(&r.anchors);
            bytes[in.ConsumeIntegralInRange<std::size_t>(0, sizeof(ZiweiAnchors) - 1)] =
                pick_small_or_any<std::uint8_t>(in, 0, 12);
            break;
        }
        case 1:
            r.palace_stems[in.ConsumeIntegralInRange<std::size_t>(0, 11)] =
                pick_small_or_any<std::uint8_t>(in, 0, 10);
            break;
        case 2:
            r.body_branch = pick_small_or_any<std::uint8_t>(in, 0, 12);
            break;
        case 3:
            r.gender = pick_small_or_any<std::uint8_t>(in, 0, 2);
            break;
        case 4:
            r.palace_stars[in.ConsumeIntegralInRange<std::size_t>(0, 11)].resize(
                in.ConsumeIntegralInRange<std::size_t>(0, 200));
            break;
        case 5: {
            auto& set = r.palace_stars[in.ConsumeIntegralInRange<std::size_t>(0, 11)];
            if (!set.empty()) set.set(in.ConsumeIntegralInRange<std::size_t>(0, set.size() - 1));
            break;
        }
        case 6:
            r.registry_fingerprint = in.ConsumeBool() ? 0 : in.ConsumeIntegral<std::uint64_t>();
            break;
        default:
            r.facts.effective_lunar_month = pick_small_or_any<std::uint8_t>(in, 0, 13);
            r.facts.solar_pillars[7] = pick_small_or_any<std::uint8_t>(in, 0, 12);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const auto& all = variants();
    const Variant& base = all[in.ConsumeIntegralInRange<std::size_t>(0, all.size() - 1)];
    CompiledZiweiTables tables = base.tables;
    const int corruptions = in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < corruptions; ++i) corrupt_tables(in, tables);
    for (const std::uint64_t n : {tables.star_count, tables.star_count + 1, base.tables.star_count})
        ZIWEI_ROBUST_CHECK(tables.validate(n) == detail::reference_validate(tables, n));

    const BirthFacts facts = consume_facts(in);
    const ChartOptions options = consume_options(in);
    const FlowProbe probe = consume_probe(in);
    detail::exercise_chart(tables, facts, options, probe);

    // Natal evaluation against anchors nobody computed.
    ZiweiAnchors anchors = base.record.anchors;
    if (in.ConsumeBool()) {
        auto* bytes = reinterpret_cast<std::uint8_t*>(&anchors);
        for (std::size_t i = 0; i < sizeof anchors && in.remaining_bytes() > 0;
             i += 1 + in.ConsumeIntegralInRange<std::size_t>(0, 6))
            bytes[i] = pick_small_or_any<std::uint8_t>(in, 0, 12);
    }
    detail::exercise_natal_anchors(tables, facts, anchors,
                                   pick_small_or_any<std::uint8_t>(in, 0, 12), options);

    // Flows over a damaged record, with the damaged or the original tables.
    NatalChartRecord record = base.record;
    const int damages = in.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < damages; ++i) corrupt_natal(in, record);
    detail::exercise_flows_untrusted(in.ConsumeBool() ? tables : base.tables, record, probe);
    return 0;
}
