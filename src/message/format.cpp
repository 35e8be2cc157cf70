// The trace formatter: printf's rules for flags, width and precision. The digits of
// the usual values are made here, exactly; the others come from std::to_chars, whose
// fixed notation with a given precision gives exactly the digits of printf in the C
// locale, so no C library is asked for them.
#include "message/format.h"

#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace {

// One parsed conversion: its flags, width, precision and type.
struct conversion {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    int width = 0;
    int precision = -1; // -1 when none is given
    int narrow = 0;     // 1 for the h modifier, 2 for hh
    char type = 0;
};

// Reals with a larger precision go through snprintf rather than a larger buffer.
constexpr int max_precision = 100;
// Fixed notation of the largest double: 309 digits, the point and the precision's
// digits, with room for the point that '#' adds.
constexpr std::size_t real_chars = 309 + 1 + max_precision + 1;

// The value of a conversion, converted as format_trace's contract says.
int as_integer(const trace_value* value) {
    if (value == nullptr)
        return 0;
    switch (value->type) {
    case trace_value::kind::integer:
        return value->integer;
    case trace_value::kind::real:
        return value->real > -2147483649.0 && value->real < 2147483648.0
                   ? static_cast<int>(value->real)
                   : 0;
    case trace_value::kind::text:
        break;
    }
    return 0;
}

double as_real(const trace_value* value) {
    if (value == nullptr)
        return 0.0;
    if (value->type == trace_value::kind::real)
        return value->real;
    if (value->type == trace_value::kind::integer)
        return value->integer;
    return 0.0;
}

const char* as_text(const trace_value* value) {
    return value != nullptr && value->type == trace_value::kind::text ? value->text : nullptr;
}

// Digits of a width or precision; a count beyond the int range saturates.
int read_count(const char*& p) {
    int n = 0;
    while (*p >= '0' && *p <= '9') {
        const int digit = *p - '0';
        n = n > (INT_MAX - digit) / 10 ? INT_MAX : n * 10 + digit;
        ++p;
    }
    return n;
}

// Appends the lead (sign or prefix), `zeros` zeros and the body, filled to the width
// on the right for '-', with zeros behind the lead when `zero_fill` holds, else with
// spaces in front.
void put_padded(trace_buffer& out, const conversion& c, std::string_view lead, std::size_t zeros,
                std::string_view body, bool zero_fill) {
    const std::size_t length = lead.size() + zeros + body.size();
    const auto width = static_cast<std::size_t>(c.width);
    const std::size_t fill = width > length ? width - length : 0;
    // One check of the room, then plain stores: the pieces are short and many.
    char* to = out.room(length + fill);
    const auto put = [&to](std::string_view text) {
        if (text.empty()) // an empty view may hold a null pointer
            return;
        std::memcpy(to, text.data(), text.size());
        to += text.size();
    };
    const auto repeat = [&to](std::size_t n, char ch) {
        std::memset(to, ch, n);
        to += n;
    };
    if (!c.left && !zero_fill)
        repeat(fill, ' ');
    put(lead);
    repeat(zero_fill && !c.left ? zeros + fill : zeros, '0');
    put(body);
    if (c.left)
        repeat(fill, ' ');
    out.commit(to);
}

