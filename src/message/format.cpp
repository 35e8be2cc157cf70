// The trace formatter at run time: printf's rules for flags, width and precision over
// formats parsed when the program is compiled. The digits of the usual values are
// made here, exactly; the others come from std::to_chars, whose fixed notation with a
// given precision gives exactly the digits of printf in the C locale, so no C library
// is asked for them.
#include "message/format.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace {

// Fixed notation of the largest double: 309 digits, the point and the precision's
// digits, with room for the point that '#' adds.
constexpr std::size_t real_chars = 309 + 1 + trace_max_precision + 1;

// Appends the lead (sign or prefix), `zeros` zeros and the body, filled to the width
// on the right for '-', with zeros behind the lead when `zero_fill` holds, else with
// spaces in front.
void put_padded(trace_buffer& out, const trace_conversion& c, std::string_view lead,
                std::size_t zeros, std::string_view body, bool zero_fill) {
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
    if (!c.has(trace_conversion::left) && !zero_fill)
        repeat(fill, ' ');
    put(lead);
    repeat(zero_fill && !c.has(trace_conversion::left) ? zeros + fill : zeros, '0');
    put(body);
    if (c.has(trace_conversion::left))
        repeat(fill, ' ');
    out.commit(to);
}

void put_integer(trace_buffer& out, const trace_conversion& c, int value) {
    char lead[2] = {};
    std::size_t lead_size = 0;
    unsigned magnitude = 0;
    if (c.type == 'd' || c.type == 'i') {
        magnitude = value < 0 ? 0U - static_cast<unsigned>(value) : static_cast<unsigned>(value);
        if (value < 0)
            lead[lead_size++] = '-';
        else if (c.has(trace_conversion::plus))
            lead[lead_size++] = '+';
        else if (c.has(trace_conversion::space))
            lead[lead_size++] = ' ';
    } else {
        magnitude = static_cast<unsigned>(value);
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
    if (c.has(trace_conversion::alternate) && c.type == 'o' && zeros == 0 &&
        (n == 0 || digits[0] != '0'))
        zeros = 1;
    if (c.has(trace_conversion::alternate) && (c.type == 'x' || c.type == 'X') && magnitude != 0) {
        lead[lead_size++] = '0';
        lead[lead_size++] = c.type;
    }
    put_padded(out, c, {lead, lead_size}, zeros, {digits, n},
               c.has(trace_conversion::zero) && c.precision < 0);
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

using format_detail::digit_pairs;

// Writes the `n` last decimal digits of `value` in place, two at a time; returns the
// end of the text.
[[gnu::always_inline]] inline char* put_digits(char* out, std::uint32_t value, std::size_t n) {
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

// The parts of a fixed notation from the whole part, the truncated fraction q (below
// `scale`, 10^precision) and how the bits cut off compare with half of their unit
// (-1 below, 0 equal, 1 above): rounded half to even as printf rounds.
[[gnu::always_inline]] inline fixed_parts rounded_parts(std::uint32_t whole, std::uint32_t q,
                                                        int against_half, int precision,
                                                        std::uint32_t scale) {
    const std::uint32_t last_digit = precision == 0 ? whole : q;
    if (against_half > 0 || (against_half == 0 && (last_digit & 1) != 0))
        ++q;
    if (q == scale) {
        ++whole;
        q = 0;
    }
    return {whole, q};
}

// The fixed notation of `magnitude` (not negative) with `precision` digits, for the
// reals that trace lines mostly carry: below 2^31 and up to 9 digits. The double is
// exactly whole + rest * 2^-shift; the fraction's digits are rest * 10^precision
// shifted right by `shift` and rounded half to even as printf rounds, with the
// product held in two 64-bit halves. False for other values, which go to
// std::to_chars.
[[gnu::always_inline]] inline bool short_fixed(double magnitude, int precision,
                                               fixed_parts& parts) {
    if (!(magnitude < 2147483648.0) || precision > 9)
        return false;
    const std::uint32_t scale = powers_of_ten[precision];
    // A value with at most 20 bits behind the point (the coords and angles of the
    // usual encodings) is a whole count of 2^-20, below 2^51: the fraction's digits
    // are its low 20 bits times 10^precision (below 2^50) shifted right by 20, and
    // the bits shifted out are compared with half of 2^20.
    const double scaled = magnitude * 1048576.0;
    const auto count = static_cast<std::int64_t>(scaled);
    if (static_cast<double>(count) == scaled) {
        constexpr std::uint64_t fraction_mask = (std::uint64_t{1} << 20) - 1;
        constexpr std::uint64_t half = std::uint64_t{1} << 19;
        const auto fixed = static_cast<std::uint64_t>(count);
        const std::uint64_t product = (fixed & fraction_mask) * scale;
        const std::uint64_t rest = product & fraction_mask;
        parts = rounded_parts(static_cast<std::uint32_t>(fixed >> 20),
                              static_cast<std::uint32_t>(product >> 20),
                              rest < half    ? -1
                              : rest == half ? 0
                                             : 1,
                              precision, scale);
        return true;
    }
    std::uint64_t bits = 0;
    std::memcpy(&bits, &magnitude, sizeof bits);
    const auto exponent = static_cast<int>(bits >> 52);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int shift = 1074; // a subnormal is m * 2^-1074
    if (exponent != 0) {
        mantissa |= std::uint64_t{1} << 52;
        shift = 1075 - exponent; // at least 22 below 2^31
    }
    const auto whole = static_cast<std::uint32_t>(shift < 64 ? mantissa >> shift : 0);
    const std::uint64_t rest = shift < 64 ? mantissa & ((std::uint64_t{1} << shift) - 1) : mantissa;
    // rest * scale as hi:lo; rest < 2^53 and scale < 2^30, so it is below 2^83.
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
    parts = rounded_parts(whole, q, against_half, precision, scale);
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

// Appends a real in fixed notation.
void put_real(trace_buffer& out, const trace_conversion& c, double value) {
    const char sign = std::signbit(value)              ? '-'
                      : c.has(trace_conversion::plus)  ? '+'
                      : c.has(trace_conversion::space) ? ' '
                                                       : '\0';
    const std::string_view lead(&sign, sign == '\0' ? 0 : 1);
    if (!std::isfinite(value)) {
        const bool upper = c.type == 'F';
        const char* word = std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        put_padded(out, c, lead, 0, word, false);
        return;
    }
    char digits[real_chars];
    const int precision = c.precision < 0 ? 6 : c.precision;
    fixed_parts parts;
    char* end = nullptr;
    if (short_fixed(std::fabs(value), precision, parts)) {
        end = put_fixed(digits, parts, precision);
    } else {
        // The buffer holds the widest fixed notation that a precision of the
        // format gives, so the conversion always succeeds.
        end = std::to_chars(digits, digits + sizeof digits - 1, std::fabs(value),
                            std::chars_format::fixed, precision)
                  .ptr;
    }
    if (c.has(trace_conversion::alternate) && precision == 0)
        *end++ = '.';
    put_padded(out, c, lead, 0, {digits, static_cast<std::size_t>(end - digits)},
               c.has(trace_conversion::zero));
}

void put_text(trace_buffer& out, const trace_conversion& c, const char* text) {
    if (text == nullptr)
        text = c.precision < 0 || c.precision >= 6 ? "(null)" : "";
    std::size_t n = 0;
    while (text[n] != '\0' && (c.precision < 0 || n < static_cast<std::size_t>(c.precision)))
        ++n;
    put_padded(out, c, {}, 0, {text, n}, false);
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

void put_conversion(trace_buffer& out, trace_conversion c, trace_value value) {
    if (c.type == 's')
        put_text(out, c, value.text);
    else if (c.type == 'f' || c.type == 'F')
        put_real(out, c, value.real);
    else
        put_integer(out, c, value.integer);
}

char* format_detail::put_wide_integer(char* to, std::size_t width, int value) {
    const std::uint32_t magnitude =
        value < 0 ? 0U - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    const std::size_t digits = decimal_digits(magnitude);
    const std::size_t length = digits + (value < 0 ? 1 : 0);
    if (width > length)
        to = put_spaces(to, width - length);
    if (value < 0)
        *to++ = '-';
    return put_digits(to, magnitude, digits);
}

template <std::size_t Precision>
char* format_detail::put_real_of(char* to, std::size_t width, double value) {
    fixed_parts parts;
    if (!short_fixed(std::fabs(value), Precision, parts))
        return nullptr;
    const bool negative = std::signbit(value);
    const bool small = parts.whole < 10000;
    const std::size_t whole_digits =
        small ? small_digits(parts.whole) : decimal_digits(parts.whole);
    const std::size_t length =
        (negative ? 1 : 0) + whole_digits + (Precision == 0 ? 0 : 1 + Precision);
    if (width > length)
        to = put_spaces(to, width - length);
    if (negative)
        *to++ = '-';
    // The whole part's store of four bytes stays within the room: the fraction, or
    // the room's own spare bytes, follow it.
    if (small)
        to = put_small(to, parts.whole);
    else
        to = put_digits(to, parts.whole, whole_digits);
    if constexpr (Precision != 0) {
        *to++ = '.';
        to = put_digits(to, parts.fraction, Precision);
    }
    return to;
}

// The code of every precision that the table of writers in format.h holds.
static_assert(format_detail::real_writers.size() == 10);
template char* format_detail::put_real_of<0>(char*, std::size_t, double);
template char* format_detail::put_real_of<1>(char*, std::size_t, double);
template char* format_detail::put_real_of<2>(char*, std::size_t, double);
template char* format_detail::put_real_of<3>(char*, std::size_t, double);
template char* format_detail::put_real_of<4>(char*, std::size_t, double);
template char* format_detail::put_real_of<5>(char*, std::size_t, double);
template char* format_detail::put_real_of<6>(char*, std::size_t, double);
template char* format_detail::put_real_of<7>(char*, std::size_t, double);
template char* format_detail::put_real_of<8>(char*, std::size_t, double);
template char* format_detail::put_real_of<9>(char*, std::size_t, double);
