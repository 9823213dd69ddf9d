#include "catalog/compiled_form.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "catalog/catalog_test_support.hpp"
#include "catalog/loader.hpp"
#include "catalog/rule_error.hpp"
#include "catalog/toml_file.hpp"

namespace veskor::ziwei {
namespace {

using detail::LoadRoute;
using testing::Edit;
using testing::FileEdit;
using testing::RuleFolder;
using testing::write_mini_profile;

std::string twelve(const std::string& value) {
    std::string text = "[";
    for (int i = 0; i < 12; ++i) text += (i ? ", " : "") + value;
    return text + "]";
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::shared_ptr<const ZiweiCatalogSnapshot> load_toml(const std::string& profile) {
    return detail::load_catalog_from(profile, &open_toml_file);
}

// Writes the compiled form beside the profile, as the build does; returns its bytes.
std::string compile_beside(const std::string& profile) {
    const std::string bytes = encode_compiled_form(*load_toml(profile), profile);
    write_file(compiled_form_path(profile), bytes);
    return bytes;
}

// Every field of a snapshot but its generation.
void expect_same_catalog(const ZiweiCatalogSnapshot& actual, const ZiweiCatalogSnapshot& expected) {
    EXPECT_EQ(actual.profile_path, expected.profile_path);
    EXPECT_TRUE(actual.registry == expected.registry);
    EXPECT_EQ(actual.registry.fingerprint(), expected.registry.fingerprint());
    for (std::size_t id = 0; id < expected.registry.size(); ++id)
        EXPECT_EQ(actual.registry.find(expected.registry.get(id).key), id);
    EXPECT_EQ(actual.natal_star_count, expected.natal_star_count);
    EXPECT_TRUE(actual.default_selection == expected.default_selection);
    EXPECT_TRUE(actual.placements == expected.placements);
    EXPECT_TRUE(actual.brightness == expected.brightness);
    EXPECT_TRUE(actual.transforms == expected.transforms);
    EXPECT_TRUE(actual.masters == expected.masters);
    EXPECT_TRUE(actual.words == expected.words);
}

// Copies a profile folder's rule files into `folder`; returns the copy's profile path.
std::string copy_profile(const RuleFolder& folder, const std::string& source_folder) {
    for (const auto& entry : std::filesystem::directory_iterator(source_folder))
        if (entry.path().extension() == ".toml")
            folder.write(entry.path().filename().string(), read_file(entry.path().string()));
    return folder.path("profile.toml");
}

// A mini profile with every kind of record and word: options, masters, display groups,
// languages and the words of options.
const std::vector<FileEdit>& rich_mini_edits() {
    static const std::vector<FileEdit> edits = {
        {"profile.toml",
         "master_rules = \"masters.toml\"\n"
         "languages = [{code = \"zh-Hans\", suffix = \"\"}, {code = \"en\", suffix = \"_en\"}]\n"
         "options = [{component = \"placement\", option = \"p2\", label = \"\xe4\xba\x8c\", "
         "label_en = \"two\", description_en = \"the second\"}]\n"
         "[defaults]\nmasters = \"m2\"\nlongevity = \"old\"\n"
         "[placement]\nb = \"p2\"\n[brightness]\nb = \"dim\"\n[sihua]\nyi = \"o2\"\n"},
        {"stars.toml",
         "[[flow_stars]]\nkey = \"g\"\ncategory = \"cycle\"\nname = \"\xe6\xb5\x81\"\n"
         "name_en = \"Flow\"\ncycle = \"ring\"\nlayer = \"year\"\ndisplay = \"grp=one\"\n"
         "[[flow_stars]]\nkey = \"h\"\ncategory = \"bad\"\ndisplay = \"grp=two\"\n"},
        {"placements.toml",
         "[[placements]]\nstar = \"b\"\noption = \"p2\"\n"
         "inputs = [\"birth.gender\", \"anchor.bureau\", \"solar.hour_stem\"]\n"
         "shape = [2, 5, 10]\npositions = [" +
             [] {
                 std::string cells;
                 for (int k = 0; k < 100; ++k) cells += (k ? "," : "") + std::to_string(k % 12);
                 return cells;
             }() +
             "]\n"
             "[[placements]]\nstar = \"g\"\ninputs = [\"solar.year_branch\"]\nshape = [12]\n"
             "positions = " +
             twelve("11") +
             "\n"
             "[[placements]]\nstar = \"h\"\ninputs = [\"birth.gender\"]\nshape = [2]\n"
             "positions = [3, 4]\n"},
        {"brightness.toml",
         "[[brightness]]\nstar = \"b\"\noption = \"dim\"\nvalues = " + twelve("-1") + "\n" +
             "[[brightness]]\nstar = \"g\"\nvalues = " + twelve("6") + "\n" +
             "[[brightness]]\nstar = \"h\"\nvalues = " + twelve("0") + "\n"},
        {"sihua.toml",
         "[[sihua]]\nstem = \"yi\"\noption = \"o2\"\nlu = \"a\"\nquan = \"a\"\nke = \"b\"\n"
         "ji = \"b\"\n"},
        {"masters.toml", std::string(testing::kMiniMasters) + "[[masters]]\noption = \"m2\"\n" +
                             "life = " + twelve("\"b\"") + "\nbody = " + twelve("\"a\"") + "\n"},
    };
    return edits;
}

TEST(CompiledForm, LoadsTheSameCatalogAsTheToml) {
    const struct {
        const char* name;
        std::string shipped;  // a shipped profile's folder, or "" for the mini profile
        std::vector<FileEdit> edits;
    } cases[] = {
        {"standard", ZIWEI_SOURCE_DIR "/profiles/standard", {}},
        {"zhongzhou", ZIWEI_SOURCE_DIR "/profiles/zhongzhou", {}},
        {"mini", "", {}},
        {"mini with every kind of record", "", rich_mini_edits()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuleFolder folder;
        const std::string profile =
            c.shipped.empty() ? write_mini_profile(folder, c.edits) : copy_profile(folder, c.shipped);
        const auto from_toml = load_toml(profile);
        const std::string bytes = compile_beside(profile);
        EXPECT_EQ(encode_compiled_form(*from_toml, profile), bytes) << "not deterministic";

        LoadRoute route = LoadRoute::kToml;
        const auto compiled = detail::load_catalog_traced(profile, &route);
        EXPECT_EQ(route, LoadRoute::kCompiledForm);
        expect_same_catalog(*compiled, *from_toml);
        EXPECT_GT(compiled->generation, from_toml->generation);
    }
}

TEST(CompiledForm, ShippedProfilesOfTheBuildUseIt) {
    for (const char* name : {"standard", "zhongzhou"}) {
        SCOPED_TRACE(name);
        const std::string profile =
            std::string(ZIWEI_BUILD_PYTHON_DIR "/ziwei/profiles/") + name + "/profile.toml";
        LoadRoute route = LoadRoute::kToml;
        const auto compiled = detail::load_catalog_traced(profile, &route);
        EXPECT_EQ(route, LoadRoute::kCompiledForm);
        expect_same_catalog(*compiled, *load_toml(profile));
    }
}

TEST(CompiledForm, GenerationsCountCompiledLoadsToo) {
    RuleFolder folder;
    const std::string profile = write_mini_profile(folder);
    compile_beside(profile);
    const auto first = load_catalog(profile);
    const auto second = load_catalog(profile);
    EXPECT_EQ(second->generation, first->generation + 1);
}

// Damage of any kind: the decoder refuses the bytes, and the load falls back to the TOML.
TEST(CompiledForm, DamagedFilesAreNeverUsed) {
    RuleFolder folder;
    const std::string profile = write_mini_profile(folder, rich_mini_edits());
    const std::string good = compile_beside(profile);
    ASSERT_NE(decode_compiled_form(good, profile), nullptr);

    for (std::size_t length = 0; length < good.size(); ++length)
        EXPECT_EQ(decode_compiled_form(good.substr(0, length), profile), nullptr)
            << "cut to " << length;
    EXPECT_EQ(decode_compiled_form(good + '\0', profile), nullptr) << "one byte more";
    for (std::size_t at = 0; at < good.size(); ++at)
        for (const unsigned char flip : {0x01, 0x80, 0xFF}) {
            std::string damaged = good;
            damaged[at] = static_cast<char>(damaged[at] ^ flip);
            EXPECT_EQ(decode_compiled_form(damaged, profile), nullptr)
                << "byte " << at << " ^ " << int{flip};
        }

    const auto from_toml = load_toml(profile);
    for (const std::string& damaged : {good.substr(0, good.size() / 2), std::string(),
                                       std::string(good.size(), '\xFF')}) {
        write_file(compiled_form_path(profile), damaged);
        LoadRoute route = LoadRoute::kCompiledForm;
        const auto loaded = detail::load_catalog_traced(profile, &route);
        EXPECT_EQ(route, LoadRoute::kToml);
        expect_same_catalog(*loaded, *from_toml);
    }
}

// A damaged file whose digest was made again (as a hostile one could be): the reader stays
// within the bytes, whatever they claim. Run under the sanitizers, it proves no crash.
TEST(CompiledForm, ResealedDamageStaysWithinTheBytes) {
    RuleFolder folder;
    const std::string profile = write_mini_profile(folder, rich_mini_edits());
    const std::string good = compile_beside(profile);
    const auto reseal = [](std::string bytes) {
        bytes.resize(bytes.size() - 8);
        const std::uint64_t digest = compiled_form_digest(bytes);
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(digest >> (8 * i)));
        return bytes;
    };
    ASSERT_NE(decode_compiled_form(reseal(good), profile), nullptr);
    for (std::size_t at = 0; at + 8 < good.size(); ++at)
        for (const unsigned char flip : {0x01, 0x80, 0xFF}) {
            std::string damaged = good;
            damaged[at] = static_cast<char>(damaged[at] ^ flip);
            decode_compiled_form(reseal(damaged), profile);  // a result, or nullptr
        }
    for (std::size_t length = 8; length < good.size(); ++length)
        EXPECT_EQ(decode_compiled_form(reseal(good.substr(0, length)), profile), nullptr)
            << "cut to " << length;
    // Another layout version is never read.
    std::string other_version = good;
    other_version[4] = static_cast<char>(kCompiledFormVersion + 1);
    EXPECT_EQ(decode_compiled_form(reseal(other_version), profile), nullptr);
}

// A compiled form whose sources changed, or that was made for another profile, is passed
// over: the load is that of the TOML, its catalog and its errors.
TEST(CompiledForm, StaleOrForeignFilesAreNeverUsed) {
    const struct {
        const char* name;
        std::vector<FileEdit> edits;  // applied after compiling
        const char* error;            // the TOML load's what(), "{dir}" the folder; "" loads
    } cases[] = {
        {"a rule file changed, same length",
         {{"brightness.toml",
           "format_version = 1\n"
           "[[brightness]]\nstar = \"a\"\nvalues = [1, 1, 2, 3, 4, 5, 6, -1, 0, 1, 2, 3]\n"
           "[[brightness]]\nstar = \"b\"\nvalues = [-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, "
           "-1, -1]\n"
           "[[brightness]]\nstar = \"f\"\nvalues = [6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6]\n",
           Edit::kReplace}},
         ""},
        {"a comment added to the profile", {{"profile.toml", "# note\n"}}, ""},
        {"a master rules file named since", {{"profile.toml", "master_rules = \"masters.toml\"\n"},
                                             {"masters.toml", std::string(testing::kMiniMasters),
                                              Edit::kReplace}}, ""},
        {"a rule file removed",
         {{"sihua.toml", "", Edit::kRemove}},
         "TOML file not found '{dir}/sihua.toml'"},
        {"a rule file made faulty",
         {{"stars.toml", "[[natal_stars]]\nkey = \"c\"\ncategory = \"huge\"\n"}},
         "{dir}/stars.toml: natal_stars[2].category: unknown category 'huge'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuleFolder folder;
        const std::string profile = write_mini_profile(folder);
        compile_beside(profile);
        write_mini_profile(folder, c.edits);
        for (const auto& edit : c.edits)
            if (edit.kind == Edit::kRemove) std::filesystem::remove(folder.path(edit.name));
        if (std::string(c.error).empty()) {
            LoadRoute route = LoadRoute::kCompiledForm;
            const auto loaded = detail::load_catalog_traced(profile, &route);
            EXPECT_EQ(route, LoadRoute::kToml);
            expect_same_catalog(*loaded, *load_toml(profile));
            continue;
        }
        try {
            load_catalog(profile);
            ADD_FAILURE() << "loaded";
        } catch (const RuleLoadError& e) {
            EXPECT_EQ(e.what(), folder.expand(c.error));
        }
    }

    // Another profile's compiled form, beside this one.
    RuleFolder mine;
    RuleFolder theirs;
    const std::string my_profile = write_mini_profile(mine);
    const std::string their_profile = write_mini_profile(theirs, rich_mini_edits());
    write_file(compiled_form_path(my_profile), compile_beside(their_profile));
    LoadRoute route = LoadRoute::kCompiledForm;
    detail::load_catalog_traced(my_profile, &route);
    EXPECT_EQ(route, LoadRoute::kToml);
}

// The bytes with the digest of them all appended, as the encoder ends a file.
std::string sealed(std::string content) {
    const std::uint64_t digest = compiled_form_digest(content);
    for (int i = 0; i < 8; ++i) content.push_back(static_cast<char>(digest >> (8 * i)));
    return content;
}

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return v;
}

// A catalog the loader could never make, written as a whole file with the profile's true
// sources (as a faulty or hostile writer could): the decoder refuses it, since every reader of
// a catalog relies on what the loader proves (the words, for one, are read unchecked).
TEST(CompiledForm, RefusesCatalogsTheLoaderNeverMakes) {
    RuleFolder folder;
    const std::string profile = write_mini_profile(folder, rich_mini_edits());
    const auto loaded = load_toml(profile);
    // Ids: natal a 0, b 1; flow f 2, g 3 (display grp=one), h 4 (display grp=two).
    const auto placement = [](ZiweiCatalogSnapshot& c, const char* star, const char* option)
        -> PlacementRecord& { return c.placements.at(variant_key(star, option)); };
    const struct {
        const char* name;
        std::function<void(ZiweiCatalogSnapshot&)> change;
    } cases[] = {
        {"a placement with no inputs",
         [&](auto& c) { placement(c, "a", "option1") = PlacementRecord{.star = 0}; }},
        {"a placement's strides not row-major",
         [&](auto& c) {
             auto& strides = placement(c, "b", "p2").strides;
             std::swap(strides[0], strides[2]);
         }},
        {"a placement short of its cells",
         [&](auto& c) {
             placement(c, "b", "option1").count = 11;
             placement(c, "b", "option1").positions[11] = 0;
         }},
        {"a placement filed under another star",
         [&](auto& c) { placement(c, "a", "option1").star = 1; }},
        {"a brightness row of no star",
         [](auto& c) { c.brightness.emplace(variant_key("zz", "option1"), BrightnessRow{}); }},
        {"a transform row of no stem",
         [](auto& c) {
             const TransformRow row = c.transforms.at(variant_key("jia", "option1"));
             c.transforms.emplace(variant_key("zi", "option1"), row);
         }},
        {"a transform naming no star",
         [](auto& c) { c.transforms.at(variant_key("yi", "o2")).stars[3] = kNoStar; }},
        {"a flow star transformed by default",
         [](auto& c) { c.transforms.at(variant_key("jia", "option1")).stars[0] = 2; }},
        {"masters marked absent", [](auto& c) { c.masters.at("m2").present = 0; }},
        {"a master left empty", [](auto& c) { c.masters.at("m2").life[5] = kNoStar; }},
        {"no default for a star", [](auto& c) { c.default_selection.brightness.erase("h"); }},
        {"a default for a star not in the registry",
         [](auto& c) {
             c.default_selection.placement.erase("h");
             c.default_selection.placement["zz"] = "option1";
         }},
        {"a default for a whole component",
         [](auto& c) { c.default_selection.placement_default = "p2"; }},
        {"defaults that do not compile", [](auto& c) { c.default_selection.sihua["yi"] = "o3"; }},
        {"a display group without choices",
         [](auto& c) { c.words.display_groups[0].choices.clear(); }},
        {"a display group no star names",
         [](auto& c) { c.words.display_groups.push_back(DisplayGroup{"other", {"x"}}); }},
        {"a star in a group without a choice",
         [](auto& c) { c.words.stars[4].display_choice.clear(); }},
        {"a star name left empty", [](auto& c) { c.words.stars[0].names[1].clear(); }},
        {"option words short of a language",
         [](auto& c) { c.words.options[0].labels.pop_back(); }},
        {"option descriptions short of a language",
         [](auto& c) { c.words.options[0].descriptions.pop_back(); }},
        {"option words of no component", [](auto& c) { c.words.options[0].component = "colour"; }},
        {"option words twice", [](auto& c) { c.words.options.push_back(c.words.options[0]); }},
        {"a language twice", [](auto& c) { c.words.languages[1] = c.words.languages[0]; }},
    };
    ASSERT_NE(decode_compiled_form(encode_compiled_form(*loaded, profile), profile), nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZiweiCatalogSnapshot changed = *loaded;
        c.change(changed);
        EXPECT_EQ(decode_compiled_form(encode_compiled_form(changed, profile), profile), nullptr);
    }
}

// The sources a file records begin with the profile itself; a file that records none would
// match every profile.
TEST(CompiledForm, RecordsTheProfileFirst) {
    RuleFolder folder;
    const std::string profile = write_mini_profile(folder, rich_mini_edits());
    const std::string good = compile_beside(profile);
    const std::string content = good.substr(0, good.size() - 8);
    // "ZWCF", version, source count, then each source: path, length and digest.
    std::vector<std::string> sources;
    std::size_t at = 12;
    for (std::uint32_t n = u32_at(content, 8); n > 0; --n) {
        const std::size_t record = 4 + u32_at(content, at) + 16;
        sources.push_back(content.substr(at, record));
        at += record;
    }
    ASSERT_GE(sources.size(), 2u);
    const std::string head = content.substr(0, 8);
    const std::string body = content.substr(at);
    const auto count = [](std::uint32_t n) {
        std::string bytes;
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(n >> (8 * i)));
        return bytes;
    };
    std::string all;
    for (const auto& source : sources) all += source;
    std::string swapped = sources[1] + sources[0];
    for (std::size_t i = 2; i < sources.size(); ++i) swapped += sources[i];
    std::string without_profile;
    for (std::size_t i = 1; i < sources.size(); ++i) without_profile += sources[i];

    const struct {
        const char* name;
        std::string bytes;
        bool decodes;
    } cases[] = {
        {"as written", sealed(head + count(sources.size()) + all + body), true},
        {"no source", sealed(head + count(0) + body), false},
        {"the profile second", sealed(head + count(sources.size()) + swapped + body), false},
        {"the profile left out",
         sealed(head + count(sources.size() - 1) + without_profile + body), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_compiled_form(c.bytes, profile) != nullptr, c.decodes);
    }
}

}  // namespace
}  // namespace veskor::ziwei
