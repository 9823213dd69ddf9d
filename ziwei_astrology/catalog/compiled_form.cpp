/*
 * Encodes a loaded catalog into a compact little-endian byte form and decodes it back, so a
 * profile can skip its TOML load. `encode_compiled_form` writes a magic tag, a version, and a
 * length and digest for the profile and each rule file it names, then the catalog body through
 * `Writer`, then a digest of everything before it. `decode_compiled_form` checks that trailing
 * digest, then the magic and version, then re-reads each source and compares its length and
 * digest, then parses the body with `Reader`. Last it checks with `catalog_as_loaded` that the
 * result is one the loader could have built. Any mismatch yields nullptr, so callers fall back to
 * loading the TOML.
 */
#include "catalog/compiled_form.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "catalog/compiled_tables.hpp"
#include "catalog/input_source.hpp"
#include "catalog/loader.hpp"
#include "catalog/rule_error.hpp"
#include "catalog/toml_file.hpp"
#include "catalog/toml_read.hpp"

namespace veskor::ziwei {
namespace {

// Leading bytes of every compiled file, compared exactly on decode.
constexpr std::string_view kMagic = "ZWCF";

// The profile keys that name rule files, in the order the sources are recorded.
constexpr std::array<const char*, 5> kSourceKeys = {"stars", "placement_rules", "brightness_rules",
                                                    "sihua_rules", "master_rules"};

// The whole file, or nothing when it cannot be opened or read (a missing source included:
// the TOML load that follows reports it).
std::optional<std::vector<unsigned char>> read_bytes(const std::string& path) {
    // Only `std::bad_alloc` escapes; every other failure to read becomes nullopt, which encode
    // turns into an error and decode into "no compiled form".
    try {
        return detail::read_rule_file(path);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string_view text_of(const std::vector<unsigned char>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string source_path(const std::string& profile_path, const std::string& value) {
    // An empty value stands for the profile file itself, the first source recorded.
    return value.empty() ? profile_path : resolve_rule_path(profile_path, value);
}

// Appends fixed-width integers least significant byte first, and strings and lists behind a 32-bit
// count, into one growing string.
class Writer {
public:
    void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
    void u16(std::uint16_t v) { little_endian(v, 2); }
    void u32(std::uint32_t v) { little_endian(v, 4); }
    void u64(std::uint64_t v) { little_endian(v, 8); }
    // Counts are written as 32 bits; a larger size throws instead of being cut short.
    void count(std::size_t n) {
        if (n > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("compiled form: count exceeds 32 bits");
        u32(static_cast<std::uint32_t>(n));
    }
    void str(std::string_view s) {
        count(s.size());
        out_.append(s);
    }
    void strings(const std::vector<std::string>& list) {
        count(list.size());
        for (const auto& s : list) str(s);
    }
    void raw(std::string_view bytes) { out_.append(bytes); }
    std::string& text() { return out_; }

private:
    void little_endian(std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    std::string out_;
};

// Reads within the bytes it was given; the first read past their end, or a value out of its
// range, marks it failed, and every later read yields zeros.
class Reader {
public:
    explicit Reader(std::string_view bytes) : in_(bytes) {}

    bool ok() const { return ok_; }
    bool at_end() const { return at_ == in_.size(); }
    void fail() { ok_ = false; }

    std::uint8_t u8() { return static_cast<std::uint8_t>(little_endian(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(little_endian(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(little_endian(4)); }
    std::uint64_t u64() { return little_endian(8); }
    // A count of items of at least `min_item_bytes` each: never more than the bytes left can
    // hold, so a damaged count cannot make a reader reserve or loop beyond the file.
    std::size_t count(std::size_t min_item_bytes) {
        const std::size_t n = u32();
        if (n > (in_.size() - at_) / std::max<std::size_t>(min_item_bytes, 1)) fail();
        return ok_ ? n : 0;
    }
    std::string str() {
        // After a failure the count is 0 and `at_` stays within the input, so this yields an empty
        // string.
        const std::size_t n = count(1);
        std::string s(in_.substr(at_, n));
        at_ += n;
        return s;
    }
    std::vector<std::string> strings() {
        // Each string needs at least its 4-byte length, hence 4 per item.
        std::vector<std::string> list(count(4));
        for (auto& s : list) s = str();
        return list;
    }
    std::string_view raw(std::size_t n) {
        // Fails when fewer than `n` bytes remain; the view returned points into the input, not a
        // copy.
        if (in_.size() - at_ < n) fail();
        if (!ok_) return {};
        const std::string_view bytes = in_.substr(at_, n);
        at_ += n;
        return bytes;
    }

private:
    std::uint64_t little_endian(std::size_t bytes) {
        // Once failed, every read returns 0 without moving, so callers may check `ok()` after a
        // whole group of reads.
        if (in_.size() - at_ < bytes) fail();
        if (!ok_) return 0;
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            v |= std::uint64_t{static_cast<unsigned char>(in_[at_ + i])} << (8 * i);
        at_ += bytes;
        return v;
    }
    std::string_view in_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// Map entries in key order, so that the same catalog always gives the same bytes.
template <typename Map>
std::vector<const typename Map::value_type*> sorted(const Map& map) {
    // Sorts pointers to the entries, so the map itself is left untouched.
    std::vector<const typename Map::value_type*> entries;
    entries.reserve(map.size());
    for (const auto& entry : map) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    return entries;
}

void write_string_map(Writer& w, const std::unordered_map<std::string, std::string>& map) {
    w.count(map.size());
    for (const auto* entry : sorted(map)) {
        w.str(entry->first);
        w.str(entry->second);
    }
}

std::unordered_map<std::string, std::string> read_string_map(Reader& r) {
    std::unordered_map<std::string, std::string> map;
    for (std::size_t n = r.count(8); n > 0 && r.ok(); --n) {
        // The key is read into its own variable first: inside one `emplace` call the order in
        // which the two `r.str()` calls run would be unspecified.
        std::string key = r.str();
        // A repeated key cannot come from a map the writer serialized, so it marks the bytes as
        // damaged.
        if (!map.emplace(std::move(key), r.str()).second) r.fail();
    }
    return map;
}

void write_body(Writer& w, const ZiweiCatalogSnapshot& catalog) {
    // Stars in id order, so reading them back in order gives every star its id again.
    w.count(catalog.registry.size());
    for (std::size_t id = 0; id < catalog.registry.size(); ++id) {
        w.str(catalog.registry.get(id).key);
        w.u8(catalog.registry.get(id).category);
    }
    w.u64(catalog.natal_star_count);

    const RuleSelection& selection = catalog.default_selection;
    // The order of these five strings and three maps must match `read_body` exactly.
    for (const auto* s : {&selection.placement_default, &selection.brightness_default,
                          &selection.sihua_default, &selection.masters, &selection.longevity})
        w.str(*s);
    for (const auto* map : {&selection.placement, &selection.brightness, &selection.sihua})
        write_string_map(w, *map);

    w.count(catalog.placements.size());
    // Field order per placement: key, star, dims, then every input and stride slot (unused ones
    // included), count, then `count` cell bytes.
    for (const auto* entry : sorted(catalog.placements)) {
        const PlacementRecord& p = entry->second;
        w.str(entry->first);
        w.u16(p.star);
        w.u8(p.dims);
        for (auto input : p.inputs) w.u8(input);
        for (auto stride : p.strides) w.u16(stride);
        w.u16(p.count);
        // Cells past the count are zero in every loaded record.
        for (std::size_t k = 0; k < p.count && k < p.positions.size(); ++k) w.u8(p.positions[k]);
    }
    w.count(catalog.brightness.size());
    for (const auto* entry : sorted(catalog.brightness)) {
        w.str(entry->first);
        for (auto level : entry->second.levels) w.u8(static_cast<std::uint8_t>(level));
    }
    w.count(catalog.transforms.size());
    for (const auto* entry : sorted(catalog.transforms)) {
        w.str(entry->first);
        for (auto star : entry->second.stars) w.u16(star);
    }
    w.count(catalog.masters.size());
    for (const auto* entry : sorted(catalog.masters)) {
        w.str(entry->first);
        // Written as it stands; the reader accepts only 1.
        w.u8(entry->second.present);
        for (auto star : entry->second.life) w.u16(star);
        for (auto star : entry->second.body) w.u16(star);
    }

    const CatalogWords& words = catalog.words;
    w.strings(words.languages);
    w.strings(words.suffixes);
    w.count(words.stars.size());
    for (const auto& star : words.stars) {
        w.strings(star.names);
        for (const auto* s : {&star.ring, &star.layer, &star.display_group, &star.display_choice})
            w.str(*s);
    }
    w.count(words.display_groups.size());
    for (const auto& group : words.display_groups) {
        w.str(group.name);
        w.strings(group.choices);
    }
    w.count(words.options.size());
    for (const auto& option : words.options) {
        w.str(option.component);
        w.str(option.option);
        w.strings(option.labels);
        w.strings(option.descriptions);
    }
    // The component defaults have no count: the reader fills its fixed-size array of the same
    // length.
    for (const auto& text : words.component_defaults) w.str(text);
}

// A star id the registry holds, or kNoStar where a table may leave a place empty.
bool valid_star(std::uint16_t star, std::size_t star_count, bool may_be_empty) {
    return star < star_count || (may_be_empty && star == kNoStar);
}

// A placement as the loader builds it: one to three inputs, each stride the product of the
// cardinalities after it, and a cell for every combination.
bool placement_shape_as_loaded(const PlacementRecord& p) {
    // Walks dimensions from last to first. Example: dims 2 with cardinalities 2 and 10 need
    // stride[1] = 1 and stride[0] = 10, and count 2 × 10 = 20.
    if (p.dims < 1) return false;
    std::size_t cells = 1;
    for (std::size_t d = p.dims; d-- > 0;) {
        if (p.strides[d] != cells) return false;
        cells *= input_cardinality(p.inputs[d]);
    }
    return p.count == cells;
}

// Whether some split of "<star>\n<option>" names a star of the registry: keys and options
// may hold the separator themselves.
bool names_star(const StarRegistry& registry, std::string_view variant) {
    // Tries each separator position in turn. For "x\ny\nz" it looks up "x", then "x\ny".
    for (auto at = variant.find(kVariantSeparator); at != std::string_view::npos;
         at = variant.find(kVariantSeparator, at + 1))
        if (registry.find(variant.substr(0, at))) return true;
    return false;
}

// What the loader proves of a catalog beyond the fields one by one: every variant key names
// its star or stem, an option of the life stages has all twelve, the defaults name an option
// for every star and stem, the words are indexed by star and language, and the defaults
// compile. Readers rely on all of it (the words are read without further checks).
bool catalog_as_loaded(const ZiweiCatalogSnapshot& catalog) {
    const StarRegistry& registry = catalog.registry;
    std::unordered_map<std::string_view, std::size_t> stages_per_option;
    // A placement's key must be its own star's key, the separator, then a non-empty option.
    for (const auto& [variant, p] : catalog.placements) {
        const std::string& key = registry.get(p.star).key;
        if (variant.size() <= key.size() || !variant.starts_with(key) ||
            variant[key.size()] != kVariantSeparator || !placement_shape_as_loaded(p))
            return false;
        // Split where the loader splits, at the first separator.
        const std::string_view whole(variant);
        const auto at = whole.find(kVariantSeparator);
        // Counts, per option, how many life-stage stars a placement gives it; only life-stage
        // stars are counted.
        if (is_life_stage_key(whole.substr(0, at))) ++stages_per_option[whole.substr(at + 1)];
    }
    // An option that gives placements to some life stages must give one to every stage.
    for (const auto& [option, count] : stages_per_option)
        if (count != kLifeStageKeys.size()) return false;
    for (const auto& [variant, row] : catalog.brightness)
        if (!names_star(registry, variant)) return false;
    for (const auto& [variant, row] : catalog.transforms) {
        const auto at = variant.find(kVariantSeparator);
        // A transform key must start with a stem name before its separator.
        if (at == std::string::npos || stem_index(std::string_view(variant).substr(0, at)) < 0)
            return false;
    }

    const RuleSelection& defaults = catalog.default_selection;
    // A loaded catalog's defaults set no component-wide placement, brightness or sihua option;
    // they name one per star and per stem instead.
    if (!defaults.placement_default.empty() || !defaults.brightness_default.empty() ||
        !defaults.sihua_default.empty())
        return false;
    for (const auto* map : {&defaults.placement, &defaults.brightness}) {
        // One entry per star, and every key a registry star.
        if (map->size() != registry.size()) return false;
        for (const auto& [key, option] : *map)
            if (!registry.find(key)) return false;
    }
    if (defaults.sihua.size() != kStemCount) return false;
    for (const auto& [stem, option] : defaults.sihua)
        if (stem_index(stem) < 0) return false;

    const CatalogWords& words = catalog.words;
    // Rejects a language code that appears earlier in the list.
    for (std::size_t i = 0; i < words.languages.size(); ++i)
        if (std::find(words.languages.begin(), words.languages.begin() + i, words.languages[i]) !=
            words.languages.begin() + i)
            return false;
    for (const auto& star : words.stars) {
        // A star has a display group exactly when it has a display choice, and no star name may be
        // empty.
        if (star.display_group.empty() != star.display_choice.empty()) return false;
        for (const auto& name : star.names)
            if (name.empty()) return false;
    }
    // The groups must equal those rebuilt from the stars themselves, order included.
    if (words.display_groups != detail::gather_display_groups(words.stars)) return false;
    for (std::size_t i = 0; i < words.options.size(); ++i) {
        const OptionWords& option = words.options[i];
        if (std::find(kComponents.begin(), kComponents.end(), option.component) ==
                kComponents.end() ||
            option.option.empty() || option.labels.size() != words.languages.size() ||
            option.descriptions.size() != words.languages.size() ||
            words.find_option(option.component, option.option) != &option)
            return false;
    }

    try {
        // An empty selection means the catalog's own defaults. Only a `RuleLoadError` counts as
        // "does not compile"; other exceptions propagate.
        compile_tables(catalog, RuleSelection{});
    } catch (const RuleLoadError&) {
        return false;
    }
    return true;
}

// Reads into `catalog`; false when the bytes do not hold a catalog the loader could have made.
bool read_body(Reader& r, ZiweiCatalogSnapshot& catalog) {
    // Each star takes at least 5 bytes: a 4-byte key length and a category byte.
    for (std::size_t n = r.count(5); n > 0 && r.ok(); --n) {
        std::string key = r.str();
        const StarCategory category = r.u8();
        // Keys are non-empty and distinct, categories known, and the registry never grows past
        // `kMaxStars`.
        if (!r.ok() || key.empty() || category > category::kOther ||
            catalog.registry.find(key) || catalog.registry.size() >= kMaxStars)
            return false;
        catalog.registry.add(std::move(key), category);
    }
    const std::size_t stars = catalog.registry.size();
    catalog.natal_star_count = r.u64();
    // Natal stars come first among the registry's stars, so their count cannot exceed the total.
    if (catalog.natal_star_count > stars) return false;

    RuleSelection& selection = catalog.default_selection;
    for (auto* s : {&selection.placement_default, &selection.brightness_default,
                    &selection.sihua_default, &selection.masters, &selection.longevity})
        *s = r.str();
    for (auto* map : {&selection.placement, &selection.brightness, &selection.sihua})
        *map = read_string_map(r);

    for (std::size_t n = r.count(17); n > 0 && r.ok(); --n) {
        std::string key = r.str();
        PlacementRecord p;
        p.star = r.u16();
        p.dims = r.u8();
        for (auto& input : p.inputs) input = r.u8();
        for (auto& stride : p.strides) stride = r.u16();
        p.count = r.u16();
        if (!r.ok() || !valid_star(p.star, stars, false) || p.dims > kMaxPlacementDims ||
            p.count > kMaxPlacementCells)
            return false;
        // Each used input must be a known input; each slot past `dims` must have zero input and
        // zero stride, as the loader leaves them.
        for (std::size_t d = 0; d < kMaxPlacementDims; ++d)
            if (d < p.dims ? p.inputs[d] >= input::kCount : p.inputs[d] != 0 || p.strides[d] != 0)
                return false;
        // On a short file `raw` fails and returns an empty view, the loop below does nothing, and
        // the check after it rejects the record.
        const std::string_view cells = r.raw(p.count);
        for (std::size_t k = 0; k < cells.size(); ++k) {
            p.positions[k] = static_cast<std::uint8_t>(cells[k]);
            // Each cell must name a branch index below `kBranchCount`.
            if (p.positions[k] >= kBranchCount) return false;
        }
        if (!r.ok() || !catalog.placements.emplace(std::move(key), p).second) return false;
    }
    for (std::size_t n = r.count(16); n > 0 && r.ok(); --n) {
        std::string key = r.str();
        BrightnessRow row;
        for (auto& level : row.levels) {
            level = static_cast<std::int8_t>(r.u8());
            // Brightness levels are only accepted from -1 through 6.
            if (level < -1 || level > 6) return false;
        }
        if (!r.ok() || !catalog.brightness.emplace(std::move(key), row).second) return false;
    }
    for (std::size_t n = r.count(12); n > 0 && r.ok(); --n) {
        std::string key = r.str();
        TransformRow row;
        for (auto& star : row.stars)
            if (star = r.u16(); !valid_star(star, stars, false)) return false;
        if (!r.ok() || !catalog.transforms.emplace(std::move(key), row).second) return false;
    }
    // 53 bytes at least per masters option: a 4-byte key length, the present byte, and 24 two-byte
    // star ids.
    for (std::size_t n = r.count(53); n > 0 && r.ok(); --n) {
        std::string key = r.str();
        MasterTables tables;
        // The loader makes a masters option only from twelve life and twelve body stars.
        if (tables.present = r.u8(); tables.present != 1) return false;
        for (auto* list : {&tables.life, &tables.body})
            for (auto& star : *list)
                if (star = r.u16(); !valid_star(star, stars, false)) return false;
        if (!r.ok() || !catalog.masters.emplace(std::move(key), tables).second) return false;
    }

    CatalogWords& words = catalog.words;
    words.languages = r.strings();
    words.suffixes = r.strings();
    // 20 bytes at least per star: a 4-byte name-list count and four 4-byte string lengths.
    words.stars.resize(r.count(20));
    for (auto& star : words.stars) {
        star.names = r.strings();
        for (auto* s : {&star.ring, &star.layer, &star.display_group, &star.display_choice})
            *s = r.str();
    }
    words.display_groups.resize(r.count(8));
    for (auto& group : words.display_groups) {
        group.name = r.str();
        group.choices = r.strings();
    }
    words.options.resize(r.count(16));
    for (auto& option : words.options) {
        option.component = r.str();
        option.option = r.str();
        option.labels = r.strings();
        option.descriptions = r.strings();
    }
    for (auto& text : words.component_defaults) text = r.str();
    // Readers of the words index them by star and by language.
    if (words.languages.empty() || words.suffixes.size() != words.languages.size() ||
        words.stars.size() != stars)
        return false;
    for (const auto& star : words.stars)
        if (star.names.size() != words.languages.size()) return false;
    // Any read past the end during the words leaves `r` failed, which rejects the whole body.
    return r.ok();
}

}  // namespace

std::uint64_t compiled_form_digest(std::string_view bytes) noexcept {
    // Starts from a fixed 64-bit value, then for each byte XORs the byte in and multiplies by a
    // fixed constant, with wraparound.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string compiled_form_path(std::string_view profile_path) {
    // The compiled form sits beside the profile, named by appending ".compiled".
    return std::string(profile_path) + ".compiled";
}

std::string encode_compiled_form(const ZiweiCatalogSnapshot& catalog,
                                 const std::string& profile_path) {
    // Re-opens the profile to learn which rule files it names; keys it lacks record no source.
    const toml::value profile = open_toml_file(profile_path);
    // The empty first entry stands for the profile itself, and decode insists on it.
    std::vector<std::string> sources = {""};
    for (const char* key : kSourceKeys)
        if (profile.contains(key)) sources.push_back(detail::find_string(profile, key));

    Writer w;
    w.raw(kMagic);
    w.u32(kCompiledFormVersion);
    w.count(sources.size());
    for (const auto& value : sources) {
        const std::string path = source_path(profile_path, value);
        const std::optional<std::vector<unsigned char>> bytes = read_bytes(path);
        // An unreadable source is an error here, unlike on decode, where it just means no compiled
        // form.
        if (!bytes) throw RuleLoadError("cannot read '" + path + "' for its compiled form");
        w.str(value);
        w.u64(bytes->size());
        w.u64(compiled_form_digest(text_of(*bytes)));
    }
    write_body(w, catalog);
    // The final digest covers every byte written before it: magic, version, sources and body.
    w.u64(compiled_form_digest(w.text()));
    return std::move(w.text());
}

std::unique_ptr<ZiweiCatalogSnapshot> decode_compiled_form(std::string_view bytes,
                                                           const std::string& profile_path) {
    // The trailing digest first: a damaged or cut file is never read further.
    if (bytes.size() < kMagic.size() + 8 + 8) return nullptr;
    const std::string_view content = bytes.substr(0, bytes.size() - 8);
    Reader trailer(bytes.substr(content.size()));
    // Compares the trailing eight bytes with a digest of everything before them.
    if (trailer.u64() != compiled_form_digest(content)) return nullptr;

    Reader r(content);
    if (r.raw(kMagic.size()) != kMagic || r.u32() != kCompiledFormVersion) return nullptr;
    // The profile itself comes first: a file that records no source would match any profile.
    const std::size_t sources = r.count(20);
    if (sources == 0) return nullptr;
    for (std::size_t i = 0; i < sources; ++i) {
        const std::string value = r.str();
        const std::uint64_t length = r.u64();
        const std::uint64_t digest = r.u64();
        // The first source must be the profile itself, recorded as an empty value.
        if (!r.ok() || (i == 0 && !value.empty())) return nullptr;
        const std::optional<std::vector<unsigned char>> source =
            read_bytes(source_path(profile_path, value));
        // Each source is read again from disk: a changed length or digest in the profile or any
        // rule file it names makes the compiled form stale.
        if (!source || source->size() != length || compiled_form_digest(text_of(*source)) != digest)
            return nullptr;
    }
    auto catalog = std::make_unique<ZiweiCatalogSnapshot>();
    // Trailing bytes after the body also reject the file, and the final `catalog_as_loaded` check
    // covers what single-field checks cannot.
    if (!r.ok() || !read_body(r, *catalog) || !r.at_end() || !catalog_as_loaded(*catalog))
        return nullptr;
    return catalog;
}

std::unique_ptr<ZiweiCatalogSnapshot> read_compiled_form(const std::string& profile_path) {
    const std::optional<std::vector<unsigned char>> bytes =
        read_bytes(compiled_form_path(profile_path));
    // A missing or unreadable compiled file yields nullptr, the same as a stale or damaged one.
    return bytes ? decode_compiled_form(text_of(*bytes), profile_path) : nullptr;
}

}  // namespace veskor::ziwei
