#include "catalog/toml_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "catalog/catalog_test_support.hpp"
#include "catalog/loader.hpp"
#include "catalog/rule_error.hpp"

namespace veskor::ziwei {
namespace {

using testing::RuleFolder;

TEST(Utf8, WellFormedOnly) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"rules/main.toml", true},
        {"\xe7\xb4\xab\xe5\xbe\xae.toml", true},  // two CJK characters
        {"\xc3\xa9", true},
        {"\xf0\x9f\x8c\x9f", true},  // U+1F31F
        {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
        {"\xed\x9f\xbf", true},      // U+D7FF, just below the surrogates
        {"\xff", false},
        {"\x80", false},              // continuation without lead
        {"\xc3", false},              // truncated
        {"\xe7\xb4", false},          // truncated
        {"\xc0\xaf", false},          // overlong "/"
        {"\xe0\x80\xaf", false},      // overlong
        {"\xf0\x80\x80\xaf", false},  // overlong
        {"\xed\xa0\x80", false},      // surrogate U+D800
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"a\xc3(", false},  // bad continuation
    };
    for (const auto& c : cases) EXPECT_EQ(detail::is_valid_utf8(c.text), c.valid) << c.text;
}

bool within(const std::string& text) {
    return detail::toml_nesting_within_limit(
        {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

std::string nested(std::size_t levels, char open, char close) {
    return std::string(levels, open) + std::string(levels, close);
}

TEST(TomlNesting, DeepStructuresAreRefused) {
    // A key-value at the top level counts one level, each array one more.
    EXPECT_TRUE(within("a = " + nested(63, '[', ']') + "\n"));
    EXPECT_FALSE(within("a = " + nested(64, '[', ']') + "\n"));
    EXPECT_FALSE(within("a = " + std::string(100000, '[')));  // never closed
    std::string tables = "a = ";
    for (int i = 0; i < 70; ++i) tables += "{b = ";
    EXPECT_FALSE(within(tables + "1" + std::string(70, '}')));
    std::string dotted = "a";
    for (int i = 0; i < 70; ++i) dotted += ".b";
    EXPECT_FALSE(within(dotted + " = 1\n"));
    EXPECT_FALSE(within("[" + dotted + "]\n"));
    EXPECT_FALSE(within("x = [{" + dotted + " = 1}]\n"));
    // Dotted keys of a table header add to the keys below it.
    std::string half = "a";
    for (int i = 0; i < 30; ++i) half += ".b";
    EXPECT_TRUE(within("[" + half + "]\n" + half + " = 1\n"));
    EXPECT_FALSE(within("[" + half + "]\n" + half + ".c.d = 1\n"));
}

TEST(TomlNesting, OnlyStructureCounts) {
    const std::string deep = nested(100, '[', ']');
    const std::string cases[] = {
        "a = \"" + deep + "\"\n",
        "a = '" + deep + "'\n",
        "a = \"\"\"\n" + deep + "\n\"\"\"\n",
        "a = '''\n" + deep + "\n'''\n",
        "a = \"\\\"" + deep + "\"\n",  // escaped quote stays inside the string
        "# " + deep + "\na = 1\n",
        "\"" + deep + "\" = 1\n",  // quoted key
        "a = [" + std::string(200, '1') + "]\n",
        "[[placements]]\n[[placements]]\n[[placements]]\nx = [[1, 2], [3]]\n",
        "a = 1.5\nb = [1.5, 2.5, 3.5, 4.5]\nc = 1979-05-27T00:32:00.999999Z\n",
        "t = {" +
            [] {
                std::string keys;
                for (int i = 0; i < 100; ++i) keys += "k" + std::to_string(i) + ".x = 1, ";
                return keys;
            }() +
            "z = 1}\n",
        "a = [\n" +
            [] {
                std::string rows;
                for (int i = 0; i < 100; ++i) rows += "  [1, 2],  # row\n";
                return rows;
            }() +
            "]\n",
    };
    for (const auto& text : cases) EXPECT_TRUE(within(text)) << text.substr(0, 60);
}

TEST(TomlNesting, StringEndsCannotHideStructure) {
    const std::string deep = nested(70, '[', ']');
    const std::string cases[] = {
        "a = [\"\"\"x\"\"\"\"\", " + deep + "]\n",  // two quotes before the closing three
        "a = ['''x'''', " + deep + "]\n",
        "a = [\"x\\\\\", " + deep + "]\n",  // escaped backslash, then the closing quote
        "a = [\"unclosed\n" + deep + "]\n",
    };
    for (const auto& text : cases) EXPECT_FALSE(within(text)) << text.substr(0, 40);
}

bool strings_end(const std::string& text) {
    return detail::toml_multiline_strings_end(
        {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

TEST(TomlMultilineStrings, OneThatRunsToTheEndIsFound) {
    const struct {
        std::string text;
        bool ends;
    } cases[] = {
        {"a = \"\"\"x\ny\"\"\"\n", true},  {"a = '''x\ny'''\n", true},
        {"a = \"\"\"x\"\"\"\"\"\n", true},  // two quotes of content before the closing three
        {"a = \"\\\"\\\"\\\"\"\n", true},   // escaped quotes in a one-line string
        {"a = \"\"\"x\\\\\"\"\"\n", true},  // an escaped backslash, then the closing three
        {"a = \"unclosed\nb = 1\n", true},  // a one-line string ends at its line
        {"a = \"\"\"\nb = [[1\n", false},  {"a = '''", false},
        {"a = \"\"\"x\\\"\"\"\n", false},  // the escaped quote leaves only two
        {"\"\"\"\ns=[[5{[=", false},
    };
    for (const auto& c : cases) EXPECT_EQ(strings_end(c.text), c.ends) << c.text;
}

// Broken files on which toml11 4.4's recovery stepped back before an array's '[' and read it
// again without end: the parser now reports them.
TEST(OpenTomlFile, ParserRecoveryAlwaysAdvances) {
    RuleFolder folder;
    const std::string cases[] = {
        "format_version = 1\na = [[2{[b = 1\n",
        "format_version = 1\ns = [[1 {[=\n",
        "format_version = 1\nc = [{[}[\n[=\n",
        "s=[\n{s=[2,[5[=",
        "s=[[5{[=",
        "a = [1, b = 2]\n",
        "[d{{[[x]\nm 6[[ = 1\n",
        // Stepping back only to just past each '[' made every enclosing array read the
        // inner ones again: time doubling with each bracket.
        "a = " + std::string(40, '[') + "=\n",
        "a = [\n" + std::string(40, '[') + "=\n",
    };
    for (const auto& text : cases) {
        const std::string path = folder.write("trap.toml", text);
        EXPECT_THROW(open_toml_file(path), std::exception) << text;
    }
}

// The loader blanks comments, but the recovery can read quotes otherwise and meet one: the
// parser itself must then read past it (toml11 4.4 spun there forever).
TEST(TomlParser, RecoveryReadsACommentToItsEnd) {
    EXPECT_THROW(toml::parse_str("s=[{{}{#"), toml::syntax_error);
    EXPECT_THROW(toml::parse_str("s=[{{}{# c\nt = 1\n"), toml::syntax_error);
}

TEST(OpenTomlFile, ParsesAWholeFile) {
    RuleFolder folder;
    const auto document = open_toml_file(folder.write("x.toml", "format_version = 1\nk = 'v'\n"));
    EXPECT_EQ(toml::find<std::int64_t>(document, "format_version"), 1);
    EXPECT_EQ(toml::find<std::string>(document, "k"), "v");
}

TEST(OpenTomlFile, Failures) {
    RuleFolder folder;
    std::filesystem::create_directories(folder.path("sub"));
    folder.write("plain", "x = 1\n");
    const std::string nul_path = folder.path("x") + std::string(1, '\0') + "y";
    const struct {
        std::string path;
        std::string message;
        bool not_found;
    } cases[] = {
        {folder.path("absent.toml"), "TOML file not found '{dir}/absent.toml'", true},
        {folder.path("nowhere/x.toml"), "TOML file not found '{dir}/nowhere/x.toml'", true},
        {folder.path("plain/x.toml"), "TOML file not found '{dir}/plain/x.toml'", true},
        {folder.path("sub"), "failed to open TOML file '{dir}/sub'", false},
        {"/dev/null", "failed to open TOML file '/dev/null'", false},
        {"", "TOML path is not valid UTF-8", false},
        {folder.path("\xc0\xaf"), "TOML path is not valid UTF-8", false},
        {nul_path, "TOML path contains a null byte", false},
    };
    for (const auto& c : cases) {
        try {
            open_toml_file(c.path);
            ADD_FAILURE() << c.path;
        } catch (const RuleFileNotFoundError& e) {
            EXPECT_TRUE(c.not_found) << c.path;
            EXPECT_EQ(e.what(), folder.expand(c.message));
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(c.not_found) << c.path;
            EXPECT_EQ(e.what(), folder.expand(c.message));
            EXPECT_EQ(dynamic_cast<const RuleLoadError*>(&e), nullptr) << "wrapped by the loader";
        }
    }
}

TEST(OpenTomlFile, ParserErrorsNameTheFile) {
    RuleFolder folder;
    const std::string path = folder.write("bad.toml", "a = [1,\n");
    try {
        open_toml_file(path);
        FAIL();
    } catch (const toml::syntax_error& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    // TOML 1.0.0 strictly: no 1.1 extensions such as newlines inside inline tables.
    EXPECT_THROW(open_toml_file(folder.write("v11.toml", "t = {\n a = 1\n}\n")),
                 toml::syntax_error);
}

}  // namespace
}  // namespace veskor::ziwei
