// Scanner of integer literals (sign, decimal, octal, hexadecimal).
#include "store/intscan.h"

namespace {

// Above both 32-bit limits, so a clamped magnitude still counts as out of range, while one more
// step of times 16 plus 15 fits in 64 bits.
constexpr std::uint64_t saturation = std::uint64_t{1} << 32;

} // namespace

int digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Larger than any base, so feed() refuses the character.
    return 99;
}

// Takes one character. False means it does not continue the number, and the state is left as it
// was.
bool int_scanner::feed(char c) {
    switch (at) {
    case state::start:
        if (c == '+' || c == '-') {
            negative = c == '-';
            at = state::sign;
            return true;
        }
        [[fallthrough]];
    case state::sign:
        // A leading zero selects octal: "017" gives 15, and "08" stops before the 8.
        if (c == '0') {
            at = state::zero;
            base = 8;
            return true;
        }
        if (c >= '1' && c <= '9') {
            at = state::digits;
            magnitude = static_cast<std::uint64_t>(c - '0');
            return true;
        }
        return false;
    case state::zero:
        // Only directly behind the first zero: "00x" stops at the x.
        if (c == 'x' || c == 'X') {
            at = state::prefix;
            base = 16;
            return true;
        }
        break;
    case state::prefix:
    case state::digits:
        break;
    }
    const int d = digit_value(c);
    if (d >= base)
        return false;
    at = state::digits;
    magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    if (magnitude > saturation)
        magnitude = saturation;
    return true;
}

std::int32_t int_scanner::value() const {
    // Magnitude 2^31 has no positive int32 form to negate, so INT32_MIN is returned directly.
    if (negative)
        return magnitude >= (std::uint64_t{1} << 31) ? INT32_MIN
                                                     : -static_cast<std::int32_t>(magnitude);
    return magnitude > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(magnitude);
}

bool int_scanner::in_range() const {
    return magnitude <= (negative ? std::uint64_t{1} << 31 : std::uint64_t{INT32_MAX});
}

// Continues from the state `number` already has, so pass a fresh scanner.
bool scan_whole(std::string_view text, int_scanner& number) {
    for (const char c : text)
        if (!number.feed(c))
            return false;
    return number.has_digits();
}
