// The readers of the values of a demo's text.
#include "text/values.h"

#include "store/intscan.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <unordered_set>

namespace {

// A hexadecimal digit's value, or -1.
int hex_value(char c) {
    const int v = digit_value(c);
    return v < 16 ? v : -1;
}

} // namespace

// Field names, kept for the whole run: a field refers to its name by pointer. The
// names of a text are few, so a table of the last name by a hash of its letters
// finds nearly all of them without the set.
const char* intern(std::string_view name) {
    static std::unordered_set<std::string> names;
    struct slot {
        std::string_view name;
        const char* kept = nullptr;
    };
    static slot recent[1024];
    // Length, first, middle and last letters tell the names of a text apart.
    const auto letter = [&name](std::size_t k) { return static_cast<unsigned char>(name[k]); };
    const std::uint32_t hash = name.empty() ? 0
                                            : static_cast<std::uint32_t>(name.size()) * 97U +
                                                  letter(0) * 31U + letter(name.size() / 2) * 7U +
                                                  letter(name.size() - 1);
    slot& s = recent[hash & 1023U];
    if (s.kept != nullptr && s.name == name)
        return s.kept;
    const char* kept = names.emplace(name).first->c_str();
    s = {std::string_view(kept, name.size()), kept};
    return kept;
}

// The line without its comment: a '#' outside a string starts one.
std::string_view strip_comment(std::string_view line) {
    if (line.find('#') == std::string_view::npos)
        return line;
    bool quoted = false;
    for (std::size_t k = 0; k < line.size(); ++k) {
        const char c = line[k];
        if (quoted && c == '\\')
            ++k;
        else if (c == '"')
            quoted = !quoted;
        else if (c == '#' && !quoted)
            return line.substr(0, k);
    }
    return line;
}

