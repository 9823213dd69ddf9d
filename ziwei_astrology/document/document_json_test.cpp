// The JSON text must be Python's json.dumps byte for byte: the expected texts below are what
// CPython 3 writes (repr of floats, ensure_ascii=False escapes, indent layout), not what this
// writer computes.
#include "document/document_json.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace veskor::ziwei::document {
namespace {

// Each case gives a double and the exact text append_python_float must append.
struct FloatCase {
    double value;
    const char* python;  // repr(value)
};

TEST(DocumentJson, FloatsAsPythonsRepr) {
    // The cases sit on each side of every switch the format makes. 0.0001 becomes 1e-05, 16-digit
    // integers keep ".0" while 1e16 takes "e+", and exponents are padded to two digits. Negative
    // zero keeps its sign, and the subnormal minimum and the largest double are included.
    const FloatCase cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {100.0, "100.0"},
        {0.5, "0.5"},
        {13.4, "13.4"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.5208333333333334, "0.5208333333333334"},  // an instant's day fraction
        {0.04791666666666667, "0.04791666666666667"},
        {2447932.5, "2447932.5"},
        {0.0001, "0.0001"},  // the last plain decimal before an exponent
        {0.00001, "1e-05"},
        {0.000123, "0.000123"},
        {1.5e-7, "1.5e-07"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},  // 16 digits still plain
        {1e16, "1e+16"},
        {1.2345678901234568e+17, "1.2345678901234568e+17"},
        {1e22, "1e+22"},
        {-2.5e300, "-2.5e+300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {-87.6, "-87.6"},
    };
    for (const FloatCase& c : cases) {
        // The "x" prefix checks that the text is appended after existing content rather than
        // replacing it.
        std::string out = "x";
        EXPECT_TRUE(append_python_float(c.value, &out)) << c.python;
        EXPECT_EQ(out, std::string("x") + c.python);
    }
}

TEST(DocumentJson, NoTextForNanOrInfinity) {
    for (const double value : {std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()}) {
        // Starting from "kept" shows that a refused value appends nothing.
        std::string out = "kept";
        EXPECT_FALSE(append_python_float(value, &out));
        EXPECT_EQ(out, "kept");
        out = "[";
        // The same value placed inside an array makes the whole append_json call fail.
        EXPECT_EQ(append_json(JsonValue(JsonArray{1, value}), &out), kInvalidArgument);
    }
}

TEST(DocumentJson, StringsEscapedAsJsonDumpsWithoutAsciiEscapes) {
    // The string with \x00 is built with an explicit length so that its leading NUL byte is part
    // of the text. Control characters without a short escape take lowercase hex.
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},            // DEL is kept
        {"紫微 Zi Wei", "\"紫微 Zi Wei\""},  // beyond ASCII kept as UTF-8
        {"\u2028\U0001F600", "\"\u2028\U0001F600\""},
        {"/", R"("/")"},
    };
    for (const auto& [text, json] : cases) {
        std::string out;
        append_json_string(text, &out);
        EXPECT_EQ(out, json);
    }
}

TEST(DocumentJson, ValuesWithJsonDumpsSeparatorsAndOrder) {
    // Members are written in insertion order, with "z" first rather than sorted. -9007199254740993
    // lies past 2^53, so it checks that integers keep every digit instead of passing through a
    // double.
    const JsonValue value(JsonObject{
        {"z", nullptr},
        {"a", JsonArray{true, false, std::int64_t{-9007199254740993}, 0.25, "x"}},
        {"empty", JsonObject{}},
        {"list", JsonArray{}},
        {"nested", JsonObject{{"k", JsonArray{JsonArray{1}}}}},
    });
    std::string out;
    ASSERT_EQ(append_json(value, &out), kOk);
    EXPECT_EQ(out, R"({"z": null, "a": [true, false, -9007199254740993, 0.25, "x"], )"
                   R"("empty": {}, "list": [], "nested": {"k": [[1]]}})");
}

TEST(DocumentJson, IntegersAroundTheSmallNumberTable) {
    // Each group of cases sits on a digit-count boundary (1, 2, 3 and 4 digits) together with the
    // int64 extremes. The minimum has no positive int64 of the same size.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0"},
        {7, "7"},
        {9, "9"},
        {10, "10"},
        {99, "99"},
        {100, "100"},
        {999, "999"},
        {1000, "1000"},
        {2024, "2024"},
        {-1, "-1"},
        {-999, "-999"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const auto& [value, text] : cases) {
        std::string out = "[";
        ASSERT_EQ(append_json(JsonValue(value), &out), kOk);
        EXPECT_EQ(out, std::string("[") + text) << text;
    }
}

TEST(DocumentJson, IndentLaysOutAsJsonDumps) {
    // The string cases hold an escaped quote and an escaped backslash right before a closing
    // quote, so layout must track escapes to know where each string ends.
    const std::pair<std::string, std::string> cases[] = {
        {"{}", "{}"},
        {"[]", "[]"},
        {"1", "1"},
        {R"({"a": [1, 2], "b": {}})", "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}"},
        // Separators and brackets inside strings stay as they are.
        {R"(["a, b", "{[: ]}", "q\", x"])",
         "[\n  \"a, b\",\n  \"{[: ]}\",\n  \"q\\\", x\"\n]"},
        {R"([[], [{}], {"k": "\\"}])",
         "[\n  [],\n  [\n    {}\n  ],\n  {\n    \"k\": \"\\\\\"\n  }\n]"},
    };
    for (const auto& [compact, indented] : cases) EXPECT_EQ(indent_json(compact, 2), indented);
    // An indent of 0 still breaks lines, only with no spaces in front.
    EXPECT_EQ(indent_json(R"({"a": [1]})", 0), "{\n\"a\": [\n1\n]\n}");
}

}  // namespace
}  // namespace veskor::ziwei::document
