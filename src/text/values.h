// The values of a demo's text: the cursor over a line and the readers of names,
// strings, bytes and numbers that the parser takes fields with.
#pragma once

#include "codec/codec.h"

#include <cstdint>
#include <string>
#include <string_view>

inline bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The cursor over one line of text, its comment cut off.
struct line_cursor {
    std::string_view text;
    std::size_t at = 0;

    void skip() {
        while (at < text.size() && is_space(text[at]))
            ++at;
    }
    bool done() {
        skip();
        return at >= text.size();
    }
    std::string_view word() {
        skip();
        const std::size_t start = at;
        while (at < text.size() && !is_space(text[at]) && text[at] != '=')
            ++at;
        return text.substr(start, at - start);
    }
    std::string_view token() {
        skip();
        const std::size_t start = at;
        while (at < text.size() && !is_space(text[at]))
            ++at;
        return text.substr(start, at - start);
    }
};

// A field's name, kept for the whole run (a field refers to its name by pointer).
const char* intern(std::string_view name);

// The line without its comment: a '#' outside a string starts one.
std::string_view strip_comment(std::string_view line);

// Pairs of hexadecimal digits (blanks between them allowed) as bytes; false with `why`.
bool parse_hex(std::string_view digits, std::string& out, std::string& why);

// A quoted string at the cursor, its escapes resolved; false with `why`.
bool parse_string(line_cursor& c, std::string& out, std::string& why);

// An integer: decimal with a sign, or hexadecimal after 0x.
bool parse_integer(std::string_view s, std::int64_t& value);

// A real: decimal or exponent form, inf, nan, or nan:0xBITS for a no-number's bits.
bool parse_real(std::string_view s, double& value, std::uint32_t& bits);

// A value after '=' into the field: a string, bytes in brackets, an integer or a real;
// false with `why`.
bool parse_value(line_cursor& c, codec_field& f, std::string& why);
