// toml11, as the catalog parses with it: include this instead of <toml.hpp>, so that every
// translation unit sees the replacements below before it could instantiate the parser.
#pragma once

#include <toml11/version.hpp>

// The replacements below stand in for toml11 4.4's own functions, two with a repair each and
// the others for speed; another toml11 may have changed what they replace, so they are checked
// against it anew.
#if TOML11_VERSION_MAJOR != 4 || TOML11_VERSION_MINOR != 4
#error "the loader's parser replacements are written against toml11 4.4"
#endif

// The parser alone first: the rest of toml11 (its literal operator) instantiates the parser
// for type_config, after which no function of it can be replaced.
#include <toml11/parser.hpp>

// Rule files are TOML 1.0.0, the version toml11 4 reads when a parse names none.

namespace toml::detail {

// toml11 4.4's error recovery, meeting a '=' inside an array (it guesses a missing ']'),
// steps back to the start of the line. When the array's own '[' stands on that line, the
// caller reads the same array again, without end, until the stack runs out. The
// replacement, defined with the file loader, never steps back to or before that '['.
template <>
void skip_array_like<type_config>(location& loc, const context<type_config>& ctx);

// Its comment skipping never advances inside a comment, and so never returns; the
// replacement reads the comment to its line feed.
template <>
void skip_comment_block<type_config>(location& loc, const context<type_config>& ctx);

// Its blank skipping builds a tree of scanners, with a heap allocation per node, at every
// call, which made it the better part of a rule file's parse. The replacement reads blanks
// and line ends itself and scans comments with toml11's own grammar, built once.
template <>
cxx::optional<multiline_spacer<type_config>> skip_multiline_spacer<type_config>(
    location& loc, context<type_config>& ctx, bool newline_found);

// Its blank skipping within a line, likewise: the replacement reads the blanks itself.
template <>
bool skip_whitespace<type_config>(location& loc, const context<type_config>& ctx);

// Its number guessing tries every date and time form before integers. The replacement tells
// a plain decimal integer (no underscore, no leading zero, followed by a blank, a line end,
// ',', ']', '}', '#' or the end) at once and leaves everything else to toml11's own.
template <>
result<value_t, error_info> guess_number_type<type_config>(const location& first,
                                                           const context<type_config>& ctx);

// Its decimal integer reading scans the digits with the grammar's scanners, formats an error
// location in advance and reads the value through a string stream. The replacement reads a
// plain integer of up to 18 digits (which cannot overflow) directly and is toml11's own for
// everything else.
template <>
result<basic_value<type_config>, error_info> parse_dec_integer<type_config>(
    location& loc, const context<type_config>& ctx);

}  // namespace toml::detail

#include <toml.hpp>
