// Opening and checking rule files before the TOML parser sees them.
#pragma once

#include <fstream>
#include <span>
#include <string>
#include <string_view>

namespace veskor::ziwei::detail {

// Well-formed UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool is_valid_utf8(std::string_view text) noexcept;

// Opens a file for reading as bytes: the only platform-specific step of file access.
// Throws RuleFileNotFoundError when the file or a folder on its path is missing and
// std::runtime_error "failed to open TOML file '<path>'" for any other failure.
std::ifstream open_rule_stream(const std::string& path);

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