void put_integer(trace_buffer& out, const conversion& c, int value) {
    char lead[2] = {};
    std::size_t lead_size = 0;
    unsigned magnitude = 0;
    if (c.type == 'd' || c.type == 'i') {
        if (c.narrow == 1)
            value = static_cast<short>(value);
        else if (c.narrow == 2)
            value = static_cast<signed char>(value);
        magnitude = value < 0 ? 0U - static_cast<unsigned>(value) : static_cast<unsigned>(value);
        if (value < 0)
            lead[lead_size++] = '-';
        else if (c.plus)
            lead[lead_size++] = '+';
        else if (c.space)
            lead[lead_size++] = ' ';
    } else {
        magnitude = static_cast<unsigned>(value);
        if (c.narrow == 1)
            magnitude &= 0xFFFFU;
        else if (c.narrow == 2)
            magnitude &= 0xFFU;
    }
    const int base = c.type == 'x' || c.type == 'X' ? 16 : c.type == 'o' ? 8 : 10;
    char digits[16];
    std::size_t n = static_cast<std::size_t>(
        std::to_chars(digits, digits + sizeof digits, magnitude, base).ptr - digits);
    if (c.type == 'X')
        for (std::size_t i = 0; i < n; ++i)
            if (digits[i] >= 'a')
                digits[i] = static_cast<char>(digits[i] - 'a' + 'A');
    if (c.precision == 0 && magnitude == 0)
        n = 0;
    const auto precision = static_cast<std::size_t>(c.precision < 0 ? 0 : c.precision);
    std::size_t zeros = precision > n ? precision - n : 0;
    if (c.alternate && c.type == 'o' && zeros == 0 && (n == 0 || digits[0] != '0'))
        zeros = 1;
    if (c.alternate && (c.type == 'x' || c.type == 'X') && magnitude != 0) {
        lead[lead_size++] = '0';
        lead[lead_size++] = c.type;
    }
    put_padded(out, c, {lead, lead_size}, zeros, {digits, n}, c.zero && c.precision < 0);
}

constexpr std::uint32_t powers_of_ten[] = {1,      10,      100,      1000,      10000,
                                           100000, 1000000, 10000000, 100000000, 1000000000};

// The number of decimal digits of `value`: its bit width gives the power of ten
// below it within one (0 counts as 1).
std::size_t decimal_digits(std::uint32_t value) {
    value |= 1U;
    const auto guess = static_cast<std::size_t>((std::bit_width(value) * 1233U) >> 12U);
    return guess + (value < powers_of_ten[guess] ? 0 : 1);
}

constexpr char digit_pairs[] = "00010203040506070809101112131415161718192021222324"
                               "25262728293031323334353637383940414243444546474849"
                               "50515253545556575859606162636465666768697071727374"
                               "75767778798081828384858687888990919293949596979899";

// Writes the `n` last decimal digits of `value` in place, two at a time; returns the
// end of the text.
char* put_digits(char* out, std::uint32_t value, std::size_t n) {
    char* const end = out + n;
    char* to = end;
    for (; n >= 2; n -= 2) {
        to -= 2;
        std::memcpy(to, digit_pairs + 2 * (value % 100), 2);
        value /= 100;
    }
    if (n != 0)
        *--to = static_cast<char>('0' + value % 10);
    return end;
}

// Spaces before a piece, by stores of 8 bytes: the room holds 7 bytes beyond them.
char* put_spaces(char* out, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 8)
        std::memcpy(out + i, "        ", 8);
    return out + n;
}

// A real in fixed notation with `precision` digits.
struct fixed_parts {
    std::uint32_t whole = 0;
    std::uint32_t fraction = 0; // the digits behind the point, below 10^precision
};

