// Opening and checking rule files before the TOML parser sees them.
#pragma once

#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/toml_parser.hpp"

namespace veskor::ziwei {

// Parses one TOML 1.0.0 file whole and closes it. Throws RuleFileNotFoundError for a
// missing file, std::runtime_error for a bad path, another open failure or nesting deeper
// than kMaxTomlNesting, and the parser library's own errors for bad TOML.
toml::value open_toml_file(const std::string& path);

// What open_toml_file does once it has read the file: the checks and the parse of its bytes,
// with `path` naming it in messages. Throws as open_toml_file does, less the opening.
toml::value parse_toml_bytes(std::vector<unsigned char> bytes, const std::string& path);

}  // namespace veskor::ziwei

namespace veskor::ziwei::detail {

// Well-formed UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool is_valid_utf8(std::string_view text) noexcept;

// Opens a file for reading as bytes: the only platform-specific step of file access.
// Throws RuleFileNotFoundError when the file or a folder on its path is missing and
// std::runtime_error naming the path for any other failure (texts in toml_file.cpp).
std::ifstream open_rule_stream(const std::string& path);

// The bytes of the file at `path`, the path checked first (not empty, at most
// kMaxTomlPathBytes, valid UTF-8, no null byte). Throws as open_toml_file does for the path
// and the reading (its parsing aside).
std::vector<unsigned char> read_rule_file(const std::string& path);

// Whether the tables, dotted keys and arrays of a TOML text nest at most kMaxTomlNesting
// deep. An over-estimate read from the brackets and key dots outside strings and comments.
bool toml_nesting_within_limit(std::span<const unsigned char> text) noexcept;

// Replaces every comment with blanks (comments carry no rules), so that the parser's error
// recovery, which reads quotes more loosely, meets as few as possible. False, with the text
// partly blanked, when a comment holds a control character or invalid UTF-8, which TOML
// forbids.
bool blank_toml_comments(std::span<unsigned char> text) noexcept;

// Whether every multi-line string ("""...""" or '''...''') closes. One that runs to the end
// of the file hides the rest from the checks above while the parser, failing on it, reads
// on; expects comments already blanked.
bool toml_multiline_strings_end(std::span<const unsigned char> text) noexcept;

}  // namespace veskor::ziwei::detail