bool parse_hex(std::string_view digits, std::string& out, std::string& why) {
    out.clear();
    int high = -1;
    for (const char c : digits) {
        if (is_space(c))
            continue;
        const int v = hex_value(c);
        if (v < 0) {
            why = "bytes are pairs of hexadecimal digits";
            return false;
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) {
        why = "bytes are pairs of hexadecimal digits";
        return false;
    }
    return true;
}

// A quoted string at the cursor, its escapes resolved.
bool parse_string(line_cursor& c, std::string& out, std::string& why) {
    out.clear();
    ++c.at; // the opening quote
    while (c.at < c.text.size()) {
        const char ch = c.text[c.at++];
        if (ch == '"')
            return true;
        if (ch != '\\') {
            out.push_back(ch);
            continue;
        }
        if (c.at >= c.text.size())
            break;
        const char e = c.text[c.at++];
        if (e == 'n')
            out.push_back('\n');
        else if (e == 't')
            out.push_back('\t');
        else if (e == 'r')
            out.push_back('\r');
        else if (e == '"' || e == '\\')
            out.push_back(e);
        else if (e == 'x' && c.at + 2 <= c.text.size() && hex_value(c.text[c.at]) >= 0 &&
                 hex_value(c.text[c.at + 1]) >= 0) {
            out.push_back(
                static_cast<char>(hex_value(c.text[c.at]) << 4 | hex_value(c.text[c.at + 1])));
            c.at += 2;
        } else {
            why = "unknown escape in a string";
            return false;
        }
    }
    why = "a string without its closing quote";
    return false;
}

// An integer: decimal with a sign, or hexadecimal after 0x.
bool parse_integer(std::string_view s, std::int64_t& value) {
    bool negative = false;
    std::size_t at = 0;
    if (at < s.size() && (s[at] == '-' || s[at] == '+'))
        negative = s[at++] == '-';
    int base = 10;
    if (s.size() - at > 2 && s[at] == '0' && (s[at + 1] == 'x' || s[at + 1] == 'X')) {
        base = 16;
        at += 2;
    }
    if (at >= s.size())
        return false;
    std::uint64_t magnitude = 0;
    const auto result = std::from_chars(s.data() + at, s.data() + s.size(), magnitude, base);
    if (result.ec != std::errc{} || result.ptr != s.data() + s.size() ||
        magnitude > (std::uint64_t{1} << 62))
        return false;
    value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

// A real: decimal or exponent form, inf, nan, or nan:0xBITS for a no-number's bits.
bool parse_real(std::string_view s, double& value, std::uint32_t& bits) {
    bits = 0;
    const bool negative = !s.empty() && s[0] == '-';
    const std::string_view body = negative || (!s.empty() && s[0] == '+') ? s.substr(1) : s;
    if (body == "inf") {
        value = negative ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    if (body == "nan" || body.starts_with("nan:")) {
        std::int64_t raw = negative ? 0xFFC00000 : 0x7FC00000;
        if (body.size() > 3 && (!parse_integer(body.substr(4), raw) || raw < 0 || raw > 0xFFFFFFFF))
            return false;
        bits = static_cast<std::uint32_t>(raw);
        if (!std::isnan(std::bit_cast<float>(bits)))
            return false;
        value = std::nan("");
        return true;
    }
    if (s.empty())
        return false;
    const auto result =
        std::from_chars(s.data() + (s[0] == '+' ? 1 : 0), s.data() + s.size(), value);
    return result.ec == std::errc{} && result.ptr == s.data() + s.size();
}

namespace {

constexpr double powers_of_ten[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

/*
 * The common numbers, decimal digits with a sign and a point, at most 15 digits: an
 * integer, or the real n / 10^d. Both are exact doubles and the division rounds once,
 * so the real is the one the general reader gives. False for any other form.
 */
bool parse_plain_number(std::string_view t, codec_field& f) {
    std::size_t at = 0;
    const bool negative = t[0] == '-';
    if (negative)
        ++at;
    std::int64_t n = 0;
    int digits = 0;
    int decimals = -1;
    for (; at < t.size(); ++at) {
        const char c = t[at];
        if (c >= '0' && c <= '9') {
            if (++digits > 15)
                return false; // longer numbers go to the general reader
            n = n * 10 + (c - '0');
            if (decimals >= 0)
                ++decimals;
        } else if (c == '.' && decimals < 0) {
            decimals = 0;
        } else {
            return false;
        }
    }
    if (digits == 0)
        return false;
    if (decimals < 0 && !(negative && n == 0)) {
        f.kind = field_kind::integer;
        f.integer = negative ? -n : n;
        return true;
    }
    const double value = static_cast<double>(n) / powers_of_ten[decimals < 0 ? 0 : decimals];
    f.kind = field_kind::real;
    f.real = negative ? -value : value;
    f.integer = 0;
    return true;
}

} // namespace

// A value after '=': a string, bytes in brackets, an integer or a real.
bool parse_value(line_cursor& c, codec_field& f, std::string& why) {
    if (c.at < c.text.size() && c.text[c.at] == '"') {
        f.kind = field_kind::text;
        return parse_string(c, f.text, why);
    }
    if (c.at < c.text.size() && c.text[c.at] == '[') {
        const std::size_t close = c.text.find(']', c.at);
        if (close == std::string_view::npos) {
            why = "bytes without their closing ']'";
            return false;
        }
        f.kind = field_kind::raw;
        const std::string_view digits = c.text.substr(c.at + 1, close - c.at - 1);
        c.at = close + 1;
        return parse_hex(digits, f.text, why);
    }
    const std::string_view t = c.token();
    if (t.empty()) {
        why = "a field without a value";
        return false;
    }
    if (parse_plain_number(t, f))
        return true;
    // "-0" is the real -0 (a float's sign bit), not the integer 0.
    if (parse_integer(t, f.integer) && !(f.integer == 0 && t[0] == '-')) {
        f.kind = field_kind::integer;
        return true;
    }
    const std::size_t sign = t[0] == '-' || t[0] == '+' ? 1 : 0;
    if (t.size() > sign && t.find_first_not_of("0123456789", sign) == std::string_view::npos) {
        why.assign(1, '\'');
        why.append(t);
        why.append("' is too large a number");
        return false;
    }
    std::uint32_t bits = 0;
    if (parse_real(t, f.real, bits)) {
        f.kind = field_kind::real;
        f.integer = bits;
        return true;
    }
    why.assign(1, '\'');
    why.append(t);
    why.append("' is no value");
    return false;
}
