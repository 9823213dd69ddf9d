// Compiled form fuzzing. The input is a compiled form of the robust fixture profile, decoded
// against that profile's files. The first byte chooses how the rest is taken: most inputs get
// their trailing digest made again, so that a damaged field reaches the field decoder instead
// of the digest check; one in eight is decoded as it is, so that the digest check is fuzzed
// too. The decoder may only refuse (nullptr) or throw std::bad_alloc; whatever it accepts
// must be a catalog the TOML loader could have made: checked here field by field, then
// compiled, cast, and encoded again to the same catalog.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/catalog_words.hpp"
#include "catalog/compiled_form.hpp"
#include "catalog/compiled_tables.hpp"
#include "catalog/input_source.hpp"
#include "catalog/option_choices.hpp"
#include "catalog/rule_error.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace veskor::ziwei;

const std::string& profile() {
    static const std::string path = detail::robust_profile_dir() + "/profile.toml";
    return path;
}

// The digest of every byte before the last eight, written over those eight.
void reseal(std::string& file) {
    const std::size_t content = file.size() - 8;
    const std::uint64_t digest = compiled_form_digest(std::string_view(file).substr(0, content));
    for (std::size_t i = 0; i < 8; ++i) file[content + i] = static_cast<char>(digest >> (8 * i));
}

bool is_stem(std::string_view name) {
    return std::find(kStemNames.begin(), kStemNames.end(), name) != kStemNames.end();
}

bool is_life_stage(std::string_view key) {
    return std::find(kLifeStageKeys.begin(), kLifeStageKeys.end(), key) != kLifeStageKeys.end();
}

// Whether the variant key "<key>\n<option>" names `key` of the registry; options and keys may
// hold the separator themselves, so every split is tried.
bool names_star(const StarRegistry& registry, std::string_view variant) {
    for (std::size_t at = variant.find('\n'); at != std::string_view::npos;
         at = variant.find('\n', at + 1))
        if (registry.find(variant.substr(0, at))) return true;
    return false;
}

// A placement as the loader builds it from inputs, shape and positions: one to three known
// inputs, each stride the product of the cardinalities after it, a cell per combination,
// each a branch, and nothing in the unused places.
bool placement_as_loaded(const PlacementRecord& p) {
    if (p.dims < 1 || p.dims > kMaxPlacementDims) return false;
    std::size_t cells = 1;
    for (std::size_t d = kMaxPlacementDims; d-- > 0;) {
        if (d >= p.dims) {
            if (p.inputs[d] != 0 || p.strides[d] != 0) return false;
            continue;
        }
        if (p.inputs[d] >= input::kCount || p.strides[d] != cells) return false;
        cells *= kInputSourceCardinality[p.inputs[d]];
    }
    if (cells > kMaxPlacementCells || p.count != cells) return false;
    for (std::size_t k = 0; k < kMaxPlacementCells; ++k)
        if (k < cells ? p.positions[k] >= kBranchCount : p.positions[k] != 0) return false;
    return true;
}

