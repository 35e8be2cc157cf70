// Tests of the trace formatter against the C library's snprintf over the values that
// trace lines carry: the expected text of every case comes from snprintf.
#include "message/format.h"

#include <array>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

namespace {

// What the C library's snprintf prints.
std::string reference(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(static_cast<std::size_t>(size < 0 ? 0 : size) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.pop_back();
    return text;
}

// Counts the cases where the formatter and snprintf differ and keeps the first.
class comparison {
  public:
    template <typename... Args>
    void check_line(const trace_format<std::type_identity_t<Args>...> format, Args... args) {
        trace_buffer out;
        format_line(out, format, args...);
        record(format.text, std::string(out.data(), out.size()), reference(format.text, args...));
    }
    void expect_none() const {
        EXPECT_EQ(mismatches_, 0) << "of " << cases_ << " cases; first: " << first_;
        EXPECT_GT(cases_, 0);
    }

  private:
    void record(const char* format, const std::string& got, const std::string& expected) {
        ++cases_;
        if (got != expected && mismatches_++ == 0)
            first_ = std::string("format \"") + format + "\": got \"" + got + "\", snprintf \"" +
                     expected + "\"";
    }
    long cases_ = 0;
    long mismatches_ = 0;
    std::string first_;
};

// The formats of reals in the trace lines.
void check_reals(comparison& c, double value) {
    c.check_line("%8.9f", value);
    c.check_line("%8.8f", value);
    c.check_line("%5.2f", value);
    c.check_line("%5.3f", value);
    c.check_line("%5.4f", value);
    c.check_line("%8.5f", value);
    c.check_line("%f", value);
}

float from_bits(std::uint32_t bits) {
    float f = 0;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

TEST(FormatTest, EveryCoordOfTwoBytes) {
    comparison c;
    for (int s = -32768; s <= 32767; ++s)
        check_reals(c, static_cast<double>(static_cast<float>(s * 0.125)));
    c.expect_none();
}

TEST(FormatTest, CoordsOfTheWiderForms) {
    comparison c;
    // int16 + byte / 255: every fraction byte over a spread of whole parts.
    for (int s = -32768; s <= 32767; s += 251)
        for (int b = 0; b < 256; ++b)
            check_reals(c, static_cast<double>(static_cast<float>(s + b / 255.0)));
    // int32 / 16 and float32 over random 32-bit patterns, with the ends of the range.
    std::mt19937 random(1234);
    for (int i = 0; i < 20000; ++i) {
        const auto bits = static_cast<std::uint32_t>(random());
        check_reals(
            c, static_cast<double>(static_cast<float>(static_cast<std::int32_t>(bits) / 16.0)));
        check_reals(c, static_cast<double>(from_bits(bits)));
    }
    for (const std::int32_t v : {std::numeric_limits<std::int32_t>::min(), -1, 0, 1,
                                 std::numeric_limits<std::int32_t>::max()})
        check_reals(c, static_cast<double>(static_cast<float>(v / 16.0)));
    c.expect_none();
}

TEST(FormatTest, EveryAngle) {
    comparison c;
    for (int a = -128; a <= 127; ++a)
        check_reals(c, static_cast<double>(static_cast<float>(a * 1.40625)));
    for (int a = -32768; a <= 32767; ++a)
        check_reals(c, static_cast<double>(static_cast<float>(a * (360.0 / 65536))));
    c.expect_none();
}

// Each precision of the short path for reals has its own code, and small whole parts
// and small integers are written by stores of whole words: every precision and the
// widths around the lengths of the text, over values whose whole parts have from 1 to
// 10 digits and fractions that round either way.
TEST(FormatTest, EveryPrecisionAndWidthOfTheShortPaths) {
    comparison c;
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        const double scale = std::ldexp(1.0, static_cast<int>(random() % 32) - 1);
        const double value = static_cast<double>(random()) / 4294967296.0 * scale;
        const double real = i % 2 == 0 ? value : -value;
        c.check_line("%.0f|%3.1f|%5.2f|%1.3f|%9.4f|%.5f|%12.6f|%2.7f|%14.8f|%.9f|%8.0f", real, real,
                     real, real, real, real, real, real, real, real, real);
        const int integer = static_cast<int>(random() >> (random() % 32));
        const int small = integer % 20000;
        c.check_line("%i|%1i|%3d|%4i|%5i|%8i|%9i|%i", small, small, small, small, small, small,
                     small, i % 2 == 0 ? integer : -integer);
    }
    c.expect_none();
}

TEST(FormatTest, VelocityPunchAndViewValues) {
    comparison c;
    for (int v = -128; v <= 127; ++v) {
        c.check_line("  velocity_x = %8.5f;\n", static_cast<double>(static_cast<float>(v)));
        c.check_line("  viewheight= %f;\n", static_cast<double>(static_cast<float>(v)));
    }
    c.expect_none();
}

TEST(FormatTest, RandomFloatBitPatterns) {
    comparison c;
    std::mt19937 random(42);
    for (int i = 0; i < 100000; ++i) {
        const double value = static_cast<double>(from_bits(static_cast<std::uint32_t>(random())));
        c.check_line("xyz: %8.9f %8.9f %8.9f\n", value, -value, value * 0.5);
        c.check_line("  Time =  %8.8f;\n", value);
        c.check_line("%f", value);
    }
    c.expect_none();
}

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

TEST(FormatTest, SpecialReals) {
    const double specials[] = {0.0,
                               -0.0,
                               -0.0001,
                               0.5,
                               1.5,
                               2.5,
                               -2.5,
                               0.125,
                               1e-300,
                               std::numeric_limits<double>::denorm_min(),
                               static_cast<double>(std::numeric_limits<float>::max()),
                               -static_cast<double>(std::numeric_limits<float>::max()),
                               static_cast<double>(std::numeric_limits<float>::denorm_min()),
                               1e300,
                               std::numeric_limits<double>::max(),
                               -std::numeric_limits<double>::max(),
                               inf,
                               -inf,
                               nan,
                               -nan};
    comparison c;
    for (const double value : specials) {
        c.check_line("%f|%F|%8.9f|%5.2f|%.0f|%#.0f", value, value, value, value, value, value);
        c.check_line("%+f|% f|%-12f|%012f|%+012.3f|%-+12.1f", value, value, value, value, value,
                     value);
        c.check_line("%#8.3F|%.50f|%.100f|%+ 9.2f|%0-9.2f", value, value, value, value, value);
    }
    c.expect_none();
}

// The types of the values a format takes, by its conversion characters, as printf
// reads them: d i u x X o an int, f F a double, s a string.
template <char Type> struct value_type { using type = int; };
template <> struct value_type<'f'> { using type = double; };
template <> struct value_type<'F'> { using type = double; };
template <> struct value_type<'s'> { using type = const char*; };

// A string literal as a template argument.
template <std::size_t N> struct literal {
    char text[N];
    consteval literal(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i)
            text[i] = s[i];
    }
};

// The conversion characters of a format, in order, after each '%' and its flags,
// width and precision.
template <literal Format> consteval auto conversion_types() {
    constexpr std::size_t count = [] {
        std::size_t n = 0;
        for (const char ch : Format.text)
            n += ch == '%' ? 1 : 0;
        return n;
    }();
    std::array<char, count> types{};
    std::size_t k = 0;
    for (std::size_t i = 0; Format.text[i] != '\0'; ++i) {
        if (Format.text[i] != '%')
            continue;
        ++i;
        while (std::string_view("-+ #0123456789.").find(Format.text[i]) != std::string_view::npos)
            ++i;
        types[k++] = Format.text[i];
    }
    return types;
}

// The values every trace format is held against snprintf with.
constexpr int sample_ints[] = {0,
                               1,
                               -1,
                               7,
                               -42,
                               99,
                               100,
                               255,
                               256,
                               4096,
                               65535,
                               70000,
                               -70000,
                               999999,
                               1 << 30,
                               123456789,
                               -123456789,
                               std::numeric_limits<int>::max(),
                               std::numeric_limits<int>::min()};
const double sample_reals[] = {0.0,  -0.0,  0.125,  -0.125,   1.40625, -1.40625,   0.5,
                               2.5,  1e-7,  12.5,   4095.875, -4096.0, 123456.789, 2147483647.5,
                               1e10, 1e300, -1e300, inf,      -inf,    nan};
const char* const sample_texts[] = {"", "a", "maps/e1m1.bsp", "text with % and \\ in it",
                                    "svc_serverinfo"};
constexpr std::size_t sample_count = std::size(sample_reals);

template <typename T> T sample(std::size_t i) {
    if constexpr (std::is_same_v<T, int>)
        return sample_ints[i % std::size(sample_ints)];
    else if constexpr (std::is_same_v<T, double>)
        return sample_reals[i % std::size(sample_reals)];
    else
        return sample_texts[i % std::size(sample_texts)];
}

// Holds one format against snprintf over the samples, the k-th value of a line taken
// k places further on, so that the values of one line differ.
template <literal Format, std::size_t... K>
void check_format(comparison& c, std::index_sequence<K...>) {
    [[maybe_unused]] constexpr auto types = conversion_types<Format>();
    for (std::size_t i = 0; i < sample_count; ++i)
        c.check_line<typename value_type<types[K]>::type...>(
            Format.text, sample<typename value_type<types[K]>::type>(i + 3 * K)...);
}

template <literal Format> void check_format(comparison& c) {
    check_format<Format>(c, std::make_index_sequence<conversion_types<Format>().size()>{});
}

// Every format of the program's trace lines, gathered from its sources when the tests
// are built, so that a new trace line is held against snprintf without more ado.
TEST(FormatTest, EveryTraceFormatOfTheProgram) {
    comparison c;
#define TRACE_FORMAT(text) check_format<text>(c);
#include "trace_formats.inc"
#undef TRACE_FORMAT
    c.expect_none();
}

// Each flag set with each conversion, widths and precisions, in one line per flag set
// and width: a format is parsed when the test is compiled, so the forms are spelled.
template <literal Format> void check_integer_forms(comparison& c) {
    for (const int value : sample_ints)
        c.check_line(Format.text, value, value, value, value, value, value, value, value, value,
                     value, value, value);
}

template <literal Format> void check_real_forms(comparison& c) {
    for (const double value : sample_reals)
        c.check_line(Format.text, value, value, value, value, value, value, value, value);
}

#define INTEGER_FORMS(flags)                                                                       \
    check_integer_forms<"<%" flags "d|%" flags "i|%" flags "u|%" flags "x|%" flags "X|%" flags     \
                        "o|%" flags "5d|%" flags "12x|%" flags ".0i|%" flags ".3o|%" flags         \
                        "5.9X|%" flags "1.1u>">(c)
#define REAL_FORMS(flags)                                                                          \
    check_real_forms<"<%" flags "f|%" flags "F|%" flags ".0f|%" flags "5.1f|%" flags               \
                     "12.3F|%" flags ".9f|%" flags "1f|%" flags "5.0F>">(c)
#define ALL_FORMS(flags)                                                                           \
    INTEGER_FORMS(flags);                                                                          \
    REAL_FORMS(flags)

TEST(FormatTest, EveryFlagWithEveryConversion) {
    comparison c;
    ALL_FORMS("");
    ALL_FORMS("-");
    ALL_FORMS("+");
    ALL_FORMS(" ");
    ALL_FORMS("#");
    ALL_FORMS("0");
    ALL_FORMS("-+");
    ALL_FORMS("- ");
    ALL_FORMS("-#");
    ALL_FORMS("-0");
    ALL_FORMS("+ ");
    ALL_FORMS("+#");
    ALL_FORMS("+0");
    ALL_FORMS(" #");
    ALL_FORMS(" 0");
    ALL_FORMS("#0");
    ALL_FORMS("-+ #0");
    ALL_FORMS("0#+");
    c.expect_none();
}

#undef ALL_FORMS
#undef REAL_FORMS
#undef INTEGER_FORMS

TEST(FormatTest, ParsedIntegersAndText) {
    comparison c;
    for (int v = -70000; v <= 70000; v += 7) {
        c.check_line("%s:%3i;\n", "fast update", v);
        c.check_line("%s at %i, %i, %i, colours %i + %i.\n", "TE_LIGHTNING", v, -v, v, v / 3, 9);
    }
    // Every count of digits, at both of its ends.
    for (const int power :
         {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000})
        for (const int v : {power - 1, power, power + 1, -power, 1 - power})
            c.check_line("%i|%3i|%12d|%5.2d", v, v, v, v);
    for (int bits = 0; bits < 31; ++bits)
        for (const double real : {std::ldexp(1.0, bits) - 0.5, std::ldexp(1.0, bits) * 0.999999})
            c.check_line("%8.9f|%5.2f|%f", real, -real, real);
    for (const char* text : sample_texts)
        c.check_line("[%10s|%-10s|%.2s|%5.1s|%-5.0s|%.20s]", text, text, text, text, text, text);
    const std::string long_text(100000, 'x');
    c.check_line("%s and %s.", long_text.c_str(), long_text.c_str());
    c.expect_none();
}

// A format handed on by value, as show() takes it.
template <typename... Args>
trace_format<Args...> as_passed(trace_format<std::type_identity_t<Args>...> format, Args...) {
    return format;
}

// Regression: clang 14 read a format parsed at compile time and passed by value with
// another member layout than it had built it in, so run-time code saw garbage
// lengths. The fields are read here at run time, as the trace reads them.
TEST(FormatTest, AParsedFormatReadsBackAtRunTimeAsItWasParsed) {
    const auto f = as_passed("xyz: %8.9f %5.2f|%3i;\n", 1.0, 2.0, 3);
    EXPECT_EQ(f.length, 22U);
    EXPECT_EQ(f.tail, 2U); // ";\n"
    const struct {
        unsigned literal, length;
        char type;
        unsigned width;
        int precision;
    } want[] = {{5, 5, 'f', 8, 9}, {1, 5, 'f', 5, 2}, {1, 3, 'i', 3, -1}};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(f.conversions[k].literal, want[k].literal) << k;
        EXPECT_EQ(f.conversions[k].length, want[k].length) << k;
        EXPECT_EQ(f.conversions[k].type, want[k].type) << k;
        EXPECT_EQ(f.conversions[k].width, want[k].width) << k;
        EXPECT_EQ(f.conversions[k].precision, want[k].precision) << k;
    }
}

