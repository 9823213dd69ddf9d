/*
 * Tests the rule-file layer: the UTF-8 check, the nesting estimate, the check for unclosed
 * multi-line strings, the patched toml11 recovery and number reading, and open_toml_file's errors.
 * The small helpers wrap a std::string as a byte span for the detail checks. parse_with,
 * expect_same_value and expect_read_as_toml11_reads parse one text twice, with type_config (the
 * patched functions) and ordered_type_config (toml11's own bodies). They then compare every value,
 * location, format and comment, or the exact error text. File cases are written into a RuleFolder,
 * and several reuse one file name, each write replacing the last.
 */
#include "catalog/toml_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "catalog/catalog_test_support.hpp"
#include "catalog/loader.hpp"
#include "catalog/rule_error.hpp"

namespace veskor::ziwei {
namespace {

using testing::RuleFolder;

// The invalid cases trace the second-byte bounds: after E0 the floor is A0, so 80 is overlong;
// after ED the ceiling is 9F, so A0 (a surrogate) fails; after F4 the ceiling is 8F, so 90 passes
// U+10FFFF. "\xc3" fails because one byte remains where two are needed.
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

// Views the string's bytes as unsigned char without copying, as the span-taking checks expect.
bool within(const std::string& text) {
    return detail::toml_nesting_within_limit(
        {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

// For example, nested(2, '[', ']') gives "[[]]".
std::string nested(std::size_t levels, char open, char close) {
    return std::string(levels, open) + std::string(levels, close);
}

// Trace: each '[' after "a = " opens a frame with no key dots, adding 1, and the key-value adds 1.
// Sixty-three arrays reach depth 64 and 64 reach 65, so the first two cases pin kMaxTomlNesting at
// 64.
TEST(TomlNesting, DeepStructuresAreRefused) {
    // A key-value at the top level counts one level, each array one more.
    EXPECT_TRUE(within("a = " + nested(63, '[', ']') + "\n"));
    EXPECT_FALSE(within("a = " + nested(64, '[', ']') + "\n"));
    // The brackets never close, so the check must stop on depth (or on a full frame array) rather
    // than index past its fixed frames.
    EXPECT_FALSE(within("a = " + std::string(100000, '[')));  // never closed
    std::string tables = "a = ";
    for (int i = 0; i < 70; ++i) tables += "{b = ";
    // Each "{b = " opens an inline-table frame and returns to key reading, so depth rises by one
    // per brace until it passes the limit.
    EXPECT_FALSE(within(tables + "1" + std::string(70, '}')));
    std::string dotted = "a";
    for (int i = 0; i < 70; ++i) dotted += ".b";
    // Seventy dots in one key give depth 0 + 0 + 70 + 1, refused at the first dot that passes the
    // limit.
    EXPECT_FALSE(within(dotted + " = 1\n"));
    // A table header counts its dots plus two: 72 here.
    EXPECT_FALSE(within("[" + dotted + "]\n"));
    EXPECT_FALSE(within("x = [{" + dotted + " = 1}]\n"));
    // Dotted keys of a table header add to the keys below it.
    std::string half = "a";
    for (int i = 0; i < 30; ++i) half += ".b";
    // The header gives 30 + 2 = 32. The key line adds 30 dots plus 1, so depth is 63 and passes.
    // The extra ".c.d" below makes 65 and fails.
    EXPECT_TRUE(within("[" + half + "]\n" + half + " = 1\n"));
    EXPECT_FALSE(within("[" + half + "]\n" + half + ".c.d = 1\n"));
}

TEST(TomlNesting, OnlyStructureCounts) {
    // None of these texts nests deeply. The brackets sit inside strings, comments or quoted keys,
    // or the structure is wide rather than deep.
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
                // A hundred dotted keys in one inline table: each ',' resets key_dots, so their
                // dots never add up.
                std::string keys;
                for (int i = 0; i < 100; ++i) keys += "k" + std::to_string(i) + ".x = 1, ";
                return keys;
            }() +
            "z = 1}\n",
        "a = [\n" +
            [] {
                // Line feeds inside an open array keep the frame; the comment on each row is
                // skipped to its line feed.
                std::string rows;
                for (int i = 0; i < 100; ++i) rows += "  [1, 2],  # row\n";
                return rows;
            }() +
            "]\n",
    };
    // Only the first 60 characters go into a failure message, since some texts are very long.
    for (const auto& text : cases) EXPECT_TRUE(within(text)) << text.substr(0, 60);
}

// In each text, a string end found too late would swallow the 70 nested brackets and wrongly pass
// the check.
TEST(TomlNesting, StringEndsCannotHideStructure) {
    const std::string deep = nested(70, '[', ']');
    // First case: the content ends with two quotes, so the string ends two bytes past the first
    // closing triple. Third: the backslash pair is skipped as one escape, so the next quote
    // closes. Fourth: a single-line string stops at its line feed.
    const std::string cases[] = {
        "a = [\"\"\"x\"\"\"\"\", " + deep + "]\n",  // two quotes before the closing three
        "a = ['''x'''', " + deep + "]\n",
        "a = [\"x\\\\\", " + deep + "]\n",  // escaped backslash, then the closing quote
        "a = [\"unclosed\n" + deep + "]\n",
    };
    for (const auto& text : cases) EXPECT_FALSE(within(text)) << text.substr(0, 40);
}

// Same byte-span wrapping as within, for the multi-line string check.
bool strings_end(const std::string& text) {
    return detail::toml_multiline_strings_end(
        {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

// A case fails only when an opened triple quote finds no closing triple before the end of the
// text.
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
    // parse_str bypasses the comment blanking, so these texts reach skip_comment_block directly,
    // and a comment with no line feed must still end at end of file.
    EXPECT_THROW(toml::parse_str("s=[{{}{#"), toml::syntax_error);
    EXPECT_THROW(toml::parse_str("s=[{{}{# c\nt = 1\n"), toml::syntax_error);
}

// The loader's parser reads some things with its own faster functions; toml11's own stay
// in force for the ordered configuration, which serves as the reference here.
template <class TC>
toml::result<toml::basic_value<TC>, std::string> parse_with(const std::string& text) {
    // Turns any exception into its message, so both configurations' failures compare as plain
    // text.
    try {
        return toml::ok(toml::parse<TC>(std::vector<unsigned char>(text.begin(), text.end()),
                                        "case.toml"));
    } catch (const std::exception& e) {
        return toml::err(std::string(e.what()));
    }
}

// Recursive. A fatal ASSERT returns only from the current level, so the remaining siblings are
// still compared.
template <class A, class B>
void expect_same_value(const A& a, const B& b, const std::string& where) {
    ASSERT_EQ(a.type(), b.type()) << where;
    EXPECT_EQ(a.location().first_line_number(), b.location().first_line_number()) << where;
    EXPECT_EQ(a.location().first_column_number(), b.location().first_column_number()) << where;
    EXPECT_EQ(a.location().length(), b.location().length()) << where;
    EXPECT_TRUE(std::equal(a.comments().begin(), a.comments().end(), b.comments().begin(),
                           b.comments().end()))
        << where;
    switch (a.type()) {
    case toml::value_t::integer:
        EXPECT_EQ(a.as_integer(), b.as_integer()) << where;
        EXPECT_EQ(toml::to_string(a.as_integer_fmt().fmt), toml::to_string(b.as_integer_fmt().fmt))
            << where;
        EXPECT_EQ(a.as_integer_fmt().width, b.as_integer_fmt().width) << where;
        EXPECT_EQ(a.as_integer_fmt().spacer, b.as_integer_fmt().spacer) << where;
        EXPECT_EQ(a.as_integer_fmt().suffix, b.as_integer_fmt().suffix) << where;
        break;
    case toml::value_t::floating:
        // NaN never equals itself, so two NaNs count as the same value (as in "a = -nan").
        EXPECT_TRUE(a.as_floating() == b.as_floating() ||
                    (std::isnan(a.as_floating()) && std::isnan(b.as_floating())))
            << where;
        EXPECT_EQ(a.as_floating_fmt(), b.as_floating_fmt()) << where;
        break;
    case toml::value_t::boolean: EXPECT_EQ(a.as_boolean(), b.as_boolean()) << where; break;
    case toml::value_t::string:
        EXPECT_EQ(a.as_string(), b.as_string()) << where;
        EXPECT_EQ(a.as_string_fmt(), b.as_string_fmt()) << where;
        break;
    case toml::value_t::offset_datetime:
        EXPECT_EQ(a.as_offset_datetime(), b.as_offset_datetime()) << where;
        break;
    case toml::value_t::local_datetime:
        EXPECT_EQ(a.as_local_datetime(), b.as_local_datetime()) << where;
        break;
    case toml::value_t::local_date: EXPECT_EQ(a.as_local_date(), b.as_local_date()) << where; break;
    case toml::value_t::local_time: EXPECT_EQ(a.as_local_time(), b.as_local_time()) << where; break;
    case toml::value_t::array:
        EXPECT_EQ(a.as_array_fmt(), b.as_array_fmt()) << where;
        ASSERT_EQ(a.as_array().size(), b.as_array().size()) << where;
        for (std::size_t i = 0; i < a.as_array().size(); ++i)
            expect_same_value(a.as_array()[i], b.as_array()[i], where + "[" + std::to_string(i) + "]");
        break;
    // The two configurations may store keys in different orders, so each key is looked up rather
    // than paired by position once the sizes match.
    case toml::value_t::table:
        EXPECT_EQ(a.as_table_fmt(), b.as_table_fmt()) << where;
        ASSERT_EQ(a.as_table().size(), b.as_table().size()) << where;
        for (const auto& [key, value] : a.as_table()) {
            ASSERT_TRUE(b.contains(key)) << where << "." << key;
            expect_same_value(value, b.at(key), where + "." + key);
        }
        break;
    default: break;
    }
}

// Error texts must match exactly too, which holds because parse_dec_integer copies toml11's
// messages on the path it takes over.
void expect_read_as_toml11_reads(const std::string& text) {
    const auto ours = parse_with<toml::type_config>(text);
    const auto reference = parse_with<toml::ordered_type_config>(text);
    ASSERT_EQ(ours.is_ok(), reference.is_ok())
        << text << "\n" << (ours.is_ok() ? reference.as_err() : ours.as_err());
    if (ours.is_ok())
        expect_same_value(ours.as_ok(), reference.as_ok(), text);
    else
        EXPECT_EQ(ours.as_err(), reference.as_err()) << text;
}

// The integers probe the edge of the fast path. Eighteen digits fit it, while a 19th digit is no
// number end and falls to toml11's body, which also reports 9223372036854775808 as overflow.
// Leading zeros such as "01" and underscores also leave the fast path.
TEST(TomlParser, ReadsNumbersAndBlanksAsToml11Does) {
    const std::string cases[] = {
        // plain integers, the fast case, and their neighbours
        "a = 0", "a = -0", "a = +0", "a = 7\n", "a = -12", "a = +12\r\n",
        "a = 123456789012345678", "a = -123456789012345678", "a = 1234567890123456789",
        "a = 9223372036854775807", "a = -9223372036854775808", "a = 9223372036854775808",
        "a = 99999999999999999999",
        "a = 1_000", "a = 1__0", "a = 1_", "a = _1", "a = 01", "a = 00", "a = -01", "a = 0_1",
        "a = 0x1F", "a = 0o17", "a = 0b101", "a = -0x1", "a = 0xG",
        "a = 1e3", "a = 1E3", "a = 1.5", "a = -1.5e-3", "a = 1.", "a = .5", "a = inf",
        "a = -nan", "a = 12a", "a = 12-", "a = 12:3", "a = 1+2", "a = 3 4",
        "a = 1979-05-27", "a = 07:32:00", "a = 1979-05-27T07:32:00Z",
        "a = 1979-05-27 07:32:00.5", "a = 1979-05-27T7:32:00", "a = 1979-05-27 7:00",
        "a = 1 # note", "a = 1# note\nb = 2", "a = 1\rb = 2",
        // arrays and inline tables: every character that may end a number
        "a = [1,2,3]", "a = [1 , -2,\n 3 ,]", "a = [\t1,\t2\t]", "a = [\r\n1,\r\n2\r\n]",
        "a = [1,\n\n   \n2]", "a = [[1, 2], [3], []]", "a = [1, 2.5, \"x\"]", "a = [1\r2]",
        "a = {x = 1, y = -2}", "a = {x = [0, 10], y = {z = 3}}", "a = {x = 1 }", "a = [1,2",
        "a = [ # one\n 1, # two\n 2 # three\n ]", "a = [\n  # c\r\n  1]\n",
        // blanks and comments between entries
        "\n\n  # top\n\ta = 3\n", "a = 1\n\n\n# c\n\nb = 2\n", "\t \t a = 1", "a = 1   \n",
        "[t]\n  x = 1\n\n[[u]]\n\ty = 2\n[[u]]\ny = 3\n", "# only a comment", "",
    };
    for (const auto& text : cases) expect_read_as_toml11_reads(text);
}

// Every rule file shipped, and the fuzzer's smallest profile, read both ways (valid files
// only: on some broken ones toml11's own recovery, the reference, never ends).
TEST(TomlParser, ReadsTheShippedRuleFilesAsToml11Does) {
    // Counts the files read, so an empty or moved folder fails the final check instead of passing
    // silently.
    std::size_t files = 0;
    for (const char* folder : {"/profiles", "/fuzz/fixture"}) {
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(std::string(ZIWEI_SOURCE_DIR) + folder)) {
            if (entry.path().extension() != ".toml") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            // Names the file in any failure raised by the comparison.
            SCOPED_TRACE(entry.path().string());
            expect_read_as_toml11_reads(text);
            ++files;
        }
    }
    EXPECT_GE(files, 6u);
}

// Random arrays of number pieces and blanks (no '=' or '#': on those toml11's own error
// recovery, the reference here, may never end).
TEST(TomlParser, ReadsRandomNumberArraysAsToml11Does) {
    const std::vector<std::string> pieces = {
        "0", "1", "7", "12", "-", "+", "_", ".", "e", ":", "x", "123456789012345678",
        "9223372036854775807", " ", "\t", "\n", "\r\n", "\r", ",", ", ", "[", "]", "{", "}",
        "a", "\"s\"", "inf", "1979-05-27", "07:32:00", "T"};
    // A fixed seed makes every run draw the same 3000 texts, so a failure can be reproduced.
    std::mt19937 random(20261215);
    for (int round = 0; round < 3000; ++round) {
        std::string text = "a = [";
        // One to twelve pieces per text.
        const int count = 1 + static_cast<int>(random() % 12);
        for (int k = 0; k < count; ++k) text += pieces[random() % pieces.size()];
        // Half the texts keep their array open, exercising the error paths.
        if (random() % 2) text += "]";
        expect_read_as_toml11_reads(text);
        // Stops at the first mismatch rather than repeating it in many rounds.
        if (HasFatalFailure() || HasNonfatalFailure()) break;
    }
}

// A plain integer and a literal string read back through toml::find.
TEST(OpenTomlFile, ParsesAWholeFile) {
    RuleFolder folder;
    const auto document = open_toml_file(folder.write("x.toml", "format_version = 1\nk = 'v'\n"));
    EXPECT_EQ(toml::find<std::int64_t>(document, "format_version"), 1);
    EXPECT_EQ(toml::find<std::string>(document, "k"), "v");
}

// The cases cover both not-found causes: "absent.toml" (ENOENT), and "plain/x.toml", where a
// regular file stands in the folder's place (ENOTDIR). "sub" and /dev/null exist but are not
// regular files, so they give the general open failure.
TEST(OpenTomlFile, Failures) {
    RuleFolder folder;
    std::filesystem::create_directories(folder.path("sub"));
    folder.write("plain", "x = 1\n");
    // The null byte sits inside a path that is valid UTF-8, so only the separate null-byte check
    // refuses it.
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
            // The open errors reach the caller as they are thrown, not as RuleLoadError.
            EXPECT_EQ(dynamic_cast<const RuleLoadError*>(&e), nullptr) << "wrapped by the loader";
        }
    }
}

// The path given to the parser must appear in its syntax error.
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
