#include "catalog/toml_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

#include "catalog/toml_parser.hpp"

#include "catalog/constants.hpp"
#include "catalog/loader.hpp"
#include "catalog/rule_error.hpp"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace veskor::ziwei {
namespace detail {
namespace {

std::runtime_error open_failure(const std::string& path) {
    return std::runtime_error("failed to open TOML file '" + path + "'");
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;   // bounds of the second byte exclude overlongs,
        unsigned char high = 0xBF;  // surrogates and values beyond U+10FFFF
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        const auto second = static_cast<unsigned char>(text[i + 1]);
        if (second < low || second > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < 0x80 || next > 0xBF) return false;
        }
        i += length;
    }
    return true;
}

std::ifstream open_rule_stream(const std::string& path) {
#if defined(_WIN32)
    const int size = static_cast<int>(path.size());
    const int wide_count =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, nullptr, 0);
    if (wide_count <= 0) throw std::runtime_error("TOML path is not valid UTF-8");
    std::wstring wide(static_cast<std::size_t>(wide_count), L'\0');  // plus its terminator
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, wide.data(),
                            wide_count) != wide_count)
        throw std::runtime_error("failed to convert TOML path to UTF-16");
    errno = 0;
    std::ifstream stream(wide.c_str(), std::ios::binary);
    const int error = errno;
    if (!stream.is_open()) {
        if (error == ENOENT) throw RuleFileNotFoundError("TOML file not found '" + path + "'");
        throw open_failure(path);
    }
    return stream;
#else
    // Only regular files: opening a FIFO would block, and a device or folder never
    // yields a rule file (the wide-character open refuses folders likewise).
    std::error_code status_error;
    const auto status = std::filesystem::status(path, status_error);
    if (!status_error && status.type() != std::filesystem::file_type::regular)
        throw open_failure(path);
    errno = 0;
    std::ifstream stream(path, std::ios::binary);
    const int error = errno;
    if (!stream.is_open()) {
        if (error == ENOENT || error == ENOTDIR)
            throw RuleFileNotFoundError("TOML file not found '" + path + "'");
        throw open_failure(path);
    }
    return stream;
#endif
}

namespace {

bool bytes_start_with(std::span<const unsigned char> text, std::size_t at, std::string_view s) {
    if (text.size() - at < s.size()) return false;
    for (std::size_t k = 0; k < s.size(); ++k)
        if (text[at + k] != static_cast<unsigned char>(s[k])) return false;
    return true;
}

// Index of the last byte of the string opened at `at` (or of the byte before the line feed
// that ends a broken single-line one, or of the last byte of the text for a multi-line one
// that never ends, which then sets *open_to_the_end).
std::size_t toml_string_end(std::span<const unsigned char> text, std::size_t at,
                            bool* open_to_the_end = nullptr) {
    const std::size_t n = text.size();
    const unsigned char quote = text[at];
    const bool escapes = quote == '"';
    const std::string_view triple = escapes ? "\"\"\"" : "'''";
    if (bytes_start_with(text, at, triple)) {
        std::size_t k = at + 3;
        while (k < n && !bytes_start_with(text, k, triple))
            k += (escapes && text[k] == '\\') ? 2 : 1;
        if (k >= n) {
            if (open_to_the_end != nullptr) *open_to_the_end = true;
            return n - 1;
        }
        // Up to two quotes may end the content right before the closing three.
        std::size_t end = k + 2;
        while (end + 1 < n && text[end + 1] == quote && end - k < 4) ++end;
        return end;
    }
    std::size_t k = at + 1;
    while (k < n && text[k] != quote && text[k] != '\n') k += (escapes && text[k] == '\\') ? 2 : 1;
    if (k >= n) return n - 1;
    return text[k] == '\n' ? k - 1 : k;
}

}  // namespace

bool blank_toml_comments(std::span<unsigned char> text) noexcept {
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] == '"' || text[i] == '\'') {
            i = toml_string_end(text, i);
        } else if (text[i] == '#') {
            std::size_t end = i + 1;
            while (end < n && text[end] != '\n') ++end;
            if (end > i + 1 && text[end - 1] == '\r' && end < n) --end;  // keep CRLF whole
            for (std::size_t k = i + 1; k < end; ++k)
                if ((text[k] < 0x20 && text[k] != '\t') || text[k] == 0x7F) return false;
            const std::string_view body(reinterpret_cast<const char*>(text.data()) + i, end - i);
            if (!is_valid_utf8(body)) return false;
            std::fill(text.begin() + static_cast<std::ptrdiff_t>(i),
                      text.begin() + static_cast<std::ptrdiff_t>(end), ' ');
            i = end - 1;
        }
    }
    return true;
}

