// Scanner of integer literals as typed at the prompts and held in a demo's header line.
//
// Accepts an optional sign, then decimal digits, octal digits after a leading 0, or
// hexadecimal digits after a leading 0x or 0X; it takes one character at a time, so a
// caller can stop at the first character that cannot continue the number.
#pragma once

#include <cstdint>
#include <string_view>

// The value of a digit of base 16 or below: 0 to 15, or 99 for any other character.
int digit_value(char c);

struct int_scanner {
    enum class state : std::uint8_t { start, sign, zero, prefix, digits };
    state at = state::start;
    bool negative = false;
    int base = 10;
    std::uint64_t magnitude = 0; // saturates just above the 32-bit range

    // Takes c when it can continue the number; returns false and leaves the scanner
    // unchanged when it cannot.
    bool feed(char c);
    // True when at least one digit has been taken ("0x" counts as the number 0).
    bool has_digits() const { return at != state::start && at != state::sign; }
    // The value, saturated to the signed 32-bit range: numbers beyond 32 bits give
    // INT32_MAX or INT32_MIN instead of undefined behaviour.
    std::int32_t value() const;
    // True when the number taken lies in the signed 32-bit range, unsaturated.
    bool in_range() const;
};

// Feeds the whole of `text` to `number`; true when all of it forms one number.
bool scan_whole(std::string_view text, int_scanner& number);