// The fixed notation of `magnitude` (not negative) with `precision` digits, for the
// reals that trace lines mostly carry: below 2^31 and up to 9 digits. The double is
// exactly whole + rest * 2^-shift; the fraction's digits are rest * 10^precision
// shifted right by `shift` and rounded half to even as printf rounds, with the
// product held in two 64-bit halves. False for other values, which go to
// std::to_chars.
bool short_fixed(double magnitude, int precision, fixed_parts& parts) {
    if (!(magnitude < 2147483648.0) || precision > 9)
        return false;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &magnitude, sizeof bits);
    const auto exponent = static_cast<int>(bits >> 52);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int shift = 1074; // a subnormal is m * 2^-1074
    if (exponent != 0) {
        mantissa |= std::uint64_t{1} << 52;
        shift = 1075 - exponent; // at least 22 below 2^31
    }
    auto whole = static_cast<std::uint32_t>(shift < 64 ? mantissa >> shift : 0);
    const std::uint64_t rest = shift < 64 ? mantissa & ((std::uint64_t{1} << shift) - 1) : mantissa;
    // rest * scale as hi:lo; rest < 2^53 and scale < 2^30, so it is below 2^83.
    const std::uint32_t scale = powers_of_ten[precision];
    const std::uint64_t upper = (rest >> 32) * scale;
    const std::uint64_t lower = (rest & 0xFFFFFFFFU) * scale;
    const std::uint64_t lo = (upper << 32) + lower;
    const std::uint64_t hi = (upper >> 32) + (lo < lower ? 1 : 0);
    // The fraction q (below scale), and how the rest of the product compares with
    // half of 2^shift: -1 below, 0 equal, 1 above.
    std::uint32_t q = 0;
    int against_half = -1;
    if (shift < 64) {
        q = static_cast<std::uint32_t>((lo >> shift) | (hi << (64 - shift)));
        const std::uint64_t remainder = lo & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        against_half = remainder < half ? -1 : remainder == half ? 0 : 1;
    } else if (shift < 84) {
        const int high_shift = shift - 64;
        q = static_cast<std::uint32_t>(hi >> high_shift);
        const std::uint64_t remainder_hi = hi & ((std::uint64_t{1} << high_shift) - 1);
        const std::uint64_t half_hi = high_shift == 0 ? 0 : std::uint64_t{1} << (high_shift - 1);
        const std::uint64_t half_lo = high_shift == 0 ? std::uint64_t{1} << 63 : 0;
        if (remainder_hi != half_hi)
            against_half = remainder_hi < half_hi ? -1 : 1;
        else
            against_half = lo < half_lo ? -1 : lo == half_lo ? 0 : 1;
    } // from 2^84 on, the product is below half of 2^shift
    const std::uint32_t last_digit = precision == 0 ? whole : q;
    if (against_half > 0 || (against_half == 0 && (last_digit & 1) != 0))
        ++q;
    if (q == scale) {
        ++whole;
        q = 0;
    }
    parts.whole = whole;
    parts.fraction = q;
    return true;
}

// Writes parts in fixed notation; returns the end of the text.
char* put_fixed(char* out, const fixed_parts& parts, int precision) {
    out = put_digits(out, parts.whole, decimal_digits(parts.whole));
    if (precision == 0)
        return out;
    *out++ = '.';
    return put_digits(out, parts.fraction, static_cast<std::size_t>(precision));
}

// Appends a real in fixed notation; false, with nothing appended, when its digits
// exceed the buffer.
bool put_real(trace_buffer& out, const conversion& c, double value) {
    const char sign = std::signbit(value) ? '-' : c.plus ? '+' : c.space ? ' ' : '\0';
    const std::string_view lead(&sign, sign == '\0' ? 0 : 1);
    if (!std::isfinite(value)) {
        const bool upper = c.type == 'F';
        const char* word = std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        put_padded(out, c, lead, 0, word, false);
        return true;
    }
    char digits[real_chars];
    const int precision = c.precision < 0 ? 6 : c.precision;
    fixed_parts parts;
    char* end = nullptr;
    if (short_fixed(std::fabs(value), precision, parts)) {
        end = put_fixed(digits, parts, precision);
    } else {
        const std::to_chars_result result =
            std::to_chars(digits, digits + sizeof digits - 1, std::fabs(value),
                          std::chars_format::fixed, precision);
        if (result.ec != std::errc{})
            return false;
        end = result.ptr;
    }
    if (c.alternate && precision == 0)
        *end++ = '.';
    put_padded(out, c, lead, 0, {digits, static_cast<std::size_t>(end - digits)}, c.zero);
    return true;
}

// Conversions that std::to_chars does not cover: rebuilds the conversion's text without
// its length modifier and hands it to snprintf with the value as the type it takes.
void put_by_snprintf(trace_buffer& out, const conversion& c, const trace_value* value) {
    char precision[16] = "";
    if (c.precision >= 0)
        std::snprintf(precision, sizeof precision, ".%d", c.precision);
    char pattern[48];
    std::snprintf(pattern, sizeof pattern, "%%%s%s%s%s%s%d%s%c", c.left ? "-" : "",
                  c.plus ? "+" : "", c.space ? " " : "", c.alternate ? "#" : "", c.zero ? "0" : "",
                  c.width, precision, c.type);
    const bool pointer = c.type == 'p';
    const double real = as_real(value);
    const void* address = as_text(value);
    const int size = pointer ? std::snprintf(nullptr, 0, pattern, address)
                             : std::snprintf(nullptr, 0, pattern, real);
    if (size <= 0)
        return;
    char* to = out.room(static_cast<std::size_t>(size) + 1);
    if (pointer)
        std::snprintf(to, static_cast<std::size_t>(size) + 1, pattern, address);
    else
        std::snprintf(to, static_cast<std::size_t>(size) + 1, pattern, real);
    out.commit(to + size);
}