// The formats that do not compile, each with the reason its check gives; a use of
// any of them in show() is a compile error.
template <typename... Args> constexpr bool fails(const char* format, const char* reason) {
    const char* got = trace_format<Args...>::problem(format);
    return got != nullptr && std::string_view(got) == reason;
}
static_assert(trace_format<int>::problem("  entity = %i;\n") == nullptr);
static_assert(trace_format<double, double, double>::problem("xyz: %8.9f %8.9f %8.9f\n") == nullptr);
static_assert(trace_format<const char*, int>::problem("%s:%3i;\n") == nullptr);
static_assert(trace_format<char*>::problem("%-20.3s") == nullptr);
static_assert(trace_format<>::problem("------------------------\n") == nullptr);
static_assert(fails<int>("%i %i", "more conversions than values"));
static_assert(fails<int, int>("%i", "fewer conversions than values"));
static_assert(fails<>("100%", "more conversions than values"));
static_assert(fails<int>("100%% of %i", "a conversion other than d i u x X o f F s"));
static_assert(fails<int, int>("%*d", "a conversion other than d i u x X o f F s"));
static_assert(fails<int>("%ld", "a conversion other than d i u x X o f F s"));
static_assert(fails<double>("%e", "a conversion other than d i u x X o f F s"));
static_assert(fails<int>("%c", "a conversion other than d i u x X o f F s"));
static_assert(fails<int>("%256i", "a width above 255"));
static_assert(fails<double>("%.101f", "a precision above 100"));
static_assert(fails<double>("%i", "a value whose type its conversion does not take"));
static_assert(fails<int>("%f", "a value whose type its conversion does not take"));
static_assert(fails<float>("%f", "a value whose type its conversion does not take"));
static_assert(fails<unsigned>("%x", "a value whose type its conversion does not take"));
static_assert(fails<int>("%s", "a value whose type its conversion does not take"));
static_assert(fails<const char*>("%d", "a value whose type its conversion does not take"));

} // namespace