// What every catalog the TOML loader makes holds, written out apart from the decoder.
void check_as_loaded(const ZiweiCatalogSnapshot& c) {
    const StarRegistry& registry = c.registry;
    const std::size_t stars = registry.size();
    ZIWEI_ROBUST_CHECK(stars <= kMaxStars && c.natal_star_count <= stars);
    for (std::size_t id = 0; id < stars; ++id) {
        const StarRecord& star = registry.get(id);
        ZIWEI_ROBUST_CHECK(!star.key.empty() && star.category <= category::kOther);
        ZIWEI_ROBUST_CHECK(registry.find(star.key) == id);
    }

    // The defaults name an option for every star and every stem; the component-wide defaults
    // are a request's, never the catalog's.
    const RuleSelection& d = c.default_selection;
    ZIWEI_ROBUST_CHECK(d.placement.size() == stars && d.brightness.size() == stars);
    for (std::size_t id = 0; id < stars; ++id)
        ZIWEI_ROBUST_CHECK(d.placement.contains(registry.get(id).key) &&
                           d.brightness.contains(registry.get(id).key));
    ZIWEI_ROBUST_CHECK(d.sihua.size() == kStemCount);
    for (const auto stem : kStemNames) ZIWEI_ROBUST_CHECK(d.sihua.contains(std::string(stem)));
    ZIWEI_ROBUST_CHECK(d.placement_default.empty() && d.brightness_default.empty() &&
                       d.sihua_default.empty());

    std::vector<std::pair<std::string, std::size_t>> stages;  // option, life stages under it
    for (const auto& [variant, p] : c.placements) {
        ZIWEI_ROBUST_CHECK(p.star < stars);
        const std::string& key = registry.get(p.star).key;
        ZIWEI_ROBUST_CHECK(variant.size() > key.size() && variant.starts_with(key) &&
                           variant[key.size()] == '\n');
        ZIWEI_ROBUST_CHECK(placement_as_loaded(p));
        // The loader counts the life stages by the key before the first separator.
        const std::size_t at = variant.find('\n');
        if (!is_life_stage(std::string_view(variant).substr(0, at))) continue;
        const std::string option = variant.substr(at + 1);
        auto found = std::find_if(stages.begin(), stages.end(),
                                  [&](const auto& entry) { return entry.first == option; });
        if (found == stages.end())
            found = stages.insert(stages.end(), std::pair(option, std::size_t{0}));
        ++found->second;
    }
    for (const auto& [option, count] : stages) ZIWEI_ROBUST_CHECK(count == kLifeStageKeys.size());

    for (const auto& [variant, row] : c.brightness) {
        ZIWEI_ROBUST_CHECK(names_star(registry, variant));
        for (const auto level : row.levels) ZIWEI_ROBUST_CHECK(level >= -1 && level <= 6);
    }
    for (const auto& [variant, row] : c.transforms) {
        const auto separator = variant.find('\n');
        ZIWEI_ROBUST_CHECK(separator != std::string::npos &&
                           is_stem(std::string_view(variant).substr(0, separator)));
        for (const auto star : row.stars) ZIWEI_ROBUST_CHECK(star < stars);
    }
    for (const auto& [option, tables] : c.masters) {
        ZIWEI_ROBUST_CHECK(tables.present == 1);
        for (std::size_t b = 0; b < kBranchCount; ++b)
            ZIWEI_ROBUST_CHECK(tables.life[b] < stars && tables.body[b] < stars);
    }

    // The words are read by star and by language without further checks.
    const CatalogWords& w = c.words;
    const std::size_t languages = w.languages.size();
    ZIWEI_ROBUST_CHECK(languages > 0 && w.suffixes.size() == languages);
    ZIWEI_ROBUST_CHECK(std::set<std::string>(w.languages.begin(), w.languages.end()).size() ==
                       languages);
    ZIWEI_ROBUST_CHECK(w.stars.size() == stars);
    for (const StarWords& star : w.stars) {
        ZIWEI_ROBUST_CHECK(star.names.size() == languages);
        for (const auto& name : star.names) ZIWEI_ROBUST_CHECK(!name.empty());
        ZIWEI_ROBUST_CHECK(star.display_group.empty() == star.display_choice.empty());
    }
    // The groups are those the loader gathers from the stars (the words reader's own function).
    ZIWEI_ROBUST_CHECK(w.display_groups == detail::gather_display_groups(w.stars));
    std::set<std::pair<std::string, std::string>> options;
    for (const OptionWords& option : w.options) {
        ZIWEI_ROBUST_CHECK(std::find(kComponents.begin(), kComponents.end(), option.component) !=
                           kComponents.end());
        ZIWEI_ROBUST_CHECK(!option.option.empty());
        ZIWEI_ROBUST_CHECK(options.emplace(option.component, option.option).second);
        ZIWEI_ROBUST_CHECK(option.labels.size() == languages &&
                           option.descriptions.size() == languages);
    }
}

// The rest of what the loader proves: the defaults compile, and a chart casts from them;
// every option the catalog offers compiles alone.
void exercise(const ZiweiCatalogSnapshot& catalog) {
    CompiledSelection compiled;
    try {
        compiled = compile_tables(catalog, RuleSelection{});
    } catch (const RuleLoadError&) {
        ZIWEI_ROBUST_CHECK(false && "the defaults of an accepted catalog compile");
    }
    ZIWEI_ROBUST_CHECK(compiled.tables.validate());
    ZIWEI_ROBUST_CHECK(detail::reference_validate(compiled.tables));
    ZIWEI_ROBUST_CHECK(compiled.tables.star_count == catalog.registry.size());
    detail::exercise_chart(compiled.tables, detail::reference_birth(), ChartOptions{},
                           detail::FlowProbe{});
    offered_choices(catalog);
}

// Encoded again from the decoded catalog, the file decodes to the same catalog.
void check_round_trip(const ZiweiCatalogSnapshot& catalog) {
    const auto again = decode_compiled_form(encode_compiled_form(catalog, profile()), profile());
    ZIWEI_ROBUST_CHECK(again != nullptr);
    ZIWEI_ROBUST_CHECK(again->registry == catalog.registry);
    ZIWEI_ROBUST_CHECK(again->natal_star_count == catalog.natal_star_count);
    ZIWEI_ROBUST_CHECK(again->default_selection == catalog.default_selection);
    ZIWEI_ROBUST_CHECK(again->placements == catalog.placements);
    ZIWEI_ROBUST_CHECK(again->brightness == catalog.brightness);
    ZIWEI_ROBUST_CHECK(again->transforms == catalog.transforms);
    ZIWEI_ROBUST_CHECK(again->masters == catalog.masters);
    ZIWEI_ROBUST_CHECK(again->words == catalog.words);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((data[0] & 7) != 0 && file.size() >= 8) reseal(file);
    std::unique_ptr<ZiweiCatalogSnapshot> catalog;
    try {
        catalog = decode_compiled_form(file, profile());
    } catch (const std::bad_alloc&) {
        return 0;  // the one failure a decode may raise
    }
    if (!catalog) return 0;
    ZIWEI_ROBUST_CHECK(catalog->profile_path.empty() && catalog->generation == 0);
    // As the loader does with a decoded catalog.
    catalog->profile_path = profile();
    catalog->generation = 1;
    try {
        check_as_loaded(*catalog);
        exercise(*catalog);
        check_round_trip(*catalog);
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