void put_text(trace_buffer& out, const conversion& c, const char* text) {
    if (text == nullptr)
        text = c.precision < 0 || c.precision >= 6 ? "(null)" : "";
    std::size_t n = 0;
    while (text[n] != '\0' && (c.precision < 0 || n < static_cast<std::size_t>(c.precision)))
        ++n;
    put_padded(out, c, {}, 0, {text, n}, false);
}

// Parses the conversion after a '%'; returns the byte behind its conversion
// character, or null when the format ends inside it. A '*' takes its count from the
// next value, as printf does.
const char* parse(const char* p, conversion& c, const trace_value* values, std::size_t count,
                  std::size_t& next) {
    const auto take = [&]() { return next < count ? &values[next++] : nullptr; };
    for (;; ++p) {
        if (*p == '-')
            c.left = true;
        else if (*p == '+')
            c.plus = true;
        else if (*p == ' ')
            c.space = true;
        else if (*p == '#')
            c.alternate = true;
        else if (*p == '0')
            c.zero = true;
        else
            break;
    }
    if (*p == '*') {
        ++p;
        const int width = as_integer(take());
        c.left = c.left || width < 0;
        c.width = width < 0 ? (width == INT_MIN ? INT_MAX : -width) : width;
    } else {
        c.width = read_count(p);
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            ++p;
            const int precision = as_integer(take());
            c.precision = precision < 0 ? -1 : precision;
        } else {
            c.precision = read_count(p);
        }
    }
    for (; *p == 'h' || *p == 'l' || *p == 'j' || *p == 'z' || *p == 't' || *p == 'L'; ++p)
        if (*p == 'h')
            ++c.narrow;
    c.narrow = c.narrow > 2 ? 2 : c.narrow;
    if (*p == '\0')
        return nullptr;
    c.type = *p;
    return p + 1;
}

// Appends one conversion of a value; a null value (none left) prints nothing.
void put_conversion(trace_buffer& out, const conversion& c, const trace_value* value) {
    switch (c.type) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o':
        if (value != nullptr)
            put_integer(out, c, as_integer(value));
        break;
    case 'c':
        if (value != nullptr) {
            const char ch = static_cast<char>(static_cast<unsigned char>(as_integer(value)));
            put_padded(out, c, {}, 0, {&ch, 1}, false);
        }
        break;
    case 's':
        if (value != nullptr)
            put_text(out, c, as_text(value));
        break;
    case 'f':
    case 'F':
        if (value != nullptr) {
            if (c.precision > max_precision || !put_real(out, c, as_real(value)))
                put_by_snprintf(out, c, value);
        }
        break;
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
    case 'p':
        if (value != nullptr)
            put_by_snprintf(out, c, value);
        break;
    default: // 'n' stores nothing: no value is a pointer to a count
        break;
    }
}

// %i and %d of an int with a width and no flags or precision.
void put_plain_integer(trace_buffer& out, std::size_t width, int value) {
    const std::uint32_t magnitude =
        value < 0 ? 0U - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    const std::size_t digits = decimal_digits(magnitude);
    const std::size_t length = digits + (value < 0 ? 1 : 0);
    char* to = out.room(width + 11 + 7);
    if (width > length)
        to = put_spaces(to, width - length);
    if (value < 0)
        *to++ = '-';
    out.commit(put_digits(to, magnitude, digits));
}

