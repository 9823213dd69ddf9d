#include "engine/natal.hpp"

#include <bit>
#include <cassert>
#include <new>
#include <utility>

#include "catalog/input_source.hpp"

namespace veskor::ziwei {
namespace {

constexpr std::uint16_t mark_bit(int mark) noexcept {
    return static_cast<std::uint16_t>(1U << mark);
}

void set_mark(std::vector<std::uint16_t>& marks, StarId star, int mark) {
    if (star != kNoStar && star < marks.size()) marks[star] |= mark_bit(mark);
}

bool stands_in(const DynamicBitset& stars, StarId star) {
    return star != kNoStar && star < stars.size() && stars.test(star);
}

// Birth-year marks, then the marks that each branch's own and opposite palace stems throw
// onto the stars standing in it.
void set_transform_marks(const CompiledZiweiTables& tables, NatalChartRecord& record) {
    record.transform_marks.assign(tables.star_count, 0);
    for (std::size_t kind = 0; kind < kTransformCount; ++kind)
        set_mark(record.transform_marks, record.transform_stars[kind],
                 kBirthYearMark + static_cast<int>(kind));
    for (std::size_t b = 0; b < kBranchCount; ++b) {
        const TransformRow& own = tables.transforms[record.palace_stems[b]];
        const TransformRow& opposite = tables.transforms[record.palace_stems[(b + 6) % 12]];
        const DynamicBitset& stars = record.palace_stars[b];
        for (std::size_t kind = 0; kind < kTransformCount; ++kind) {
            const int k = static_cast<int>(kind);
            if (stands_in(stars, own.stars[kind]))
                set_mark(record.transform_marks, own.stars[kind], kOwnStemMark + k);
            if (stands_in(stars, opposite.stars[kind]))
                set_mark(record.transform_marks, opposite.stars[kind], kOppositeStemMark + k);
        }
    }
}

Status build_natal(const BirthFacts& facts, const ZiweiAnchors& anchors, std::uint8_t body_branch,
                   const ChartOptions& options, const CompiledZiweiTables& tables,
                   NatalChartRecord& record) {
    record.facts = facts;
    record.registry_fingerprint = tables.registry_fingerprint;
    record.anchors = anchors;
    record.body_branch = body_branch;
    record.gender = facts.gender;

    const std::uint8_t stem_year = options.wu_hu_dun_boundary == 1 ? anchors.lunar_pillars[0]
                                                                   : anchors.solar_pillars[0];
    if (palace_stems(stem_year, &record.palace_stems) != kOk) return kInvalidArgument;

    for (auto& stars : record.palace_stars) stars.resize(tables.star_count, false);
    record.star_branches.assign(0, tables.natal_star_count);
    for (const PlacementRecord& placement : tables.natal_placements) {
        std::uint8_t branch = 0;
        if (!evaluate_placement(placement, facts, anchors, body_branch, &branch))
            return kInvalidArgument;
        record.palace_stars[branch].set(placement.star);
        record.star_branches.set(placement.star, branch);
    }

    record.transform_stem =
        options.sihua_boundary == 1 ? anchors.lunar_pillars[0] : anchors.solar_pillars[0];
    record.transform_stars = tables.transforms[record.transform_stem].stars;
    set_transform_marks(tables, record);

    if (tables.masters.present != 0) {
        const std::uint8_t year_branch = options.body_master_boundary == 1
                                             ? anchors.lunar_pillars[1]
                                             : anchors.solar_pillars[1];
        record.life_master = tables.masters.life[anchors.palace_branches[0]];
        record.body_master = tables.masters.body[year_branch];
    }
    return kOk;
}

}  // namespace

bool evaluate_placement(const PlacementRecord& record, const BirthFacts& facts,
                        const ZiweiAnchors& anchors, std::uint8_t body_branch,
                        std::uint8_t* out_branch) noexcept {
    if (out_branch == nullptr || record.dims < 1 || record.dims > kMaxPlacementDims) return false;
    std::size_t cell = 0;
    for (std::size_t k = 0; k < record.dims; ++k) {
        const InputSource code = record.inputs[k];
        std::uint8_t value = 0;
        if (!input_value(code, facts, anchors, body_branch, &value)) return false;
        if (code >= input::kCount || value >= input_cardinality(code)) return false;
        cell += static_cast<std::size_t>(value) * record.strides[k];
    }
    if (cell >= record.count || record.count > kMaxPlacementCells) return false;
    const std::uint8_t branch = record.positions[cell];
    if (branch > 11) return false;
    *out_branch = branch;
    return true;
}

Status evaluate_natal(const BirthFacts& facts, const ZiweiAnchors& anchors,
                      std::uint8_t body_branch, const ChartOptions& options,
                      const CompiledZiweiTables& tables, NatalChartRecord* out) noexcept {
    if (!tables.validate()) return kInvalidArgument;
    return detail::evaluate_natal_on_valid_tables(facts, anchors, body_branch, options, tables,
                                                  out);
}

Status detail::evaluate_natal_on_valid_tables(const BirthFacts& facts,
                                              const ZiweiAnchors& anchors,
                                              std::uint8_t body_branch,
                                              const ChartOptions& options,
                                              const CompiledZiweiTables& tables,
                                              NatalChartRecord* out) noexcept {
    assert(tables.validate());
    if (out == nullptr || !anchors_valid(anchors) || body_branch > 11 || facts.gender > 1 ||
        options.wu_hu_dun_boundary > 1 || options.sihua_boundary > 1 ||
        options.body_master_boundary > 1)
        return kInvalidArgument;
    try {
        NatalChartRecord record;
        const Status status = build_natal(facts, anchors, body_branch, options, tables, record);
        if (status != kOk) return status;
        *out = std::move(record);
        return kOk;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    } catch (...) {
        return kInternalError;
    }
}

Status star_branch_table(const NatalChartRecord& record, std::vector<std::uint8_t>* out) noexcept {
    if (out == nullptr) return kInvalidArgument;
    const std::size_t size = record.palace_stars[0].size();
    for (const auto& stars : record.palace_stars)
        if (stars.size() != size) return kInvalidArgument;
    try {
        std::vector<std::uint8_t> table(size, kNoBranch);
        bool conflict = false;
        for (std::size_t b = 0; b < kBranchCount; ++b) {
            record.palace_stars[b].for_each_set([&](std::size_t star) {
                if (table[star] != kNoBranch) conflict = true;
                table[star] = static_cast<std::uint8_t>(b);
            });
        }
        if (conflict) return kInvalidArgument;
        *out = std::move(table);
        return kOk;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    } catch (...) {
        return kInternalError;
    }
}

Status append_stars_by_branch(const std::array<DynamicBitset, kBranchCount>& sets,
                              std::vector<StarId>* out,
                              std::array<std::uint32_t, kBranchCount + 1>* starts) noexcept {
    if (out == nullptr || starts == nullptr) return kInvalidArgument;
    const std::size_t bits = sets[0].size();
    for (const DynamicBitset& set : sets)
        if (set.size() != bits) return kInvalidArgument;
    std::array<const std::uint64_t*, kBranchCount> words{};
    for (std::size_t b = 0; b < kBranchCount; ++b) words[b] = sets[b].words().data();
    const std::size_t word_count = sets[0].words().size();
    // Each set checked against the ones before it a word at a time.
    for (std::size_t w = 0; w < word_count; ++w) {
        std::uint64_t seen = 0;
        for (std::size_t b = 0; b < kBranchCount; ++b) {
            if ((seen & words[b][w]) != 0) return kInvalidArgument;
            seen |= words[b][w];
        }
    }
    // Sets without a common star hold at most `bits` stars: room for that many, then the ids
    // written (counting them as they go; a popcount is a library call on a plain x86-64 build)
    // and the room cut to them.
    const std::size_t old_size = out->size();
    try {
        out->resize(old_size + bits);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    StarId* ids = out->data();
    std::array<std::uint32_t, kBranchCount + 1> at{};
    auto i = static_cast<std::uint32_t>(old_size);
    for (std::size_t b = 0; b < kBranchCount; ++b) {
        at[b] = i;
        for (std::size_t w = 0; w < word_count; ++w)
            for (std::uint64_t word = words[b][w]; word != 0; word &= word - 1)
                ids[i++] = static_cast<StarId>(w * 64 + std::countr_zero(word));
    }
    at[kBranchCount] = i;
    out->resize(i);
    *starts = at;
    return kOk;
}

}  // namespace veskor::ziwei
