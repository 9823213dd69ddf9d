/*
 * Tests for the loader run load_catalog over small rule folders built by write_mini_profile, each
 * case applying file edits to the mini profile. An edit without a kind adds text after the mini
 * file's entries, so an added entry is reported as natal_stars[2], placements[3], brightness[3] or
 * sihua[10]. fault_cases pins the exact message for each faulty folder, with {dir} standing for
 * the folder, and where two faults are present it fixes which check runs first. The other tests
 * cover parser messages, bad paths, default selections built from option tables, a profile
 * doubling as its own rule file, the StarId range, and path resolution.
 */
#include "catalog/loader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalog/catalog_test_support.hpp"
#include "catalog/rule_error.hpp"

namespace veskor::ziwei {
namespace {

using testing::Edit;
using testing::FileEdit;
using testing::RuleFolder;
using testing::write_mini_profile;

// One more placement entry for star a under option "x", with the given inputs, shape and
// positions (TOML array texts).
std::string placement(const std::string& inputs, const std::string& shape,
                      const std::string& positions) {
    // The inputs, shape and positions texts are pasted verbatim, so callers can pass malformed
    // arrays such as "[]" or a string among positions. Added to the mini file, the entry is
    // reported as placements[3].
    return "[[placements]]\nstar = \"a\"\noption = \"x\"\ninputs = " + inputs +
           "\nshape = " + shape + "\npositions = " + positions + "\n";
}

// Builds a TOML array of value repeated twelve times; twelve("1") gives "[1, 1, ..., 1]". value is
// pasted raw, so a string must bring its own quotes, as in twelve("\"a\"").
std::string twelve(const std::string& value) {
    std::string text = "[";
    for (int i = 0; i < 12; ++i) text += (i ? ", " : "") + value;
    return text + "]";
}

// Makes the loader open masters.toml beside the profile. Cases that add this line without writing
// masters.toml expect a not-found error for that file.
const std::string kMasterRules = "master_rules = \"masters.toml\"\n";

// The twelve life-stage stars, registered as natal stars.
std::string life_stage_stars() {
    // Adds each of the twelve life-stage keys as a natal "cycle" star. The cases on eleven life
    // stages and on the longevity default need these stars registered.
    std::string text;
    for (const auto key : kLifeStageKeys)
        text += "[[natal_stars]]\nkey = \"" + std::string(key) + "\"\ncategory = \"cycle\"\n";
    return text;
}

// One faulty folder: the edits made to the mini profile, the exact message expected, and whether
// the error must be the RuleFileNotFoundError subtype.
struct FaultCase {
    const char* name;
    std::vector<FileEdit> edits;
    const char* expected;  // exact what(), "{dir}" standing for the folder
    bool not_found = false;
};

const std::vector<FaultCase>& fault_cases() {
    // The messages show the wrapping rule. Version and content faults name the rule file
    // ("{dir}/stars.toml: ..."), while parser faults such as deep nesting, an unending string or a
    // folder as a file carry the profile path first. The reason is that load_catalog_from prefixes
    // only non-RuleLoadError exceptions.
    static const std::vector<FaultCase> cases = {
        // Files and format versions.
        {"missing rule file",
         {{"stars.toml", "", Edit::kRemove}},
         "TOML file not found '{dir}/stars.toml'",
         true},
        {"all four files open before any version check",
         {{"stars.toml", "format_version = 2\n", Edit::kReplace},
          {"sihua.toml", "", Edit::kRemove}},
         "TOML file not found '{dir}/sihua.toml'",
         true},
        {"star file version 2",
         {{"stars.toml", "format_version = 2\nnatal_stars = []\nflow_stars = []\n",
           Edit::kReplace}},
         "{dir}/stars.toml: format_version: expected format_version 1, actual 2"},
        {"profile version -1 before anything else",
         {{"profile.toml", "format_version = -1\n", Edit::kReplace}},
         "{dir}/profile.toml: format_version: expected format_version 1, actual -1"},
        {"versions checked in role order",
         {{"placements.toml", "format_version = 3\n", Edit::kReplace},
          {"brightness.toml", "format_version = 4\n", Edit::kReplace}},
         "{dir}/placements.toml: format_version: expected format_version 1, actual 3"},
        {"missing master rules file",
         {{"profile.toml", kMasterRules}},
         "TOML file not found '{dir}/masters.toml'",
         true},
        {"master rules version 0",
         {{"profile.toml", kMasterRules}, {"masters.toml", "format_version = 0\n"}},
         "{dir}/masters.toml: format_version: expected format_version 1, actual 0"},
        {"hostile nesting",
         {{"sihua.toml", "deep = " + std::string(70, '[') + std::string(70, ']') + "\n"}},
         "{dir}/profile.toml: TOML file '{dir}/sihua.toml' nests deeper than 64 levels"},
        {"multi-line string that never ends",
         {{"placements.toml", "format_version = 1\ns = \"\"\"\nx = " + std::string(100, '[') + "\n",
           Edit::kReplace}},
         "{dir}/profile.toml: TOML file '{dir}/placements.toml' has a multi-line string that "
         "never ends"},
        {"rule file is a folder",
         {{"profile.toml",
           "format_version = 1\nstars = \".\"\nplacement_rules = \"p\"\n"
           "brightness_rules = \"b\"\nsihua_rules = \"s\"\n",
           Edit::kReplace}},
         "{dir}/profile.toml: failed to open TOML file '{dir}/.'"},

        // Star list.
        {"category with a capital letter",
         {{"stars.toml", "[[natal_stars]]\nkey = \"c\"\ncategory = \"Major\"\n"}},
         "{dir}/stars.toml: natal_stars[2].category: unknown category 'Major'"},
        {"category checked before key",
         {{"stars.toml", "[[natal_stars]]\nkey = \"\"\ncategory = \"good\"\n"}},
         "{dir}/stars.toml: natal_stars[2].category: unknown category 'good'"},
        {"empty star key",
         {{"stars.toml", "[[natal_stars]]\nkey = \"\"\ncategory = \"bad\"\n"}},
         "{dir}/stars.toml: natal_stars[2].key: star key must not be empty"},
        {"natal key again among flow stars",
         {{"stars.toml", "[[flow_stars]]\nkey = \"a\"\ncategory = \"other\"\n"}},
         "{dir}/stars.toml: flow_stars[1].key: duplicate star key: a"},
        {"natal stars before flow stars",
         {{"stars.toml",
           "[[flow_stars]]\nkey = \"a\"\ncategory = \"other\"\n"
           "[[natal_stars]]\nkey = \"b\"\ncategory = \"lucky\"\n"}},
         "{dir}/stars.toml: natal_stars[2].key: duplicate star key: b"},

        // Placement rules.
        {"placement of an unknown star",
         {{"placements.toml", "[[placements]]\nstar = \"zz\"\n"}},
         "{dir}/placements.toml: placements[3].star: unknown star key 'zz'"},
        {"no dimension",
         {{"placements.toml", placement("[]", "[]", "[]")}},
         "{dir}/placements.toml: placements[3]: inputs/shape must have the same 1..3 dimensions"},
        {"four dimensions",
         {{"placements.toml",
           placement("[\"birth.gender\", \"birth.gender\", \"birth.gender\", \"birth.gender\"]",
                     "[2, 2, 2, 2]", "[]")}},
         "{dir}/placements.toml: placements[3]: inputs/shape must have the same 1..3 dimensions"},
        {"shape shorter than inputs",
         {{"placements.toml",
           placement("[\"birth.gender\", \"birth.gender\"]", "[2]", "[0, 0, 0, 0]")}},
         "{dir}/placements.toml: placements[3]: inputs/shape must have the same 1..3 dimensions"},
        {"later unknown input reported first",
         {{"placements.toml", placement("[\"x\", \"y\"]", "[2, 2]", "[0, 0, 0, 0]")}},
         "{dir}/placements.toml: placements[3].inputs[1]: unknown input source 'y'"},
        {"input names are case-sensitive",
         {{"placements.toml", placement("[\"Birth.gender\"]", "[2]", "[0, 0]")}},
         "{dir}/placements.toml: placements[3].inputs[0]: unknown input source 'Birth.gender'"},
        {"shape differs from cardinality",
         {{"placements.toml", placement("[\"solar.day_index\"]", "[12]", "[]")}},
         "{dir}/placements.toml: placements[3].shape: shape entry 0 expected 32, actual 12"},
        {"shape zero",
         {{"placements.toml", placement("[\"solar.day_index\"]", "[0]", "[]")}},
         "{dir}/placements.toml: placements[3].shape: shape entry 0 expected 32, actual 0"},
        {"shape negative",
         {{"placements.toml", placement("[\"solar.day_index\"]", "[-1]", "[]")}},
         "{dir}/placements.toml: placements[3].shape: shape entry 0 expected 32, actual -1"},
        {"later shape fault reported first",
         {{"placements.toml",
           placement("[\"birth.gender\", \"solar.year_branch\"]", "[3, 13]", "[]")}},
         "{dir}/placements.toml: placements[3].shape: shape entry 1 expected 12, actual 13"},
        {"more than 384 cells",
         {{"placements.toml",
           placement("[\"lunar.day_index\", \"lunar.month_index\", \"lunar.hour_branch\"]",
                     "[30, 12, 12]", "[]")}},
         "{dir}/placements.toml: placements[3]: flattened table exceeds the fixed 384-entry limit"},
        {"too few positions",
         {{"placements.toml",
           placement("[\"solar.year_branch\"]", "[12]", "[0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]")}},
         "{dir}/placements.toml: placements[3].positions: expected 12 positions, actual 11"},
        {"position above 11",
         {{"placements.toml", placement("[\"birth.gender\"]", "[2]", "[0, 12]")}},
         "{dir}/placements.toml: placements[3].positions: entry 1 expected branch index 0..11, "
         "actual 12"},
        {"negative position",
         {{"placements.toml", placement("[\"birth.gender\"]", "[2]", "[-1, 0]")}},
         "{dir}/placements.toml: placements[3].positions: entry 0 expected branch index 0..11, "
         "actual -1"},
        {"two entries without option collide as option1",
         {{"placements.toml",
           "[[placements]]\nstar = \"b\"\ninputs = [\"birth.gender\"]\nshape = [2]\n"
           "positions = [0, 0]\n"}},
         "{dir}/placements.toml: placements[3]: duplicate star/option entry 'b/option1'"},
        {"an option with eleven life stages",
         {{"stars.toml", life_stage_stars()},
          {"placements.toml",
           [] {
               // Defines eleven of the twelve life stages under option "late", leaving out the
               // last key. The whole option is then rejected, reported at "placements" with no
               // entry index.
               std::string text;
               for (std::size_t i = 0; i + 1 < kLifeStageKeys.size(); ++i)
                   text += "[[placements]]\nstar = \"" + std::string(kLifeStageKeys[i]) +
                           "\"\noption = \"late\"\ninputs = [\"birth.gender\"]\nshape = [2]\n"
                           "positions = [0, 0]\n";
               return text;
           }()}},
         "{dir}/placements.toml: placements: option 'late' must define every one of the 12 life "
         "stages"},

        // Brightness rules.
        {"eleven brightness values",
         {{"brightness.toml",
           "[[brightness]]\nstar = \"a\"\noption = \"x\"\nvalues = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
           "0]\n"}},
         "{dir}/brightness.toml: brightness[3]: expected 12 entries, actual 11"},
        {"brightness 7",
         {{"brightness.toml",
           "[[brightness]]\nstar = \"a\"\noption = \"x\"\nvalues = [0, 0, 0, 0, 0, 7, 0, 0, 0, 0, "
           "0, 0]\n"}},
         "{dir}/brightness.toml: brightness[3]: brightness values must be in -1..6"},
        {"brightness -2",
         {{"brightness.toml",
           "[[brightness]]\nstar = \"a\"\noption = \"x\"\nvalues = [-2, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
           "0, 0]\n"}},
         "{dir}/brightness.toml: brightness[3]: brightness values must be in -1..6"},
        {"brightness of an unknown star",
         {{"brightness.toml", "[[brightness]]\nstar = \"zz\"\n"}},
         "{dir}/brightness.toml: brightness[3].star: unknown star key 'zz'"},
        {"brightness twice for a/option1",
         {{"brightness.toml", "[[brightness]]\nstar = \"a\"\nvalues = " + twelve("1") + "\n"}},
         "{dir}/brightness.toml: brightness[3]: duplicate star/option entry 'a/option1'"},

        // Transform rules.
        {"stem with a capital letter, before its stars",
         {{"sihua.toml", "[[sihua]]\nstem = \"Jia\"\noption = 5\n"}},
         "{dir}/sihua.toml: sihua[10].stem: unknown stem key 'Jia'"},
        {"transform to an unknown star",
         {{"sihua.toml",
           "[[sihua]]\nstem = \"jia\"\noption = \"o2\"\nlu = \"a\"\nquan = \"zz\"\nke = \"yy\"\n"
           "ji = \"a\"\n"}},
         "{dir}/sihua.toml: sihua[10].quan: unknown star key 'zz'"},
        {"two jia rows without option",
         {{"sihua.toml",
           "[[sihua]]\nstem = \"jia\"\nlu = \"a\"\nquan = \"a\"\nke = \"a\"\n"
           "ji = \"a\"\n"}},
         "{dir}/sihua.toml: sihua[10]: duplicate stem/option entry 'jia/option1'"},

        // Master rules.
        {"eleven body masters",
         {{"profile.toml", kMasterRules},
          {"masters.toml", "format_version = 1\n[[masters]]\nlife = " + twelve("\"a\"") +
                               "\nbody = [\"b\", \"b\", \"b\", \"b\", \"b\", \"b\", \"b\", \"b\", "
                               "\"b\", \"b\", \"b\"]\n"}},
         "{dir}/masters.toml: masters[0]: life and body tables must each contain 12 star keys"},
        {"masters resolved branch by branch, life before body",
         {{"profile.toml", kMasterRules},
          {"masters.toml",
           "format_version = 1\n[[masters]]\n"
           "life = [\"a\", \"a\", \"a\", \"zz\", \"a\", \"a\", \"a\", \"a\", \"a\", \"a\", \"a\", "
           "\"a\"]\n"
           "body = [\"yy\", \"b\", \"b\", \"b\", \"b\", \"b\", \"b\", \"b\", \"b\", \"b\", \"b\", "
           "\"b\"]\n"}},
         "{dir}/masters.toml: masters[0].body: unknown star key 'yy'"},
        {"two master tables without option",
         {{"profile.toml", kMasterRules},
          {"masters.toml", std::string(testing::kMiniMasters) + "[[masters]]\nlife = " +
                               twelve("\"b\"") + "\nbody = " + twelve("\"a\"") + "\n"}},
         "{dir}/masters.toml: masters[1]: duplicate option 'option1'"},

        // The profile's option tables.
        {"defaults not a table",
         {{"profile.toml", "defaults = 3\n"}},
         "{dir}/profile.toml: defaults: expected an option-default table"},
        {"unknown component in defaults",
         {{"profile.toml", "[defaults]\nstars = \"x\"\n"}},
         "{dir}/profile.toml: defaults.stars: unknown rule component"},
        {"integer placement default",
         {{"profile.toml", "[defaults]\nplacement = 3\n"}},
         "{dir}/profile.toml: defaults.placement: expected a string option name"},
        {"integer longevity default",
         {{"profile.toml", "[defaults]\nlongevity = true\n"}},
         "{dir}/profile.toml: defaults.longevity: expected a string option name"},
        {"masters default without master rules",
         {{"profile.toml", "[defaults]\nmasters = \"option1\"\n"}},
         "{dir}/profile.toml: defaults.masters: masters resource is not available"},
        {"masters default with an empty master rules file",
         {{"profile.toml", kMasterRules + "[defaults]\nmasters = \"option1\"\n"},
          {"masters.toml", "format_version = 1\nmasters = []\n"}},
         "{dir}/profile.toml: defaults.masters: masters resource is not available"},
        {"placement selection not a table",
         {{"profile.toml", "placement = 5\n"}},
         "{dir}/profile.toml: placement: expected an option-selection table"},
        {"placement selection of an unknown star",
         {{"profile.toml", "[placement]\nzz = \"option1\"\n"}},
         "{dir}/profile.toml: placement.zz: unknown star key"},
        {"placement selection of a stem name",
         {{"profile.toml", "[placement]\njia = \"option1\"\n"}},
         "{dir}/profile.toml: placement.jia: unknown star key"},
        {"placement selection of a life-stage star",
         {{"stars.toml", "[[natal_stars]]\nkey = \"changsheng\"\ncategory = \"cycle\"\n"},
          {"profile.toml", "[placement]\nchangsheng = \"x\"\n"}},
         "{dir}/profile.toml: placement.changsheng: twelve-life-stage stars must use the "
         "longevity option"},
        {"brightness selection of an unknown star",
         {{"profile.toml", "[brightness]\nzz = \"option1\"\n"}},
         "{dir}/profile.toml: brightness.zz: unknown star key"},
        {"brightness array while the rules are another file",
         {{"profile.toml", "brightness = [{star = \"a\"}]\n"}},
         "{dir}/profile.toml: brightness: expected an option-selection table"},
        {"sihua selection of an unknown stem",
         {{"profile.toml", "[sihua]\njia = \"option1\"\nkui = \"x\"\n"}},
         "{dir}/profile.toml: sihua.kui: unknown stem key"},
        {"sihua selection not a table",
         {{"profile.toml", "sihua = \"jia\"\n"}},
         "{dir}/profile.toml: sihua: expected an option-selection table"},

        // The trial compilation of the defaults.
        {"placement default without records",
         {{"profile.toml", "[defaults]\nplacement = \"late\"\n"}},
         "{dir}/profile.toml: placement.a: missing selected option 'late'"},
        {"brightness selection without a row",
         {{"profile.toml", "[brightness]\nb = \"dim\"\n"}},
         "{dir}/profile.toml: brightness.b: missing selected option 'dim'"},
        {"sihua selection without a row",
         {{"profile.toml", "[sihua]\nyi = \"o2\"\n"}},
         "{dir}/profile.toml: sihua.yi: missing selected option 'o2'"},
        {"masters default without a table",
         {{"profile.toml", kMasterRules + "[defaults]\nmasters = \"other\"\n"},
          {"masters.toml", std::string(testing::kMiniMasters)}},
         "{dir}/profile.toml: masters: missing selected option 'other'"},
        {"longevity default without records",
         {{"profile.toml", "[defaults]\nlongevity = \"late\"\n"},
          {"stars.toml", life_stage_stars()}},
         "{dir}/profile.toml: longevity.changsheng: missing selected option 'late'"},
        {"flow star placed by the life palace",
         {{"placements.toml",
           "[[placements]]\nstar = \"f\"\noption = \"life\"\ninputs = [\"anchor.life\"]\n"
           "shape = [12]\npositions = " +
               twelve("0") + "\n"},
          {"profile.toml", "[placement]\nf = \"life\"\n"}},
         "{dir}/profile.toml: compiled_tables: compiled invariant validation failed"},
        {"transform to a flow star",
         {{"sihua.toml",
           "[[sihua]]\nstem = \"gui\"\noption = \"o2\"\nlu = \"f\"\nquan = \"a\"\n"
           "ke = \"a\"\nji = \"a\"\n"},
          {"profile.toml", "[sihua]\ngui = \"o2\"\n"}},
         "{dir}/profile.toml: compiled_tables: compiled invariant validation failed"},
        {"flow star as a master",
         {{"profile.toml", kMasterRules},
          {"masters.toml", "format_version = 1\n[[masters]]\nlife = " + twelve("\"f\"") +
                               "\nbody = " + twelve("\"a\"") + "\n"}},
         "{dir}/profile.toml: compiled_tables: compiled invariant validation failed"},
    };
    // A function-local static builds the case list once, on first use.
    return cases;
}

// Each case gets a fresh folder. The message must match exactly once {dir} is expanded, and the
// dynamic_cast requires RuleFileNotFoundError exactly when not_found is set.
TEST(LoadCatalog, FaultyProfilesReportFileKeyAndMessage) {
    for (const auto& c : fault_cases()) {
        SCOPED_TRACE(c.name);
        RuleFolder folder;
        const std::string profile = write_mini_profile(folder, c.edits);
        try {
            load_catalog(profile);
            // ADD_FAILURE is non-fatal, so a folder that loads is recorded and the loop moves on
            // to the next case. An exception that is not a RuleLoadError escapes and ends the
            // test.
            ADD_FAILURE() << "loaded";
        } catch (const RuleLoadError& e) {
            EXPECT_EQ(e.what(), folder.expand(c.expected));
            EXPECT_EQ(dynamic_cast<const RuleFileNotFoundError*>(&e) != nullptr, c.not_found);
        }
    }
}

// The parser library's own messages are not ours to fix; only the profile prefix is.
TEST(LoadCatalog, ParserErrorsCarryTheProfilePrefix) {
    // These messages come from the TOML library, such as a missing key, a wrong type or a syntax
    // error. Only the profile prefix and one text the message must contain are checked.
    const struct {
        const char* name;
        std::vector<FileEdit> edits;
        const char* mentions;  // a text the parser's message names
    } cases[] = {
        {"profile without stars",
         {{"profile.toml", "format_version = 1\nplacement_rules = \"p\"\n", Edit::kReplace}},
         "stars"},
        {"profile without format_version",
         {{"profile.toml", "stars = \"stars.toml\"\n", Edit::kReplace}},
         "format_version"},
        {"string format_version",
         {{"profile.toml", "format_version = \"1\"\n", Edit::kReplace}},
         "format_version"},
        {"syntax error in a rule file names that file",
         {{"sihua.toml", "[[sihua]\n"}},
         "{dir}/sihua.toml"},
        {"star entry that is not a table",
         {{"stars.toml", "format_version = 1\nnatal_stars = [1]\nflow_stars = []\n",
           Edit::kReplace}},
         "stars.toml"},
        {"star list without flow_stars",
         {{"stars.toml", "format_version = 1\nnatal_stars = []\n", Edit::kReplace}},
         "flow_stars"},
        {"integer category",
         {{"stars.toml", "[[flow_stars]]\nkey = \"g\"\ncategory = 2\n"}},
         "category"},
        {"placements not an array",
         {{"placements.toml", "format_version = 1\nplacements = 3\n", Edit::kReplace}},
         "placements"},
        {"placement without inputs",
         {{"placements.toml", "[[placements]]\nstar = \"a\"\noption = \"x\"\nshape = [2]\n"}},
         "inputs"},
        {"integer option",
         {{"brightness.toml", "[[brightness]]\nstar = \"a\"\noption = 2\n"}},
         "option"},
        {"string among positions",
         {{"placements.toml", placement("[\"birth.gender\"]", "[2]", "[0, \"one\"]")}},
         "one"},
        {"integer placement selection value", {{"profile.toml", "[placement]\na = 3\n"}}, "a = 3"},
        {"integer rule path", {{"profile.toml", "master_rules = 4\n"}}, "master_rules"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuleFolder folder;
        const std::string profile = write_mini_profile(folder, c.edits);
        try {
            load_catalog(profile);
            ADD_FAILURE() << "loaded";
        } catch (const RuleFileNotFoundError& e) {
            ADD_FAILURE() << e.what();
        } catch (const RuleLoadError& e) {
            const std::string what = e.what();
            // Even when the fault lies in a rule file, the message starts with the profile path
            // and ": ", because load_catalog_from wraps library exceptions that way.
            EXPECT_TRUE(what.starts_with(profile + ": ")) << what;
            // The search starts after the prefix, so a folder name inside the profile path cannot
            // satisfy the check by itself.
            EXPECT_NE(what.find(folder.expand(c.mentions), profile.size()), std::string::npos)
                << what;
        }
    }
}

// The profile is the first file opened. Its not-found error passes through load_catalog_from
// untouched, so the message is the bare not-found text.
TEST(LoadCatalog, MissingProfileIsNotFoundWithoutPrefix) {
    RuleFolder folder;
    const std::string profile = folder.path("absent.toml");
    try {
        load_catalog(profile);
        FAIL() << "loaded";
    } catch (const RuleFileNotFoundError& e) {
        EXPECT_EQ(e.what(), "TOML file not found '" + profile + "'");
    }
}

// Paths that cannot be opened as given become plain RuleLoadErrors with the path as prefix. For
// the empty path the prefix is empty, giving ": TOML path is not valid UTF-8".
TEST(LoadCatalog, BadProfilePathsAreWrapped) {
    const struct {
        std::string path;
        std::string expected;
    } cases[] = {
        {"", ": TOML path is not valid UTF-8"},
        {"\xff.toml", "\xff.toml: TOML path is not valid UTF-8"},
        {std::string("a\0b.toml", 8), "a"},  // the C text of the message ends at the null byte
    };
    for (const auto& c : cases) {
        try {
            load_catalog(c.path);
            ADD_FAILURE() << "loaded";
        } catch (const RuleFileNotFoundError& e) {
            ADD_FAILURE() << e.what();
        } catch (const RuleLoadError& e) {
            // std::string(e.what()) reads only up to the first null byte. For "a\0b.toml" the
            // prefix is cut after "a", so just "a" is compared.
            EXPECT_EQ(std::string(e.what()), c.expected);
        }
    }
}

// The mini profile registers natal a (major) and b (minor) and flow f (cycle). It has three
// placements, three brightness rows, one transform row per stem (ten) and no masters.
TEST(LoadCatalog, MiniProfile) {
    RuleFolder folder;
    const auto catalog = load_catalog(write_mini_profile(folder));
    EXPECT_EQ(catalog->profile_path, folder.path("profile.toml"));
    EXPECT_GT(catalog->generation, 0u);
    // Natal a and b take ids 0 and 1 and flow f follows at id 2, so natal_star_count 2 is the
    // split point.
    ASSERT_EQ(catalog->registry.size(), 3u);
    EXPECT_EQ(catalog->natal_star_count, 2u);
    EXPECT_EQ(catalog->registry.get(0).key, "a");
    EXPECT_EQ(catalog->registry.get(0).category, category::kMajor);
    EXPECT_EQ(catalog->registry.get(1).category, category::kMinor);
    EXPECT_EQ(catalog->registry.get(2).key, "f");
    EXPECT_EQ(catalog->registry.get(2).category, category::kCycle);
    EXPECT_EQ(catalog->placements.size(), 3u);
    EXPECT_EQ(catalog->brightness.size(), 3u);
    EXPECT_EQ(catalog->transforms.size(), 10u);
    EXPECT_TRUE(catalog->masters.empty());

    // Placement and brightness maps are keyed "star\noption", and transforms are keyed
    // "stem\noption". An entry without an option is filed under option1.
    const auto& a = catalog->placements.at("a\noption1");
    EXPECT_EQ(a.star, 0);
    EXPECT_EQ(a.dims, 1);
    EXPECT_EQ(a.count, 2);
    EXPECT_EQ(a.positions[1], 1);
    EXPECT_EQ(catalog->brightness.at("a\noption1").levels[7], -1);
    const auto& jia = catalog->transforms.at("jia\noption1");
    EXPECT_EQ(jia.stars, (std::array<StarId, 4>{0, 1, 0, 1}));

    // No option tables: every star and stem on option1, masters and longevity too.
    const RuleSelection& defaults = catalog->default_selection;
    EXPECT_EQ(defaults.placement.size(), 3u);
    EXPECT_EQ(defaults.brightness.size(), 3u);
    EXPECT_EQ(defaults.sihua.size(), 10u);
    for (const auto* map : {&defaults.placement, &defaults.brightness, &defaults.sihua})
        for (const auto& [key, option] : *map) EXPECT_EQ(option, "option1") << key;
    EXPECT_EQ(defaults.masters, "option1");
    EXPECT_EQ(defaults.longevity, "option1");
    // With no [defaults] table the component defaults stay empty, while the per-key maps still
    // name every star and stem.
    EXPECT_TRUE(defaults.placement_default.empty());
    EXPECT_TRUE(defaults.brightness_default.empty());
    EXPECT_TRUE(defaults.sihua_default.empty());
}

// Unknown keys are ignored at every level: a profile name, a [notes] table, a star's name and
// color, a placement comment and a float note on a brightness row. The extra flow star g raises
// the registry to four, and its option-less placement lands under option1 with positions [3, 4].
TEST(LoadCatalog, ExtraKeysAreIgnored) {
    RuleFolder folder;
    const auto catalog = load_catalog(write_mini_profile(
        folder, {{"profile.toml", "name = \"mini\"\n[notes]\nx = 1\n"},
                 {"stars.toml",
                  "[[flow_stars]]\nkey = \"g\"\ncategory = \"other\"\nname = \"G\"\n"
                  "color = [1, 2]\n"},
                 {"placements.toml",
                  "[[placements]]\nstar = \"g\"\ninputs = [\"birth.gender\"]\nshape = [2]\n"
                  "positions = [3, 4]\ncomment = \"extra\"\n"},
                 {"brightness.toml",
                  "[[brightness]]\nstar = \"g\"\nvalues = " + twelve("2") + "\nnote = 1.5\n"}}));
    EXPECT_EQ(catalog->registry.size(), 4u);
    EXPECT_EQ(catalog->placements.at("g\noption1").positions[1], 4);
}

// [defaults] and per-key tables combine. A per-key entry beats the component default, a key
// missing from the per-key table takes the default, and a component without a default leaves its
// keys on option1.
TEST(LoadCatalog, OptionTablesMakeTheDefaultSelection) {
    RuleFolder folder;
    const auto catalog = load_catalog(write_mini_profile(
        folder,
        {{"profile.toml", kMasterRules + "[defaults]\nplacement = \"p2\"\nmasters = \"m2\"\n"
                                         "longevity = \"old\"\n"
                                         "[placement]\na = \"option1\"\n[brightness]\nb = \"dim\"\n"
                                         "[sihua]\nyi = \"o2\"\n"},
         {"placements.toml",
          "[[placements]]\nstar = \"b\"\noption = \"p2\"\ninputs = [\"birth.gender\"]\n"
          "shape = [2]\npositions = [5, 6]\n"
          "[[placements]]\nstar = \"f\"\noption = \"p2\"\ninputs = [\"birth.gender\"]\n"
          "shape = [2]\npositions = [7, 8]\n"},
         {"brightness.toml",
          "[[brightness]]\nstar = \"b\"\noption = \"dim\"\nvalues = " + twelve("5") + "\n"},
         {"sihua.toml",
          "[[sihua]]\nstem = \"yi\"\noption = \"o2\"\nlu = \"a\"\nquan = \"a\"\nke = \"a\"\n"
          "ji = \"a\"\n"},
         {"masters.toml", std::string(testing::kMiniMasters) +
                              "[[masters]]\noption = \"m2\"\n"
                              "life = " +
                              twelve("\"b\"") + "\nbody = " + twelve("\"a\"") + "\n"}}));
    const RuleSelection& defaults = catalog->default_selection;
    EXPECT_EQ(defaults.placement.at("a"), "option1");  // per-star entry over the default
    EXPECT_EQ(defaults.placement.at("b"), "p2");
    EXPECT_EQ(defaults.placement.at("f"), "p2");
    // a has no brightness entry and brightness has no default, so it stays on option1. b takes
    // "dim" from its own entry.
    EXPECT_EQ(defaults.brightness.at("a"), "option1");
    EXPECT_EQ(defaults.brightness.at("b"), "dim");
    EXPECT_EQ(defaults.sihua.at("yi"), "o2");
    // jia is not named in [sihua] and sihua has no default, so it keeps option1.
    EXPECT_EQ(defaults.sihua.at("jia"), "option1");
    EXPECT_EQ(defaults.masters, "m2");
    EXPECT_EQ(defaults.longevity, "old");  // kept even without life-stage stars
    ASSERT_EQ(catalog->masters.size(), 2u);
    const MasterTables& m2 = catalog->masters.at("m2");
    // m2 lists b (id 1) for every life branch and a (id 0) for every body branch, so life[11] is 1
    // and body[0] is 0.
    EXPECT_EQ(m2.present, 1);
    EXPECT_EQ(m2.life[11], 1);
    EXPECT_EQ(m2.body[0], 0);
}

// The profile path has no folder, so rule paths resolve against "." and the removed stars file is
// reported as "./stars.toml". The test changes the process's working folder and sets it back
// afterwards.
TEST(LoadCatalog, ProfileInTheCurrentFolder) {
    RuleFolder folder;
    write_mini_profile(folder, {{"stars.toml", "", Edit::kRemove}});
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.dir());
    try {
        load_catalog("profile.toml");
        ADD_FAILURE() << "loaded";
    } catch (const RuleFileNotFoundError& e) {
        EXPECT_STREQ(e.what(), "TOML file not found './stars.toml'");
    }
    std::filesystem::current_path(previous);
}

// The profile may be its own brightness and sihua rules file; its arrays are then rules,
// not selection tables.
TEST(LoadCatalog, ProfileDoublingAsRuleFile) {
    // The profile names itself as its brightness and sihua rules file, in four spellings with and
    // without "./". Its top-level brightness and sihua arrays are then read as rules rather than
    // selection tables.
    const struct {
        const char* profile;
        const char* rules;
    } cases[] = {
        {"main.toml", "main.toml"},
        {"main.toml", "./main.toml"},
        {"./main.toml", "main.toml"},
        {"./main.toml", "./main.toml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " naming " + c.rules);
        RuleFolder folder;
        write_mini_profile(folder);
        std::string sihua_rows;
        // One row per stem, each with lu = "b" (id 1), so the gui row's first star is 1.
        for (const auto stem : kStemNames)
            sihua_rows += "{stem = \"" + std::string(stem) +
                          "\", lu = \"b\", quan = \"a\", ke = \"a\", ji = \"a\"},";
        const std::string rules = c.rules;
        folder.write("main.toml",
                     "format_version = 1\nstars = \"stars.toml\"\n"
                     "placement_rules = \"placements.toml\"\n"
                     "brightness_rules = \"" +
                         rules + "\"\nsihua_rules = \"" + rules +
                         "\"\n"
                         "brightness = [{star = \"a\", values = " +
                         twelve("1") +
                         "},"
                         "{star = \"b\", values = " +
                         twelve("2") +
                         "},"
                         "{star = \"f\", values = " +
                         twelve("3") +
                         "},"
                         "{star = \"a\", option = \"dim\", values = " +
                         twelve("4") +
                         "},"
                         "{star = \"b\", option = \"dim\", values = " +
                         twelve("4") +
                         "},"
                         "{star = \"f\", option = \"dim\", values = " +
                         twelve("4") +
                         "}]\n"
                         "sihua = [" +
                         sihua_rows + "]\n[defaults]\nbrightness = \"dim\"\n");
        const auto previous = std::filesystem::current_path();
        std::filesystem::current_path(folder.dir());
        std::shared_ptr<const ZiweiCatalogSnapshot> catalog;
        // EXPECT_NO_THROW keeps a failing load from skipping the restore of the working folder.
        // ASSERT_TRUE after the restore then ends the case.
        EXPECT_NO_THROW(catalog = load_catalog(c.profile));
        std::filesystem::current_path(previous);
        ASSERT_TRUE(catalog);
        // Six rows: a, b and f each under option1 and under "dim".
        EXPECT_EQ(catalog->brightness.size(), 6u);
        EXPECT_EQ(catalog->transforms.at("gui\noption1").stars[0], 1);
        // Per-star brightness options come from defaults.brightness alone.
        EXPECT_EQ(catalog->default_selection.brightness.at("b"), "dim");
        EXPECT_EQ(catalog->default_selection.brightness.at("a"), "dim");
    }
}

// Loads the shipped profile through ZIWEI_SOURCE_DIR and checks only coarse facts: more than 100
// natal stars, at least one flow star, one master table, and ziwei as major star with id 0.
TEST(LoadCatalog, StandardProfile) {
    const auto catalog = load_catalog(ZIWEI_SOURCE_DIR "/profiles/standard/profile.toml");
    EXPECT_GT(catalog->natal_star_count, 100u);
    EXPECT_GT(catalog->registry.size(), catalog->natal_star_count);
    EXPECT_EQ(catalog->masters.size(), 1u);
    EXPECT_EQ(catalog->registry.get(0).key, "ziwei");
    EXPECT_EQ(catalog->registry.get(0).category, category::kMajor);
}

// A star list of n stars, each placed and lit under option1 (or, without rules, only
// the star list: the other files are those of the mini profile).
void write_many_stars(const RuleFolder& folder, std::size_t n, bool rules) {
    // Writes the mini profile, then overwrites stars.toml with n natal stars s0..s(n-1) and no
    // flow stars. With rules it also gives every star an option-less placement and brightness row.
    write_mini_profile(folder);
    std::string stars = "format_version = 1\nflow_stars = []\nnatal_stars = [\n";
    std::string placements = "format_version = 1\nplacements = [\n";
    std::string brightness = "format_version = 1\nbrightness = [\n";
    for (std::size_t i = 0; i < n; ++i) {
        const std::string key = "s" + std::to_string(i);
        stars += "{key=\"" + key + "\",category=\"other\"},\n";
        // Without rules the other files stay those of the mini profile. The loader stops at the
        // star list before reading them.
        if (!rules) continue;
        placements +=
            "{star=\"" + key + "\",inputs=[\"birth.gender\"],shape=[2],positions=[0,1]},\n";
        brightness += "{star=\"" + key + "\",values=[0,0,0,0,0,0,0,0,0,0,0,0]},\n";
    }
    folder.write("stars.toml", stars + "]\n");
    if (!rules) return;
    folder.write("placements.toml", placements + "]\n");
    folder.write("brightness.toml", brightness + "]\n");
    // Every stem's row names s0..s3, so n must be at least 4 when rules are written.
    folder.write(
        "sihua.toml", "format_version = 1\nsihua = [" + [] {
            std::string rows;
            for (const auto stem : kStemNames)
                rows += "{stem=\"" + std::string(stem) +
                        "\",lu=\"s0\",quan=\"s1\",ke=\"s2\",ji=\"s3\"},";
            return rows;
        }() + "]\n");
}

// kMaxStars stars fill the StarId range: the last key s65534 gets id 65534 and the registry holds
// kMaxStars, i.e. 65535, stars. One more star fails at natal_stars[65535].
TEST(LoadCatalog, StarIdRangeIsFull) {
    RuleFolder folder;
    write_many_stars(folder, kMaxStars, true);
    const auto catalog = load_catalog(folder.path("profile.toml"));
    EXPECT_EQ(catalog->registry.size(), kMaxStars);
    EXPECT_EQ(catalog->registry.find("s65534"), StarId{65534});

    // The same folder is reused; only stars.toml is rewritten, with no new rule files.
    write_many_stars(folder, kMaxStars + 1, false);
    try {
        load_catalog(folder.path("profile.toml"));
        FAIL() << "loaded";
    } catch (const RuleLoadError& e) {
        EXPECT_EQ(e.what(), folder.path("stars.toml") +
                                ": natal_stars[65535].key: star registry exceeds the StarId range");
    }
}

// Both '/' and '\\' end the profile's folder, and the join always uses '/'. ":" alone is relative,
// because its colon sits at index 0, not 1. An empty value yields the folder plus "/", and an
// empty profile path resolves against ".".
TEST(ResolveRulePath, RelativeToTheProfileFolder) {
    const struct {
        const char* profile;
        const char* value;
        const char* expected;
    } cases[] = {
        {"rules/main.toml", "stars.toml", "rules/stars.toml"},
        {"main.toml", "stars.toml", "./stars.toml"},
        {"/main.toml", "stars.toml", "/stars.toml"},
        {"a\\b\\main.toml", "stars.toml", "a\\b/stars.toml"},
        {"a/b\\main.toml", "x/../s.toml", "a/b/x/../s.toml"},
        {"rules/main.toml", "/abs/x.toml", "/abs/x.toml"},
        {"rules/main.toml", "\\share\\x.toml", "\\share\\x.toml"},
        {"rules/main.toml", "C:rules.toml", "C:rules.toml"},
        {"rules/main.toml", "a:", "a:"},
        {"rules/main.toml", ":", "rules/:"},
        {"rules/main.toml", "", "rules/"},
        {"", "x.toml", "./x.toml"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_rule_path(c.profile, c.value), c.expected)
            << c.profile << " + " << c.value;
}

// Only the integer 1 passes. A float 1.0 throws toml::type_error and a missing key throws
// std::out_of_range; neither is a RuleLoadError until load_catalog_from wraps it.
TEST(RequireFormatVersion, OnlyOne) {
    EXPECT_NO_THROW(require_format_version("f.toml", toml::parse_str("format_version = 1")));
    try {
        require_format_version("f.toml", toml::parse_str("format_version = 10"));
        FAIL();
    } catch (const RuleLoadError& e) {
        EXPECT_STREQ(e.what(), "f.toml: format_version: expected format_version 1, actual 10");
    }
    EXPECT_THROW(require_format_version("f.toml", toml::parse_str("format_version = 1.0")),
                 toml::type_error);
    EXPECT_THROW(require_format_version("f.toml", toml::parse_str("x = 1")), std::out_of_range);
}

}  // namespace
}  // namespace veskor::ziwei
