// Natal star placement, transform marks and masters of a chart.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "catalog/compiled_tables.hpp"
#include "catalog/records.hpp"
#include "engine/anchors.hpp"
#include "engine/birth_facts.hpp"
#include "engine/dynamic_bitset.hpp"
#include "engine/star_branches.hpp"
#include "status/status.hpp"

namespace veskor::ziwei {

// Transform mark bits: birth-year 0..3, own palace stem 4..7, opposite palace stem 8..11,
// each in the order lu, quan, ke, ji.
inline constexpr int kBirthYearMark = 0;
inline constexpr int kOwnStemMark = 4;
inline constexpr int kOppositeStemMark = 8;
inline constexpr int kMarkCount = 12;

struct NatalChartRecord {
    BirthFacts facts;
    std::uint64_t registry_fingerprint = 0;
    ZiweiAnchors anchors;
    std::uint8_t body_branch = 0;
    std::uint8_t gender = 0;
    StarId life_master = kNoStar;
    StarId body_master = kNoStar;
    std::array<std::uint8_t, kBranchCount> palace_stems{};    // by branch
    std::array<DynamicBitset, kBranchCount> palace_stars;     // by branch
    std::uint8_t transform_stem = 0;
    std::array<StarId, kTransformCount> transform_stars{kNoStar, kNoStar, kNoStar, kNoStar};
    std::vector<std::uint16_t> transform_marks;  // by StarId
    StarBranches star_branches;  // natal stars: the branch each was placed on
};

// Branch of a placement record's cell for this chart; false for any invalid input.
bool evaluate_placement(const PlacementRecord& record, const BirthFacts& facts,
                        const ZiweiAnchors& anchors, std::uint8_t body_branch,
                        std::uint8_t* out_branch) noexcept;

// Places every natal star and sets marks and masters. kOk, kInvalidArgument,
// kOutOfMemory or kInternalError; on failure *out is unchanged.
Status evaluate_natal(const BirthFacts& facts, const ZiweiAnchors& anchors,
                      std::uint8_t body_branch, const ChartOptions& options,
                      const CompiledZiweiTables& tables, NatalChartRecord* out) noexcept;

namespace detail {

// evaluate_natal on tables known to pass validate() (a built context state's): the same
// result without checking the tables again.
Status evaluate_natal_on_valid_tables(const BirthFacts& facts, const ZiweiAnchors& anchors,
                                      std::uint8_t body_branch, const ChartOptions& options,
                                      const CompiledZiweiTables& tables,
                                      NatalChartRecord* out) noexcept;

}  // namespace detail

// Branch of every star (kNoBranch where it stands nowhere), derived from the palace sets (the
// record keeps each natal star's branch too: star_branches). kInvalidArgument when the sets
// disagree in size or a star stands in two branches; on failure *out is unchanged.
Status star_branch_table(const NatalChartRecord& record, std::vector<std::uint8_t>* out) noexcept;

// The stars of twelve sets by branch (a chart's palace_stars, a flow layer's stars) appended
// to *out branch by branch, each branch in id order, with (*starts)[b] .. (*starts)[b + 1]
// branch b's run in *out: the order a branch table gives, without a table over every id.
// kInvalidArgument when the sets disagree in size or a star stands in two branches,
// kOutOfMemory; on failure *out and *starts are unchanged.
Status append_stars_by_branch(const std::array<DynamicBitset, kBranchCount>& sets,
                              std::vector<StarId>* out,
                              std::array<std::uint32_t, kBranchCount + 1>* starts) noexcept;

// Brightness level -1..6 of a star at a branch. kInvalidArgument for a branch above 11 or
// a star without a row, kInternalError for a stored level outside -1..6.
// Inline: a chart's record and document read it for every star they show.
inline Status brightness_at(const CompiledZiweiTables& tables, StarId star, std::uint8_t branch,
                            std::int8_t* out_level) noexcept {
    if (out_level == nullptr || branch > 11 || star >= tables.brightness.size())
        return kInvalidArgument;
    const std::int8_t level = tables.brightness[star].levels[branch];
    if (level < -1 || level > 6) return kInternalError;
    *out_level = level;
    return kOk;
}

}  // namespace veskor::ziwei
