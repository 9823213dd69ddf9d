// toml11, as the catalog parses with it: include this instead of <toml.hpp>, so that every
// translation unit sees the two repairs below before it could instantiate the parser.
#pragma once

#include <toml.hpp>

// The two replacements below are copies of toml11 4.4's own functions with one repair each;
// another toml11 may have changed what they replace, so they are checked against it anew.
#if TOML11_VERSION_MAJOR != 4 || TOML11_VERSION_MINOR != 4
#error "the loader's parser repairs are written against toml11 4.4"
#endif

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

}  // namespace toml::detail
