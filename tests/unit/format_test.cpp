// Tests of the trace formatter against the C library's snprintf over the values that
// trace lines carry: the expected text of every case comes from snprintf.
#include "message/format.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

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

// Counts the cases where format_trace and snprintf differ and keeps the first.
class comparison {
  public:
    template <typename... Args> void check(const char* format, Args... args) {
        const trace_value values[] = {trace_value(args)...};
        std::string got;
        format_trace(got, format, values, sizeof...(Args));
        const std::string expected = reference(format, args...);
        record(format, got, expected);
    }
    // The same through a format parsed when the test is compiled.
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
const char* const real_formats[] = {"%8.9f", "%8.8f", "%5.2f", "%5.3f", "%5.4f", "%8.5f", "%f"};

void check_reals(comparison& c, double value) {
    for (const char* format : real_formats)
        c.check(format, value);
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

TEST(FormatTest, VelocityPunchAndViewValues) {
    comparison c;
    for (int v = -128; v <= 127; ++v) {
        c.check("  velocity_x = %8.5f;\n", static_cast<double>(static_cast<float>(v)));
        c.check("  punchangle_z = %8.5f;\n", static_cast<double>(static_cast<float>(v)));
        c.check("  viewheight= %f;\n", static_cast<double>(static_cast<float>(v)));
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
        c.check("xyz: %8.9f %8.9f %8.9f\n", value, -value, value * 0.5);
        c.check("  Time =  %8.8f;\n", value);
        c.check("%f", value);
        c.check_line("xyz: %8.9f %8.9f %8.9f\n", value, -value, value * 0.5);
        c.check_line("  Time =  %8.8f;\n", value);
    }
    c.expect_none();
}

TEST(FormatTest, SpecialReals) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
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
    const char* const formats[] = {"%f",     "%F",    "%8.9f",  "%5.2f",  "%.0f",     "%#.0f",
                                   "%+f",    "% f",   "%-12f",  "%012f",  "%+012.3f", "%-+12.1f",
                                   "%#8.3F", "%.50f", "%.100f", "%.150f", "%+ 9.2f",  "%0-9.2f"};
    comparison c;
    for (const double value : specials) {
        for (const char* format : formats)
            c.check(format, value);
        c.check_line("%f", value);
        c.check_line("%8.9f", value);
        c.check_line("%.0f", value);
        c.check_line("%#.0f", value);
        c.check_line("%+012.3f", value);
        c.check_line("%-+12.1f", value);
        c.check_line("%.100f", value);
        c.check_line("%.150f", value);
    }
    c.expect_none();
}

// Every combination of flags, a few widths and precisions, for each conversion.
std::vector<std::string> conversion_texts(const char* conversions) {
    std::vector<std::string> out;
    const char flags[] = "-+ #0";
    for (int set = 0; set < 32; ++set)
        for (const char* width : {"", "1", "5", "12"})
            for (const char* precision : {"", ".", ".0", ".1", ".3", ".9"})
                for (const char* conversion = conversions; *conversion != '\0'; ++conversion) {
                    std::string text = "%";
                    for (int f = 0; f < 5; ++f)
                        if ((set & (1 << f)) != 0)
                            text += flags[f];
                    text += width;
                    text += precision;
                    text += *conversion;
                    out.push_back("<" + text + ">");
                }
    return out;
}

TEST(FormatTest, IntegersWithEveryFlagWidthAndPrecision) {
    const int values[] = {0,
                          1,
                          -1,
                          7,
                          -42,
                          255,
                          4096,
                          123456789,
                          -123456789,
                          std::numeric_limits<int>::max(),
                          std::numeric_limits<int>::min()};
    comparison c;
    for (const std::string& form : conversion_texts("diuxXo"))
        for (const int value : values)
            c.check(form.c_str(), value);
    for (const char* format : {"%hd", "%hhd", "%hu", "%hhx", "%05hd", "%+hhi"})
        for (const int value : values)
            c.check(format, value);
    c.expect_none();
}

TEST(FormatTest, RealsWithEveryFlagWidthAndPrecision) {
    const double values[] = {0.0, -0.0, 1.0, -1.0, 0.5, 3.14159265358979, -1234.5678, 1e10, 1e-7};
    comparison c;
    for (const std::string& form : conversion_texts("fF"))
        for (const double value : values)
            c.check(form.c_str(), value);
    c.expect_none();
}

TEST(FormatTest, TextAndCharacters) {
    comparison c;
    for (const char* form : {"%s", "%10s", "%-10s", "%.2s", "%5.1s", "%-5.0s", "%.20s"})
        for (const char* text : {"", "a", "maps/e1m1.bsp", "two words"})
            c.check(form, text);
    for (const char* form : {"%c", "%5c", "%-3c"})
        for (const int ch : {int{'a'}, int{' '}, int{'Z'}, 200})
            c.check(form, ch);
    c.check("100%% of %s, %d%%", "nothing", 5);
    c.expect_none();
}

TEST(FormatTest, ConversionsHandedToTheCLibrary) {
    comparison c;
    for (const char* form : {"%e", "%E", "%g", "%G", "%a", "%12.3e", "%-+#10g"})
        for (const double value : {0.0, -1.5, 1e-5, 123456.789, 1e300})
            c.check(form, value);
    c.expect_none();
}

TEST(FormatTest, WidthAndPrecisionFromValues) {
    comparison c;
    for (const int width : {-8, -1, 0, 3, 10})
        for (const int precision : {-3, 0, 2, 7}) {
            c.check("%*d|", width, 42);
            c.check("%.*f|", precision, 2.71828);
            c.check("%*.*f|", width, precision, -2.71828);
            c.check("%-*.*s|", width, precision, "a string");
        }
    c.expect_none();
}

TEST(FormatTest, EveryTraceLineFormat) {
    comparison c;
    for (const int v : {-1, 0, 7, 255, 70000}) {
        for (const char* format : {"  soundnum = %i;\n",       "  skin = %i;\n",
                                   "  modelindex = %i;\n",     "  entity = %i;\n",
                                   "  colormap = %i;\n",       "Server_Version = %i;\n",
                                   "  weaponmodel= %i;\n",     "  weaponframe= %i;\n",
                                   "  weapon = %i;\n",         "  value = %i;\n",
                                   "  stopsound = %i;\n",      "  soundvol = %i;\n",
                                   "  soundvol = %5.2d;\n",    "  soundatt = %i;\n",
                                   "  pause = %i;\n",          "  items= %i;\n",
                                   "  index = %i;\n",          "  health = %i;\n",
                                   "  frame = %i;\n",          "  defaultframe = %i;\n",
                                   "  effects = %i;\n",        "  currentammo = %i;\n",
                                   "  channel = %i;\n",        "  attenuation = %5.2d;\n",
                                   "  armorvalue= %i;\n",      "  ammo_shells = %i;\n",
                                   "  ammo_rockets = %i;\n",   "  ammo_nails = %i;\n",
                                   "  ammo_cells = %i;\n",     "  SetView = %i;\n",
                                   "  Server_Version = %i;\n", "  Particle_count = %i;\n",
                                   "  Particle_color = %i;\n", "  Max_Clients = %i;\n",
                                   "  Game_Type = %i;\n",      "  CL_SignonReply: %i;\n",
                                   "  CD_Track = %i;\n",       "  lightstyle: %08x %#x %X\n"})
            c.check(format, v, v, v);
        c.check("  client %i now has %i frags;\n", v, -v);
        c.check("  client %i has changed colors to %i.\n", v, v + 1);
        c.check("  svc_damage occured at %i %i %i;\n", v, -v, v * 3);
        c.check("  **HIT**  New Armor: %i, Amount of Blood: %i.\n", v, v);
        c.check("%s at %i, %i, %i.\n", "TE_EXPLOSION", v, v, v);
        c.check("%s:%3i;\n", "fast update", v);
        c.check("  client %i is now called %s.\n", v, "player");
        c.check("  lightstyle update: new style = %i, new str = %s;\n", v, "abcz");
    }
    for (const double r : {-4096.0, -0.125, 0.0, 12.5, 4095.875}) {
        for (const char* format :
             {"  Coord = %5.2f %5.2f %5.2f;\n", "  sound origin = %5.3f %5.3f %5.3f;\n",
              "  setangle = %5.2f %5.2f %5.2f;\n", "  Particle_velocity = %5.2f %5.2f %5.2f;\n",
              "  Particle_coord = %5.2f %5.2f %5.2f;\n", "  Angles = %5.2f %5.2f %5.2f;\n",
              "xyz: %8.9f %8.9f %8.9f\n"})
            c.check(format, r, -r, r / 3);
        for (const char* format :
             {"  viewheight= %f;\n", "  idealpitch= %f;\n", "  velocity_z = %8.5f;\n",
              "  punchangle_x = %8.5f;\n", "  origin_y = %5.4f;\n", "  angles_z = %5.4f;\n",
              "  Time =  %8.8f;\n"})
            c.check(format, r);
    }
    for (const char* format : {"%s\n", "%s event.\n", "  [CONSOLE] %s\n", "  [CENTERPRINT] %s\n",
                               "  Precaching_%s", ", %s", "  Loading_Level: '%s';\n", "  %s\n"})
        c.check(format, "text with % and \\ in it");
    c.expect_none();
}

TEST(FormatTest, ParsedIntegersTextAndFlags) {
    comparison c;
    for (int v = -70000; v <= 70000; v += 7) {
        c.check_line("%s:%3i;\n", "fast update", v);
        c.check_line("  entity = %i;\n", v);
        c.check_line("%s at %i, %i, %i, colours %i + %i.\n", "TE_LIGHTNING", v, -v, v, v / 3, 9);
    }
    for (const int v : {0, 1, -1, 99, 100, 999, 1000, -99, -100, std::numeric_limits<int>::max(),
                        std::numeric_limits<int>::min()}) {
        c.check_line("%3i|%1d|%12i|%d", v, v, v, v);
        c.check_line("  soundvol = %5.2d;\n", v);
        c.check_line("  lightstyle: %08x %#x %X %-5i|%+i|% i|%05d|%hd|%hhi\n", v, v, v, v, v, v, v,
                     v, v);
        c.check_line("%c%5c|", 65, v & 0x7F);
    }
    // Every count of digits, at both of its ends.
    for (const int power :
         {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000})
        for (const int v : {power - 1, power, power + 1, -power, 1 - power})
            c.check_line("%i|%3i", v, v);
    for (int bits = 0; bits < 31; ++bits)
        for (const double real : {std::ldexp(1.0, bits) - 0.5, std::ldexp(1.0, bits) * 0.999999})
            c.check_line("%8.9f|%5.2f|%f", real, -real, real);
    for (const char* text : {"", "a", "maps/e1m1.bsp", "text with % and \\ in it"}) {
        c.check_line("  skybox = %s;\n", text);
        c.check_line("[%10s|%-10s|%.2s]", text, text, text);
    }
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
    ASSERT_TRUE(f.parsed);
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

TEST(FormatTest, FormatsThatAreNotParsedGoThroughTheWholeFormatter) {
    // '%%', '*', a count of conversions other than of values, and widths or
    // precisions beyond the parsed fields.
    static_assert(trace_format<int>("  entity = %i;\n").parsed);
    static_assert(trace_format<double, double, double>("xyz: %8.9f %8.9f %8.9f\n").parsed);
    static_assert(!trace_format<int>("100%% of %i").parsed);
    static_assert(!trace_format<int, int>("%*d").parsed);
    static_assert(!trace_format<int, int>("%i").parsed);
    static_assert(!trace_format<int>("%i %i").parsed);
    static_assert(!trace_format<int>("%300i").parsed);
    static_assert(!trace_format<double>("%.150f").parsed);
    comparison c;
    for (const int v : {-5, 0, 42}) {
        c.check_line("100%% of %i", v);
        c.check_line("%*d|", v, 42);
        c.check_line("%300i|", v);
    }
    c.expect_none();
    trace_buffer out;
    format_line(out, "%i and", 1, 2);
    format_line(out, " %i %i", 3);
    format_line(out, " plain %i", 4);
    format_line(out, " plain text with %i");
    EXPECT_EQ(std::string(out.data(), out.size()), "1 and 3  plain 4 plain text with %i");
}

TEST(FormatTest, MissingValuesPrintNothingAndAnUnfinishedSpecificationStays) {
    std::string out;
    format_trace(out, "a%ib%sc%fd", nullptr, 0);
    EXPECT_EQ(out, "abcd");
    out.clear();
    const trace_value one[] = {trace_value(5)};
    format_trace(out, "[%i] %5", one, 1);
    EXPECT_EQ(out, "[5] %5");
}

TEST(FormatTest, ValuesOfAnotherKindAreConverted) {
    struct kind_case {
        const char* format;
        trace_value value;
        const char* expected;
    };
    const kind_case cases[] = {
        {"%i", trace_value(2.75), "2"},  {"%i", trace_value(-2.75), "-2"},
        {"%i", trace_value(1e12), "0"},  {"%i", trace_value("7"), "0"},
        {"%.1f", trace_value(3), "3.0"}, {"%s", trace_value(3), "(null)"},
        {"%.3s", trace_value(3), ""},
    };
    for (const kind_case& k : cases) {
        std::string out;
        format_trace(out, k.format, &k.value, 1);
        EXPECT_EQ(out, k.expected) << k.format;
    }
    trace_buffer out;
    format_line(out, "%i|", 2.75);
    format_line(out, "%i|", 1e12);
    format_line(out, "%i|", "7");
    format_line(out, "%.1f|", 3);
    format_line(out, "%f|", "7");
    format_line(out, "%s|", 3);
    format_line(out, "%.3s|", 3);
    EXPECT_EQ(std::string(out.data(), out.size()), "2|0|0|3.0|0.000000|(null)||");
}

} // namespace
