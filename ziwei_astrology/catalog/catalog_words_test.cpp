/*
 * Checks two things on small rule profiles and on the shipped standard profile: the per-language
 * words the loader gathers into `catalog->words`, and the choices `offered_choices` derives from a
 * loaded catalog. Each small case writes the mini profile into a fresh `RuleFolder` with its file
 * edits and loads it through `load`. Case tables pair a description with the edits and the
 * expected result, and `SCOPED_TRACE` names the failing case. `describe` flattens offered choices
 * into strings, so a whole list of choices compares with one `EXPECT_EQ`.
 */
#include "catalog/catalog_words.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "catalog/catalog_test_support.hpp"
#include "catalog/loader.hpp"
#include "catalog/option_choices.hpp"

namespace veskor::ziwei {
namespace {

using testing::Edit;
using testing::FileEdit;
using testing::RuleFolder;
using testing::write_mini_profile;

// Two languages whose first has an empty suffix, so its words come from the bare `name` field and
// English words from `name_en`.
const std::string kLanguages =
    "languages = [{code = \"zh-Hans\", suffix = \"\"}, {code = \"en\", suffix = \"_en\"}]\n";

// The mini profile's stars (a, b natal; f flow) with the given extra keys per star.
std::string stars_with(const std::string& a, const std::string& b, const std::string& f) {
    // Each extra string is pasted inside its star's inline table, so it must be empty or start
    // with ", ". Ids follow this order: natal a = 0, b = 1, then flow f = 2.
    return "format_version = 1\n"
           "natal_stars = [{key = \"a\", category = \"major\"" + a + "},\n"
           "  {key = \"b\", category = \"bad\"" + b + "}]\n"
           "flow_stars = [{key = \"f\", category = \"cycle\"" + f + "}]\n";
}

// Applies the edits to the mini profile in a new folder and loads the catalog from that profile.
std::shared_ptr<const ZiweiCatalogSnapshot> load(const std::vector<FileEdit>& edits) {
    RuleFolder folder;
    return load_catalog(write_mini_profile(folder, edits));
}

// The languages a profile gets when it has no usable `languages` key, so the star fields `name`,
// `name_hant` and `name_en` are read.
const std::vector<std::string> kOldLanguages = {"zh-Hans", "zh-Hant", "en"};

// One case of star naming: the edits, the language codes expected, and the names expected.
struct StarCase {
    const char* name;
    std::vector<FileEdit> edits;
    std::vector<std::string> languages;
    std::vector<std::vector<std::string>> names;  // by star, by language
};

// Fallback, traced: with zh-Hans and en, f has only `name = "流"`, so its English slot takes the
// first language's word. b has no `name`, so its first slot falls back to the key "b". Non-string
// or empty values count as absent. Language entries without a suffix, non-tables and a repeated
// code are dropped, leaving en and ko.
TEST(CatalogWords, StarNamesByLanguageWithFallback) {
    const std::vector<StarCase> cases = {
        {"no languages, no names: the keys", {}, kOldLanguages,
         {{"a", "a", "a"}, {"b", "b", "b"}, {"f", "f", "f"}}},
        {"no languages: the fields star lists held before",
         {{"stars.toml",
           stars_with(", name = \"甲\", name_en = \"A\"", ", name_hant = \"乙\"", ""),
           Edit::kReplace}},
         kOldLanguages,
         {{"甲", "甲", "A"}, {"b", "乙", "b"}, {"f", "f", "f"}}},
        {"each language its suffix; a missing one falls back to the first, then the key",
         {{"profile.toml", kLanguages},
          {"stars.toml",
           stars_with(", name = \"甲\", name_en = \"A\"", ", name_en = \"B\"", ", name = \"流\""),
           Edit::kReplace}},
         {"zh-Hans", "en"},
         {{"甲", "A"}, {"b", "B"}, {"流", "流"}}},
        {"words of the wrong kind are passed over",
         {{"profile.toml", kLanguages},
          {"stars.toml", stars_with(", name = 1, name_en = [\"A\"]", ", name = \"\"", ""),
           Edit::kReplace}},
         {"zh-Hans", "en"},
         {{"a", "a"}, {"b", "b"}, {"f", "f"}}},
        {"malformed and repeated languages are passed over",
         {{"profile.toml",
           "languages = [{code = \"en\", suffix = \"_en\"}, {code = \"x\"}, 3,\n"
           "  {code = \"en\", suffix = \"\"}, {code = \"ko\", suffix = \"_ko\"}]\n"},
          {"stars.toml", stars_with(", name_en = \"A\", name_ko = \"가\"", "", ""),
           Edit::kReplace}},
         {"en", "ko"},
         {{"A", "가"}, {"b", "b"}, {"f", "f"}}},
        {"a languages key that is no array", {{"profile.toml", "languages = \"en\"\n"}},
         kOldLanguages, {{"a", "a", "a"}, {"b", "b", "b"}, {"f", "f", "f"}}},
    };
    // Each case loads its own catalog, so no case sees another's edits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto catalog = load(c.edits);
        EXPECT_EQ(catalog->words.languages, c.languages);
        // ASSERT rather than EXPECT: a size mismatch would otherwise index past `stars` in the
        // loop below.
        ASSERT_EQ(catalog->words.stars.size(), c.names.size());
        for (std::size_t id = 0; id < c.names.size(); ++id)
            EXPECT_EQ(catalog->words.stars[id].names, c.names[id]) << "star " << id;
    }
}

// `cycle` becomes the star's ring and `layer` its layer; both are empty when absent. `display =
// "kong=split"` splits into group and choice. Groups gather choices in first-seen order: a gives
// split, b gives joined, and f's repeated split adds nothing, so the one group is kong with split,
// joined.
TEST(CatalogWords, RingsLayersAndDisplayGroups) {
    const auto catalog = load({{"stars.toml",
                                stars_with(", cycle = \"boshi\", display = \"kong=split\"",
                                           ", display = \"kong=joined\"",
                                           ", cycle = \"suiqian\", layer = \"yearly\", "
                                           "display = \"kong=split\""),
                                Edit::kReplace}});
    const auto& stars = catalog->words.stars;
    EXPECT_EQ(stars[0].ring, "boshi");
    EXPECT_EQ(stars[1].ring, "");
    EXPECT_EQ(stars[2].ring, "suiqian");
    EXPECT_EQ(stars[2].layer, "yearly");
    EXPECT_EQ(stars[0].layer, "");
    EXPECT_EQ(stars[1].display_group, "kong");
    EXPECT_EQ(stars[1].display_choice, "joined");
    ASSERT_EQ(catalog->words.display_groups.size(), 1u);
    EXPECT_EQ(catalog->words.display_groups[0].name, "kong");
    EXPECT_EQ(catalog->words.display_groups[0].choices,
              (std::vector<std::string>{"split", "joined"}));
}

// A group, an '=' and a choice are all needed: each of these five values leaves the star ungrouped
// and the catalog with no display groups.
TEST(CatalogWords, DisplayWithoutGroupOrChoiceIsNoGroup) {
    for (const char* display : {"kong", "=split", "kong=", "", "="}) {
        SCOPED_TRACE(display);
        const auto catalog = load({{"stars.toml",
                                    stars_with(std::string(", display = \"") + display + "\"",
                                               "", ""),
                                    Edit::kReplace}});
        EXPECT_EQ(catalog->words.stars[0].display_group, "");
        EXPECT_TRUE(catalog->words.display_groups.empty());
    }
}

// Ids 0 to 2 are a, b and f in file order. The category spelled "bad" in TOML reads back as
// "malefic". Numbers outside the known categories, such as 5 and 200, name "other".
TEST(CatalogWords, CategoryNames) {
    const auto catalog = load({{"stars.toml", stars_with("", "", ""), Edit::kReplace}});
    EXPECT_EQ(category_name(catalog->registry.get(0).category), "major");
    EXPECT_EQ(category_name(catalog->registry.get(1).category), "malefic");  // spelled "bad"
    EXPECT_EQ(category_name(catalog->registry.get(2).category), "cycle");
    EXPECT_EQ(category_name(5), "other");
    EXPECT_EQ(category_name(200), "other");
}

// Of the seven option entries only two survive. The repeated placement/option1 is passed over, so
// its first words stay. "stars" is not a component. A missing or empty option, and the bare 7, are
// dropped.
TEST(CatalogWords, OptionWordsAndComponentDefaults) {
    const auto catalog = load(
        {{"profile.toml",
          kLanguages +
              "options = [\n"
              "  {component = \"placement\", option = \"option1\", label = \"书\", "
              "label_en = \"Book\", description_en = \"As the book\"},\n"
              "  {component = \"sihua\", option = \"x\", description = \"庚\"},\n"
              "  {component = \"placement\", option = \"option1\", label = \"again\"},\n"
              "  {component = \"stars\", option = \"x\"}, {component = \"sihua\"},\n"
              "  {component = \"sihua\", option = \"\"}, 7]\n"
              "[defaults]\nsihua = \"option1\"\nbrightness = \"option1\"\n"}});
    const auto& words = catalog->words;
    ASSERT_EQ(words.options.size(), 2u);
    // book has no zh-Hans description, and a missing first-language description stays empty rather
    // than falling back.
    const OptionWords* book = words.find_option("placement", "option1");
    ASSERT_NE(book, nullptr);
    EXPECT_EQ(book->labels, (std::vector<std::string>{"书", "Book"}));
    EXPECT_EQ(book->descriptions, (std::vector<std::string>{"", "As the book"}));
    // x has no labels, so each label is the option name. Its one description is in the first
    // language and fills the English slot too.
    const OptionWords* x = words.find_option("sihua", "x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->labels, (std::vector<std::string>{"x", "x"}));
    EXPECT_EQ(x->descriptions, (std::vector<std::string>{"庚", "庚"}));
    // No `options` entry names masters/option1, so there are no words for it.
    EXPECT_EQ(words.find_option("masters", "option1"), nullptr);
    // Defaults given for sihua and brightness, and those not given, all read as option1 here.
    for (const auto& option : words.component_defaults) EXPECT_EQ(option, "option1");
}

// Every star gets a placement under option "p", so the profile's `placement = "p"` default names
// an option each star has. The masters file from the test support backs `masters = "option1"`.
TEST(CatalogWords, ComponentDefaultsFromTheProfile) {
    RuleFolder folder;
    folder.write("masters.toml", testing::kMiniMasters);
    const auto catalog = load_catalog(write_mini_profile(
        folder, {{"profile.toml", "master_rules = \"masters.toml\"\n[defaults]\nplacement = \"p\"\n"
                                  "masters = \"option1\"\n"},
                 {"placements.toml",
                  "[[placements]]\nstar = \"a\"\noption = \"p\"\ninputs = [\"birth.gender\"]\n"
                  "shape = [2]\npositions = [1, 1]\n"
                  "[[placements]]\nstar = \"b\"\noption = \"p\"\ninputs = [\"birth.gender\"]\n"
                  "shape = [2]\npositions = [1, 1]\n"
                  "[[placements]]\nstar = \"f\"\noption = \"p\"\ninputs = [\"birth.gender\"]\n"
                  "shape = [2]\npositions = [1, 1]\n"}}));
    // Slot 0 holds the placement default from `[defaults]`; the other four components keep
    // option1.
    EXPECT_EQ(catalog->words.component_defaults,
              (std::array<std::string, 5>{"p", "option1", "option1", "option1", "option1"}));
}

// ---------------------------------------------------------------------------------------
// Offered choices.

std::string placement(const std::string& star, const std::string& option,
                      const std::string& inputs = "[\"birth.gender\"]",
                      const std::string& shape = "[2]", const std::string& cells = "[3, 4]") {
    return "[[placements]]\nstar = \"" + star + "\"\noption = \"" + option + "\"\ninputs = " +
           inputs + "\nshape = " + shape + "\npositions = " + cells + "\n";
}

std::string brightness(const std::string& star, const std::string& option) {
    return "[[brightness]]\nstar = \"" + star + "\"\noption = \"" + option +
           "\"\nvalues = [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]\n";
}

std::string sihua(const std::string& stem, const std::string& option) {
    return "[[sihua]]\nstem = \"" + stem + "\"\noption = \"" + option +
           "\"\nlu = \"b\"\nquan = \"b\"\nke = \"b\"\nji = \"a\"\n";
}

// "component[.key]=default:option,option" for each choice, as a list to compare.
std::vector<std::string> describe(const std::vector<OptionChoice>& choices) {
    // One line per choice, in the order `offered_choices` returns them.
    std::vector<std::string> out;
    for (const auto& choice : choices) {
        std::string text(choice.component);
        if (!choice.key.empty()) text += "." + choice.key;
        text += "=" + choice.default_option + ":";
        for (std::size_t i = 0; i < choice.options.size(); ++i) {
            // Options are comma-separated after the default, in the choice's own order.
            text += (i ? "," : "") + choice.options[i].name;
            // What an option of the whole component changes, where it is not every key.
            if (choice.key.empty() && !choice.options[i].changes.empty()) {
                text += "(";
                for (const auto& key : choice.options[i].changes) text += key + " ";
                // `changes` is non-empty here, so `back()` is the trailing space, which becomes
                // the closing parenthesis.
                text.back() = ')';
            }
        }
        out.push_back(text);
    }
    return out;
}

struct ChoiceCase {
    const char* name;
    std::vector<FileEdit> edits;
    std::vector<std::string> expected;
};

// A per-star choice appears for each star with more than one option that compiles. A
// whole-component choice appears only when an option covers every star, and it lists in
// parentheses the keys it would change. `all_stars_p` gives f a flow input (`lunar.year_stem`, ten
// cells) because, as the fourth case shows, a flow star's placement on a natal input never
// compiles.
TEST(OfferedChoices, OnlyWhatCompiles) {
    const std::string all_stars_p =
        placement("a", "p") + placement("b", "p") + placement("f", "p", "[\"lunar.year_stem\"]",
                                                              "[10]", "[0, 0, 0, 0, 0, 0, 0, 0, 0, 0]");
    // In the defaults case, b's override keeps it on option1, so the whole component defaults to
    // p, and option1 there changes only a and f. In the ordering case, m is listed under sihua,
    // not placement, so only y comes first; m and z follow by name.
    const std::vector<ChoiceCase> cases = {
        {"one option each: nothing to choose", {}, {}},
        {"one star's option: that star alone",
         {{"placements.toml", placement("a", "x")}},
         {"placement.a=option1:option1,x"}},
        {"an option of every star: the whole component too",
         {{"placements.toml", all_stars_p}},
         {"placement=option1:option1,p(a b f)", "placement.a=option1:option1,p",
          "placement.b=option1:option1,p", "placement.f=option1:option1,p"}},
        {"a flow star's option on a natal input never compiles",
         {{"placements.toml", placement("f", "life", "[\"anchor.life\"]", "[12]",
                                        "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]")}},
         {}},
        {"the profile's default per star and for the whole component",
         {{"placements.toml", all_stars_p},
          {"profile.toml", "[defaults]\nplacement = \"p\"\n[placement]\nb = \"option1\"\n"}},
         {"placement=p:p,option1(a f)", "placement.a=p:p,option1", "placement.b=option1:option1,p",
          "placement.f=p:p,option1"}},
        {"options in the order the profile's words list them, then by name",
         {{"placements.toml", placement("a", "z") + placement("a", "y") + placement("a", "m")},
          {"profile.toml", "options = [{component = \"placement\", option = \"y\"},\n"
                           "  {component = \"sihua\", option = \"m\"}]\n"}},
         {"placement.a=option1:option1,y,m,z"}},
        {"brightness of every star and one stem's transforms",
         {{"brightness.toml", brightness("a", "z") + brightness("b", "z") + brightness("f", "z")},
          {"sihua.toml", sihua("geng", "g")}},
         {"brightness=option1:option1,z(a b f)", "brightness.a=option1:option1,z",
          "brightness.b=option1:option1,z", "brightness.f=option1:option1,z",
          "sihua.geng=option1:option1,g"}},
        {"an option the same as the default changes nothing",
         {{"placements.toml", placement("a", "same", "[\"birth.gender\"]", "[2]", "[0, 1]")},
          {"brightness.toml", brightness("a", "z") + brightness("b", "z") +
                                  "[[brightness]]\nstar = \"f\"\noption = \"z\"\n"
                                  "values = [6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6]\n"}},
         {"brightness=option1:option1,z(a b)", "brightness.a=option1:option1,z",
          "brightness.b=option1:option1,z"}},
        {"a transform onto a flow star never compiles",
         {{"sihua.toml", "[[sihua]]\nstem = \"jia\"\noption = \"g\"\nlu = \"f\"\nquan = \"b\"\n"
                         "ke = \"b\"\nji = \"a\"\n"}},
         {}},
    };
    // Each case builds a fresh catalog and compares the flattened choices in order.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(offered_choices(*load(c.edits))), c.expected);
    }
}

// Builds a profile whose only stars are the life stages, each with option1 and a "late" placement
// at cells [5, 6]. Masters has three options, and "same" repeats option1's body stars, so it is
// not offered. Every stem transforms onto muyu, so sihua compiles against these stars.
TEST(OfferedChoices, MastersAndLongevity) {
    RuleFolder folder;
    std::string stages = "format_version = 1\nflow_stars = []\nnatal_stars = [\n";
    std::string placements = "format_version = 1\n";
    std::string lit = "format_version = 1\n";
    for (const auto key : kLifeStageKeys) {
        const std::string k(key);
        stages += "  {key = \"" + k + "\", category = \"cycle\"},\n";
        // Every stage has "late", so longevity is offered as one choice over all twelve stages.
        placements += placement(k, "option1") + placement(k, "late", "[\"birth.gender\"]",
                                                          "[2]", "[5, 6]");
        lit += brightness(k, "option1");
    }
    stages += "]\n";
    const auto masters = [](const std::string& option, const std::string& body) {
        std::string text = "[[masters]]\noption = \"" + option + "\"\nlife = [";
        // Twelve life entries, all muyu; the body list below repeats the given branch twelve
        // times.
        for (int i = 0; i < 12; ++i) text += (i ? ", " : "") + std::string("\"muyu\"");
        text += "]\nbody = [";
        for (int i = 0; i < 12; ++i) text += (i ? ", \"" : "\"") + body + "\"";
        return text + "]\n";
    };
    folder.write("masters.toml", "format_version = 1\n" + masters("option1", "si") +
                                     masters("other", "mu") + masters("same", "si"));
    std::string transforms = "format_version = 1\n";
    for (const auto stem : kStemNames)
        transforms += "[[sihua]]\nstem = \"" + std::string(stem) +
                      "\"\nlu = \"muyu\"\nquan = \"muyu\"\nke = \"muyu\"\nji = \"muyu\"\n";
    const auto catalog = load_catalog(write_mini_profile(
        folder, {{"profile.toml", "master_rules = \"masters.toml\"\n"},
                 {"stars.toml", stages, Edit::kReplace},
                 {"placements.toml", placements, Edit::kReplace},
                 {"brightness.toml", lit, Edit::kReplace},
                 {"sihua.toml", transforms, Edit::kReplace}}));
    // Ends in ')' to close the "(" written into the expected longevity string.
    std::string stage_keys;
    for (const auto key : kLifeStageKeys) stage_keys += std::string(key) + " ";
    stage_keys.back() = ')';
    EXPECT_EQ(describe(offered_choices(*catalog)),
              (std::vector<std::string>{"longevity=option1:option1,late(" + stage_keys,
                                        "masters=option1:option1,other"}));
}

// The standard profile's words, as its rule files' documentation describes them.
TEST(CatalogWords, StandardProfile) {
    // Loads the shipped standard profile from the source tree.
    const auto catalog =
        load_catalog(std::string(ZIWEI_SOURCE_DIR) + "/profiles/standard/profile.toml");
    const auto& words = catalog->words;
    EXPECT_EQ(words.languages,
              (std::vector<std::string>{"zh-Hans", "zh-Hant", "en", "vi", "ko", "ja"}));
    ASSERT_EQ(words.stars.size(), catalog->registry.size());
    // Dereferences `find` directly: every key looked up here must be in the registry.
    const auto star = [&](std::string_view key) -> const StarWords& {
        return words.stars[*catalog->registry.find(key)];
    };
    EXPECT_EQ(star("taiyang").names, (std::vector<std::string>{"太阳", "太陽", "Tai Yang",
                                                                "Thái Dương", "태양", "太陽"}));
    EXPECT_EQ(star("boshi_xiaohao").ring, "boshi");
    EXPECT_EQ(star("liu_nianjie").layer, "yearly");
    ASSERT_EQ(words.display_groups.size(), 1u);
    EXPECT_EQ(words.display_groups[0].name, "jiekong");
    EXPECT_EQ(words.display_groups[0].choices, (std::vector<std::string>{"combined", "split"}));
    // Every option a person can choose has its words in every language (the first
    // language's where a language has none of its own).
    for (const auto& choice : offered_choices(*catalog))
        for (const auto& option : choice.options) {
            const OptionWords* o = words.find_option(choice.component, option.name);
            ASSERT_NE(o, nullptr) << choice.component << " " << option.name;
            // Labels and descriptions are checked at every language index, so a word missing even
            // after fallback fails the test.
            for (std::size_t i = 0; i < words.languages.size(); ++i) {
                EXPECT_FALSE(o->labels[i].empty());
                EXPECT_FALSE(o->descriptions[i].empty()) << choice.component << " " << option.name;
            }
        }
}

// The full list of choices the standard profile offers, in order.
TEST(OfferedChoices, StandardProfile) {
    const auto catalog =
        load_catalog(std::string(ZIWEI_SOURCE_DIR) + "/profiles/standard/profile.toml");
    // The changed keys `describe` prints for the longevity option, one per life stage.
    const std::string stages =
        "(changsheng muyu guandai linguan diwang shuai bing si mu jue tai yang)";
    EXPECT_EQ(describe(offered_choices(*catalog)),
              (std::vector<std::string>{
                  "placement.tiankui=option1:option1,geng_with_xin",
                  "placement.tianyue=option1:option1,geng_with_xin",
                  "placement.tianma=option1:option1,by_month",
                  "placement.huoxing=option1:option1,gender_direction",
                  "placement.lingxing=option1:option1,gender_direction",
                  "placement.tianshang=option1:option1,by_gender",
                  "placement.tianshi=option1:option1,by_gender",
                  "placement.liu_tiankui=option1:option1,geng_with_xin",
                  "placement.liu_tianyue=option1:option1,geng_with_xin",
                  // Earth's changsheng starts at yin instead of shen: every stage moves.
                  "longevity=option1:option1,earth_with_fire" + stages,
                  // The cells where the Zhongzhou school's levels differ.
                  "brightness=option1:option1,zhongzhou(ziwei taiyang tianfu tianliang qisha)",
                  "brightness.ziwei=option1:option1,zhongzhou",
                  "brightness.taiyang=option1:option1,zhongzhou",
                  "brightness.tianfu=option1:option1,zhongzhou",
                  "brightness.tianliang=option1:option1,zhongzhou",
                  "brightness.qisha=option1:option1,zhongzhou",
                  "sihua=option1:option1,geng_tongyin(geng),ren_tianfu(ren)",
                  "sihua.geng=option1:option1,geng_tongyin",
                  "sihua.ren=option1:option1,ren_tianfu",
              }));
}

}  // namespace
}  // namespace veskor::ziwei