bool toml_multiline_strings_end(std::span<const unsigned char> text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '"' && text[i] != '\'') continue;
        bool open_to_the_end = false;
        i = toml_string_end(text, i, &open_to_the_end);
        if (open_to_the_end) return false;
    }
    return true;
}

bool toml_nesting_within_limit(std::span<const unsigned char> text) noexcept {
    // Each open array or inline table counts one level plus the dots of the key it is the
    // value of; a table header counts its dots plus two (table and array of tables).
    struct Frame {
        bool inline_table = false;
        std::size_t key_dots = 0;
    };
    std::array<Frame, kMaxTomlNesting> frames{};
    std::size_t frame_count = 0;
    std::size_t frames_depth = 0;  // sum over the open frames of key_dots + 1
    std::size_t header_depth = 0;
    std::size_t key_dots = 0;
    bool in_key = true;

    const std::size_t n = text.size();
    auto depth = [&] { return header_depth + frames_depth + key_dots + 1; };
    auto pop = [&] {
        --frame_count;
        key_dots = frames[frame_count].key_dots;
        frames_depth -= key_dots + 1;
        in_key = false;
    };

    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = text[i];
        if (c == '"' || c == '\'') {
            i = toml_string_end(text, i);
        } else if (c == '#') {
            while (i + 1 < n && text[i + 1] != '\n') ++i;
        } else if (c == '\n') {
            if (frame_count == 0) {
                in_key = true;
                key_dots = 0;
            }
        } else if (in_key) {
            if (c == '.') {
                ++key_dots;
                if (depth() > kMaxTomlNesting) return false;
            } else if (c == '=') {
                in_key = false;
            } else if (c == '[' && frame_count == 0) {
                std::size_t dots = 0;
                std::size_t k = i + 1;
                for (; k < n && text[k] != ']' && text[k] != '\n'; ++k) {
                    if (text[k] == '"' || text[k] == '\'')
                        k = toml_string_end(text, k);
                    else if (text[k] == '.')
                        ++dots;
                }
                header_depth = dots + 2;
                if (depth() > kMaxTomlNesting) return false;
                i = k < n && text[k] == ']' ? k : k - 1;
            } else if (c == '}' && frame_count > 0 && frames[frame_count - 1].inline_table) {
                pop();
            }
        } else if (c == '[' || c == '{') {
            if (frame_count == frames.size()) return false;
            frames[frame_count++] = Frame{c == '{', key_dots};
            frames_depth += key_dots + 1;
            key_dots = 0;
            in_key = c == '{';
            if (depth() > kMaxTomlNesting) return false;
        } else if (frame_count > 0) {
            const bool inline_table = frames[frame_count - 1].inline_table;
            if ((c == ']' && !inline_table) || (c == '}' && inline_table)) {
                pop();
            } else if (c == ',' && inline_table) {
                in_key = true;
                key_dots = 0;
            }
        }
    }
    return true;
}

}  // namespace detail

std::vector<unsigned char> detail::read_rule_file(const std::string& path) {
    if (path.size() > kMaxTomlPathBytes) throw std::runtime_error("TOML path is too long");
    if (path.empty() || !is_valid_utf8(path))
        throw std::runtime_error("TOML path is not valid UTF-8");
    // The system would open the path cut at the first null byte: another file.
    if (path.find('\0') != std::string::npos)
        throw std::runtime_error("TOML path contains a null byte");

    std::vector<unsigned char> bytes;
    std::ifstream stream = open_rule_stream(path);
    std::array<char, 65536> buffer;
    while (stream.read(buffer.data(), buffer.size()), stream.gcount() > 0)
        bytes.insert(bytes.end(), buffer.data(), buffer.data() + stream.gcount());
    if (stream.bad()) throw std::runtime_error("failed to read TOML file '" + path + "'");
    return bytes;
}

toml::value open_toml_file(const std::string& path) {
    return parse_toml_bytes(detail::read_rule_file(path), path);
}

