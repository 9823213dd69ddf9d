// Hand-built natal records and compiled tables for the flow tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "catalog/compiled_tables.hpp"
#include "catalog/input_source.hpp"
#include "engine/natal.hpp"

namespace veskor::ziwei::testing {

struct NatalSetup {
    std::uint8_t life = 2;
    std::uint8_t bureau = 0;  // index: number - 2
    std::uint8_t gender = 0;
    std::uint8_t year_stem = 0;    // decides the palace stems
    std::uint8_t birth_month = 1;  // effective lunar month
    std::uint8_t birth_hour = 0;   // solar hour branch
    std::size_t star_count = 4;
    std::uint64_t fingerprint = 0x5eed;
};

inline constexpr std::uint8_t mod12(int x) {
    return static_cast<std::uint8_t>(((x % 12) + 12) % 12);
}

// A record that passes every precondition of the flow computations.
inline NatalChartRecord make_natal(const NatalSetup& setup = {}) {
    NatalChartRecord natal;
    const std::uint8_t year_branch = setup.year_stem;  // same parity
    const std::uint8_t hour_stem = setup.birth_hour % 2;
    natal.facts.solar_pillars = {setup.year_stem, year_branch,    2, 2, 0, 0,
                                 hour_stem,      setup.birth_hour};
    natal.facts.lunar_pillars = natal.facts.solar_pillars;
    natal.facts.effective_lunar_month = setup.birth_month;
    natal.facts.gender = setup.gender;
    natal.registry_fingerprint = setup.fingerprint;
    natal.anchors.solar_pillars = natal.facts.solar_pillars;
    natal.anchors.lunar_pillars = natal.facts.lunar_pillars;
    natal.anchors.bureau = setup.bureau;
    natal.anchors.ziwei = 0;
    natal.anchors.tianfu = 4;
    for (int k = 0; k < 12; ++k) natal.anchors.palace_branches[k] = mod12(setup.life - k);
    natal.body_branch = setup.life;
    natal.gender = setup.gender;
    // Branch yin opens on stem 2 * (year stem mod 5) + 2; each branch after it takes the next.
    for (int b = 0; b < 12; ++b)
        natal.palace_stems[b] =
            static_cast<std::uint8_t>((2 * (setup.year_stem % 5) + 2 + mod12(b - 2)) % 10);
    for (auto& set : natal.palace_stars) set.resize(setup.star_count);
    return natal;
}

// Natal palace index standing on a branch of a record made by make_natal.
inline std::uint8_t palace_of(const NatalSetup& setup, std::uint8_t branch) {
    return mod12(setup.life - branch);
}

inline PlacementRecord one_dim_record(StarId star, InputSource input) {
    PlacementRecord record;
    record.star = star;
    record.dims = 1;
    record.inputs[0] = input;
    record.strides[0] = 1;
    record.count = input_cardinality(input);
    for (std::uint16_t i = 0; i < record.count; ++i) record.positions[i] = mod12(i);
    return record;
}

// Stars 0, 1 natal; 2 (flow) stands on branch = layer stem; 3 (flow) on the layer branch for
// gender 0 and opposite it for gender 1. Stem s transforms: lu s % 2, quan 1 - s % 2, ke 0,
// ji 1.
inline CompiledZiweiTables make_tables(std::uint64_t fingerprint = 0x5eed) {
    CompiledZiweiTables tables;
    tables.format_version = 2;
    tables.star_count = 4;
    tables.natal_star_count = 2;
    tables.registry_fingerprint = fingerprint;
    tables.natal_placements = {one_dim_record(0, input::kAnchorZiwei),
                               one_dim_record(1, input::kAnchorTianfu)};
    PlacementRecord by_branch_gender;
    by_branch_gender.star = 3;
    by_branch_gender.dims = 2;
    by_branch_gender.inputs = {input::kSolarYearBranch, input::kBirthGender, 0};
    by_branch_gender.strides = {2, 1, 0};
    by_branch_gender.count = 24;
    for (int b = 0; b < 12; ++b) {
        by_branch_gender.positions[2 * b] = static_cast<std::uint8_t>(b);
        by_branch_gender.positions[2 * b + 1] = mod12(b + 6);
    }
    tables.flow_placements = {one_dim_record(2, input::kLunarYearStem), by_branch_gender};
    tables.brightness.resize(4);
    for (std::size_t s = 0; s < kStemCount; ++s)
        tables.transforms[s].stars = {static_cast<StarId>(s % 2), static_cast<StarId>(1 - s % 2), 0,
                                      1};
    return tables;
}

}  // namespace veskor::ziwei::testing