// %f with a width and a precision up to 9 and no flags, for a finite real below 2^31;
// false, with nothing appended, for any other real.
bool put_plain_real(trace_buffer& out, std::size_t width, int precision, double value) {
    fixed_parts parts;
    if (!short_fixed(std::fabs(value), precision, parts))
        return false;
    const bool negative = std::signbit(value);
    const std::size_t length = (negative ? 1 : 0) + decimal_digits(parts.whole) +
                               (precision == 0 ? 0 : 1 + static_cast<std::size_t>(precision));
    char* to = out.room(width + length + 7);
    if (width > length)
        to = put_spaces(to, width - length);
    if (negative)
        *to++ = '-';
    out.commit(put_fixed(to, parts, precision));
    return true;
}

// Any other parsed conversion, through the whole formatter's conversion; kept out of
// line so that the usual ones pay nothing for it.
[[gnu::noinline]] void put_parsed(trace_buffer& out, const trace_conversion& parsed,
                                  const trace_value& value) {
    conversion c;
    c.left = (parsed.flags & trace_conversion::left) != 0;
    c.plus = (parsed.flags & trace_conversion::plus) != 0;
    c.space = (parsed.flags & trace_conversion::space) != 0;
    c.alternate = (parsed.flags & trace_conversion::alternate) != 0;
    c.zero = (parsed.flags & trace_conversion::zero) != 0;
    c.width = parsed.width;
    c.precision = parsed.precision;
    c.narrow = parsed.narrow;
    c.type = parsed.type;
    put_conversion(out, c, &value);
}

} // namespace

void trace_buffer::grow(std::size_t n) {
    const std::size_t used = size();
    std::size_t capacity = static_cast<std::size_t>(limit_ - begin_);
    capacity = capacity < 4096 ? 4096 : capacity;
    while (capacity - used <= n)
        capacity *= 2;
    auto storage = std::make_unique_for_overwrite<char[]>(capacity);
    if (used != 0)
        std::memcpy(storage.get(), begin_, used);
    storage_ = std::move(storage);
    begin_ = storage_.get();
    end_ = begin_ + used;
    limit_ = begin_ + capacity;
}

void format_trace(trace_buffer& out, const char* format, const trace_value* values,
                  std::size_t count) {
    std::size_t next = 0;
    const char* p = format;
    for (;;) {
        const char* literal = p;
        while (*p != '\0' && *p != '%')
            ++p;
        out.append(literal, static_cast<std::size_t>(p - literal));
        if (*p == '\0')
            return;
        const char* start = p;
        conversion c;
        const char* after = parse(p + 1, c, values, count, next);
        if (after == nullptr) {
            out.append(start, std::strlen(start));
            return;
        }
        p = after;
        if (c.type == '%')
            out.push_back('%');
        else if (trace_takes_value(c.type))
            put_conversion(out, c, next < count ? &values[next++] : nullptr);
        else
            out.append(start, static_cast<std::size_t>(p - start));
    }
}

void format_trace(std::string& out, const char* format, const trace_value* values,
                  std::size_t count) {
    trace_buffer text;
    format_trace(text, format, values, count);
    out.append(text.data(), text.size());
}

void format_parsed(trace_buffer& out, const char* format, const trace_conversion* conversions,
                   std::size_t count, std::size_t tail, const trace_value* values) {
    const char* p = format;
    for (std::size_t k = 0; k < count; ++k) {
        const trace_conversion& parsed = conversions[k];
        out.append(p, parsed.literal);
        p += parsed.literal + parsed.length;
        const trace_value& value = values[k];
        // The conversions that trace lines mostly carry take their short paths.
        switch (parsed.path) {
        case trace_conversion::short_path::integer:
            put_plain_integer(out, parsed.width, value.integer);
            continue;
        case trace_conversion::short_path::real:
            if (put_plain_real(out, parsed.width, parsed.precision < 0 ? 6 : parsed.precision,
                               value.real))
                continue;
            break;
        case trace_conversion::short_path::text:
            if (value.text != nullptr) {
                out.append(value.text, std::strlen(value.text));
                continue;
            }
            break;
        case trace_conversion::short_path::none:
            break;
        }
        put_parsed(out, parsed, value);
    }
    out.append(p, tail);
}
