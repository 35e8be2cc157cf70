// Tests of the integer scanner shared by the prompts and the header line.
#include "store/intscan.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

struct scan_case {
    const char* text;
    std::size_t taken; // characters the scanner accepts
    bool number;       // whether a number was found
    std::int32_t value;
};

// Feeds the text until the first character the scanner refuses.
std::size_t scan(const std::string& text, int_scanner& s) {
    std::size_t i = 0;
    while (i < text.size() && s.feed(text[i]))
        ++i;
    return i;
}

TEST(IntScanner, TakesDecimalOctalHexAndSigns) {
    const scan_case cases[] = {
        {"42", 2, true, 42},     {"-5", 2, true, -5},
        {"+7", 2, true, 7},      {"010", 3, true, 8}, // leading zero: octal
        {"0x10", 4, true, 16},                        // hexadecimal
        {"0XfF", 4, true, 255},                       // either case of x and of the digits
        {"-0x10", 5, true, -16}, {"0", 1, true, 0},
        {"08", 1, true, 0},    // 8 is no octal digit: the 0 alone is the number
        {"12ab", 2, true, 12}, // stops at the first letter
        {"0x", 2, true, 0},    // the prefix alone reads as 0
        {"-", 1, false, 0},    // a sign alone is no number
        {"x1", 0, false, 0},     {"--1", 1, false, 0},
        {"", 0, false, 0},
    };
    for (const scan_case& c : cases) {
        int_scanner s;
        EXPECT_EQ(scan(c.text, s), c.taken) << c.text;
        EXPECT_EQ(s.has_digits(), c.number) << c.text;
        if (c.number) {
            EXPECT_EQ(s.value(), c.value) << c.text;
        }
    }
}

TEST(IntScanner, NumbersBeyondThirtyTwoBitsSaturate) {
    const scan_case cases[] = {
        {"2147483647", 10, true, INT32_MAX},
        {"2147483648", 10, true, INT32_MAX},
        {"-2147483648", 11, true, INT32_MIN},
        {"-2147483649", 11, true, INT32_MIN},
        {"4294967296", 10, true, INT32_MAX},
        {"0xFFFFFFFF", 10, true, INT32_MAX},
        {"99999999999999999999999999", 26, true, INT32_MAX},
        {"-99999999999999999999999999", 27, true, INT32_MIN},
    };
    for (const scan_case& c : cases) {
        int_scanner s;
        EXPECT_EQ(scan(c.text, s), c.taken) << c.text;
        EXPECT_EQ(s.value(), c.value) << c.text;
    }
}

} // namespace

namespace {

TEST(IntScanner, WholeTextsAndTheThirtyTwoBitRange) {
    const struct {
        const char* text;
        bool whole;    // all of it is one number
        bool in_range; // and its value needs no saturation
    } cases[] = {
        {"2147483647", true, true},   {"2147483648", true, false},
        {"-2147483648", true, true},  {"-2147483649", true, false},
        {"0x7fffffff", true, true},   {"0x80000000", true, false},
        {"-0x80000000", true, true},  {"0xFFFFFFFF", true, false},
        {"017777777777", true, true}, {"020000000000", true, false}, // octal
        {"12ab", false, true},        {"", false, true},
        {"-", false, true},           {"0x", true, true},
    };
    for (const auto& c : cases) {
        int_scanner s;
        EXPECT_EQ(scan_whole(c.text, s), c.whole) << c.text;
        if (c.whole) {
            EXPECT_EQ(s.in_range(), c.in_range) << c.text;
        }
    }
}

} // namespace