toml::value parse_toml_bytes(std::vector<unsigned char> bytes, const std::string& path) {
    if (!detail::toml_nesting_within_limit(bytes))
        throw std::runtime_error("TOML file '" + path + "' nests deeper than " +
                                 std::to_string(kMaxTomlNesting) + " levels");
    if (!detail::blank_toml_comments(bytes))
        throw std::runtime_error("TOML file '" + path +
                                 "' has a comment with a control character or invalid UTF-8");
    if (!detail::toml_multiline_strings_end(bytes))
        throw std::runtime_error("TOML file '" + path +
                                 "' has a multi-line string that never ends");
    return toml::parse(std::move(bytes), path);
}

}  // namespace veskor::ziwei

namespace toml::detail {
namespace {

// Characters that may follow a number in a valid document; a number followed by any other is
// left to toml11's own reading, which reports it.
bool ends_number(location::char_type c) noexcept {
    return c == ',' || c == ']' || c == '}' || c == ' ' || c == '\t' || c == '\n' ||
           c == '\r' || c == '#';
}

}  // namespace

// As toml11 4.4's own, except that a '=' never sends the location back to or before this
// array's '[': every skip then ends beyond where it began, so the recovery always advances.
template <>
void skip_array_like<type_config>(location& loc, const context<type_config>& ctx) {
    const auto& version = ctx.toml_spec();
    const std::size_t open = loc.get_location();
    loc.advance();
    while (!loc.eof()) {
        const char c = loc.current();
        if (c == '"' || c == '\'') {
            skip_string_like(loc, ctx);
        } else if (c == '#') {
            skip_comment_block(loc, ctx);
        } else if (c == '{') {
            skip_inline_table_like(loc, ctx);
        } else if (c == '[') {
            const location checkpoint = loc;
            if (syntax::std_table(version).scan(loc).is_ok() ||
                syntax::array_table(version).scan(loc).is_ok()) {
                loc = checkpoint;  // a table header: the array ended before it
                break;
            }
            skip_array_like(loc, ctx);
        } else if (c == '=') {
            // A key-value pair: the array lacks its ']'. Back to the start of the key's line
            // when that lies after this '['; otherwise the skip ends at the '=', where every
            // enclosing skip ends too (stepping back into the arrays would read them again).
            location line_start = loc;
            while (line_start.get_location() > open + 1) {
                line_start.retrace();
                if (line_start.current() == '\n') {
                    line_start.advance();
                    loc = line_start;
                    break;
                }
            }
            break;
        } else if (c == ']') {
            break;
        } else {
            loc.advance();
        }
    }
}

// As toml11 4.4's own, which never advances inside a comment it meets and so spins forever
// (the loader blanks comments first, but the recovery may read a quote differently and meet
// one); this one reads the comment to its line feed.
template <>
void skip_comment_block<type_config>(location& loc, const context<type_config>& ctx) {
    while (!loc.eof()) {
        skip_whitespace(loc, ctx);
        if (loc.current() == '#') {
            while (!loc.eof()) {
                const bool line_feed = loc.current() == '\n';
                loc.advance();
                if (line_feed) break;
            }
        } else if (!syntax::newline(ctx.toml_spec()).scan(loc).is_ok()) {
            return;  // neither a comment nor an empty line
        }
    }
}

// As toml11 4.4's own, step for step: a comment with its line end, a line end (LF or CRLF),
// a run of spaces, a run of tabs, until none of them follows.
template <>
cxx::optional<multiline_spacer<type_config>> skip_multiline_spacer<type_config>(
    location& loc, context<type_config>& ctx, const bool newline_found) {
    static thread_local auto comment_line = syntax::make_cache([](const auto& version) {
        return sequence(syntax::comment(version), syntax::newline(version));
    });
    multiline_spacer<type_config> spacer;
    spacer.newline_found = newline_found;
    spacer.indent_type = indent_char::none;
    spacer.indent = 0;

    const location::container_type& text = *loc.source();
    bool spacer_found = false;
    while (!loc.eof()) {
        const auto c = loc.current();
        const std::size_t at = loc.get_location();
        if (c == '#') {
            const auto comment_region = comment_line.at(ctx.toml_spec()).scan(loc);
            if (!comment_region.is_ok()) break;
            std::string comment = comment_region.as_string();
            comment.pop_back();  // the line feed
            if (!comment.empty() && comment.back() == '\r') comment.pop_back();
            spacer.newline_found = true;
            spacer.comments.push_back(std::move(comment));
            spacer.indent_type = indent_char::none;
            spacer.indent = 0;
        } else if (c == '\n' || (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) {
            loc.advance(c == '\n' ? 1 : 2);
            spacer.newline_found = true;
            spacer.comments.clear();
            spacer.indent_type = indent_char::none;
            spacer.indent = 0;
        } else if (c == ' ' || c == '\t') {
            std::size_t end = at + 1;
            while (end < text.size() && text[end] == c) ++end;
            loc.advance(end - at);
            spacer.indent_type = c == ' ' ? indent_char::space : indent_char::tab;
            spacer.indent = static_cast<std::int32_t>(end - at);
        } else {
            break;
        }
        spacer_found = true;
    }
    if (!spacer_found) return cxx::make_nullopt();
    return spacer;
}

template <>
bool skip_whitespace<type_config>(location& loc, const context<type_config>&) {
    const location::container_type& text = *loc.source();
    std::size_t end = loc.get_location();
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
    loc.advance(end - loc.get_location());
    return true;  // zero blanks match too
}

template <>
result<value_t, error_info> guess_number_type<type_config>(const location& first,
                                                           const context<type_config>& ctx) {
    const location::container_type& text = *first.source();
    std::size_t i = first.get_location();
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t digits_start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    const std::size_t digits = i - digits_start;
    if (digits > 0 && (digits == 1 || text[digits_start] != '0')) {
        if (i == text.size() || ends_number(text[i])) return ok(value_t::integer);
    }
    // Everything else goes to toml11's own body, which the ordered configuration still
    // instantiates (the guess reads only the version rules from its context).
    return guess_number_type(first, context<ordered_type_config>(ctx.toml_spec()));
}

template <>
result<basic_value<type_config>, error_info> parse_dec_integer<type_config>(
    location& loc, const context<type_config>& ctx) {
    const auto first = loc;
    const auto& version = ctx.toml_spec();
    const location::container_type& text = *loc.source();

    // The plain case: [+-]?(0|[1-9][0-9]{0,17}), then the end or a character that ends it.
    {
        std::size_t i = loc.get_location();
        const bool negative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const std::size_t digits_start = i;
        // At most 18 digits, which cannot overflow; after them a 19th digit is no character
        // that ends a number, and the case fails.
        std::int64_t magnitude = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - digits_start < 18) {
            magnitude = magnitude * 10 + (text[i] - '0');
            ++i;
        }
        const std::size_t digits = i - digits_start;
        if (digits > 0 && (digits == 1 || text[digits_start] != '0') &&
            (i == text.size() || ends_number(text[i]))) {
            const std::size_t width = i - first.get_location();
            loc.advance(width);
            integer_format_info fmt;
            fmt.fmt = integer_format::dec;
            fmt.width = width;
            return ok(basic_value<type_config>(negative ? -magnitude : magnitude, std::move(fmt),
                                               {}, region(first, loc)));
        }
    }

    // Otherwise as toml11 4.4's own.
    auto reg = syntax::dec_int(version).scan(loc);
    if (!reg.is_ok()) {
        return err(make_syntax_error("toml::parse_dec_integer: "
                                     "invalid integer: dec_int must be like: 42, 123_456_789",
                                     syntax::dec_int(version), loc));
    }
    auto str = reg.as_string();

    integer_format_info fmt;
    fmt.fmt = integer_format::dec;
    fmt.width = str.size() - static_cast<std::size_t>(std::count(str.begin(), str.end(), '_'));
    const auto first_underscore = std::find(str.rbegin(), str.rend(), '_');
    if (first_underscore != str.rend())
        fmt.spacer = static_cast<std::size_t>(std::distance(str.rbegin(), first_underscore));
    str.erase(std::remove(str.begin(), str.end(), '_'), str.end());

    auto src = source_location(region(loc));
    const auto val = type_config::parse_int(str, src, 10);
    if (val.is_err()) {
        loc = first;
        return err(val.as_err());
    }

    if (version.ext_num_suffix && loc.current() == '_') {
        const auto sfx_reg = syntax::num_suffix(version).scan(loc);
        if (!sfx_reg.is_ok()) {
            loc = first;
            return err(make_error_info("toml::parse_dec_integer: "
                                       "invalid suffix: should be `_ non-digit-graph (graph | _graph)`",
                                       source_location(region(loc)), "here"));
        }
        auto sfx = sfx_reg.as_string();
        sfx.erase(sfx.begin());  // the leading '_'
        fmt.suffix = sfx;
    }
    return ok(basic_value<type_config>(val.as_ok(), std::move(fmt), {}, std::move(reg)));
}

}  // namespace toml::detail
