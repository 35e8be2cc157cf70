// The trace formatter: printf's format strings over the values that trace lines
// carry, with numbers formatted by the formatter itself and std::to_chars so that the
// text is the same on every host and never depends on the C library's printf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

// One value of a trace line: an int, a double or a string, as printf receives them.
struct trace_value {
    enum class kind : std::uint8_t { integer, real, text };
    kind type;
    union {
        int integer;
        double real;
        const char* text;
    };
    constexpr trace_value(int value) : type(kind::integer), integer(value) {}
    constexpr trace_value(double value) : type(kind::real), real(value) {}
    constexpr trace_value(const char* value) : type(kind::text), text(value) {}
};

// Text that grows at its end; pieces are stored straight into its free room, which
// only grows (doubling), so that a cleared buffer is filled again without allocation.
class trace_buffer {
  public:
    // More than `n` bytes of free room at the end of the text: never a null pointer,
    // even for no bytes.
    char* room(std::size_t n) {
        if (static_cast<std::size_t>(limit_ - end_) <= n)
            grow(n);
        return end_;
    }
    // Takes the bytes up to `end` (within the room) into the text.
    void commit(char* end) { end_ = end; }
    void append(const char* text, std::size_t n) {
        if (n == 0)
            return;
        char* to = room(n);
        end_ += n;
        if (n > 64) {
            std::memcpy(to, text, n);
            return;
        }
        // The pieces of trace lines are short: copies of fixed sizes, which the
        // compiler makes plain moves, beat a call of memcpy.
        for (; n >= 8; n -= 8, to += 8, text += 8)
            std::memcpy(to, text, 8);
        if ((n & 4) != 0) {
            std::memcpy(to, text, 4);
            to += 4;
            text += 4;
        }
        if ((n & 2) != 0) {
            std::memcpy(to, text, 2);
            to += 2;
            text += 2;
        }
        if ((n & 1) != 0)
            *to = *text;
    }
    void push_back(char ch) {
        *room(1) = ch;
        ++end_;
    }
    const char* data() const { return begin_; }
    std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }
    bool empty() const { return end_ == begin_; }
    void clear() { end_ = begin_; }

  private:
    void grow(std::size_t n);
    std::unique_ptr<char[]> storage_;
    char* begin_ = nullptr;
    char* end_ = nullptr;
    char* limit_ = nullptr;
};

// Appends `format` with `values` to `out`, byte for byte as snprintf prints them in
// the C locale: flags "-+ #0", width, precision and the length modifiers, with the
// conversions d i u x X o c s f F and %; e E g G a A p go through snprintf. A value
// of another kind than its conversion takes is converted (a real out of the int
// range as 0, a string as 0, a number for %s as "(null)"); a conversion without a
// value prints nothing, and an unknown one prints as written.
void format_trace(trace_buffer& out, const char* format, const trace_value* values,
                  std::size_t count);
void format_trace(std::string& out, const char* format, const trace_value* values,
                  std::size_t count);

// True for the conversion characters that take a value.
constexpr bool trace_takes_value(char type) {
    for (const char* ch = "diuxXocsfFeEgGaApn"; *ch != '\0'; ++ch)
        if (type == *ch)
            return true;
    return false;
}

// One conversion of a format parsed at compile time: the length of the literal text
// before it, its own length from the '%' on, and its flags, width, precision and type.
struct trace_conversion {
    std::uint16_t literal = 0;
    std::uint8_t length = 0;
    char type = 0;
    std::uint8_t flags = 0;  // trace_conversion::left ... zero
    std::uint8_t narrow = 0; // 1 for the h modifier, 2 for hh
    std::uint8_t width = 0;
    std::int8_t precision = -1; // -1 when none is given
    // The short path that the conversion and its value's type allow: %i or %d of an
    // int, %f of a double, with a width and (for %f) a precision and no flags; %s of
    // a string, nothing else.
    enum class short_path : std::uint8_t { none, integer, real, text };
    short_path path = short_path::none;
    static constexpr std::uint8_t left = 1, plus = 2, space = 4, alternate = 8, zero = 16;
};

// Appends a parsed format with one value per conversion: the same text as
// format_trace of the format and values.
void format_parsed(trace_buffer& out, const char* format, const trace_conversion* conversions,
                   std::size_t count, std::size_t tail, const trace_value* values);

// A format string checked and parsed when the program is compiled, for values of the
// types Args. A format with exactly one conversion per value, each taking a value,
// without '*' and with widths below 256 and precisions below 128, is parsed into its
// conversions ("parsed"); any other is kept as text for format_trace. Without values
// the format is plain text, and only its length is kept.
template <typename... Args> class trace_format {
  public:
    consteval trace_format(const char* literal) : text(literal) {
        std::size_t size = 0;
        while (text[size] != '\0')
            ++size;
        length = size;
        if constexpr (sizeof...(Args) != 0)
            parsed = parse();
    }

    // Members from the widest to the narrowest: clang 14 gives the object built at
    // compile time another layout than its run-time code reads when a bool and a
    // short stand before the array.
    const char* text;
    std::size_t length = 0;
    trace_conversion conversions[sizeof...(Args) == 0 ? 1 : sizeof...(Args)] = {};
    std::uint16_t tail = 0; // literal text behind the last conversion
    bool parsed = false;

  private:
    static constexpr bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

    static consteval trace_conversion::short_path short_path_of(const trace_conversion& c,
                                                                std::size_t k) {
        constexpr bool integers[] = {std::is_same_v<Args, int>...};
        constexpr bool reals[] = {std::is_same_v<Args, double>...};
        constexpr bool texts[] = {
            (std::is_same_v<Args, const char*> || std::is_same_v<Args, char*>)...};
        using path = trace_conversion::short_path;
        if (c.flags != 0 || c.narrow != 0)
            return path::none;
        if ((c.type == 'i' || c.type == 'd') && c.precision < 0 && integers[k])
            return path::integer;
        if (c.type == 'f' && c.precision <= 9 && reals[k])
            return path::real;
        if (c.type == 's' && c.width == 0 && c.precision < 0 && texts[k])
            return path::text;
        return path::none;
    }

    consteval bool parse() {
        if (length > 0xFFFF)
            return false;
        std::size_t p = 0;
        for (std::size_t k = 0; k < sizeof...(Args); ++k) {
            trace_conversion& c = conversions[k];
            const std::size_t literal_start = p;
            while (text[p] != '\0' && text[p] != '%')
                ++p;
            if (text[p] == '\0')
                return false; // fewer conversions than values
            c.literal = static_cast<std::uint16_t>(p - literal_start);
            const std::size_t percent = p++;
            for (;; ++p) {
                if (text[p] == '-')
                    c.flags |= trace_conversion::left;
                else if (text[p] == '+')
                    c.flags |= trace_conversion::plus;
                else if (text[p] == ' ')
                    c.flags |= trace_conversion::space;
                else if (text[p] == '#')
                    c.flags |= trace_conversion::alternate;
                else if (text[p] == '0')
                    c.flags |= trace_conversion::zero;
                else
                    break;
            }
            int width = 0;
            for (; is_digit(text[p]) && width < 256; ++p)
                width = width * 10 + (text[p] - '0');
            if (width > 255)
                return false;
            c.width = static_cast<std::uint8_t>(width);
            if (text[p] == '.') {
                int precision = 0;
                for (++p; is_digit(text[p]) && precision < 128; ++p)
                    precision = precision * 10 + (text[p] - '0');
                if (precision > 127)
                    return false;
                c.precision = static_cast<std::int8_t>(precision);
            }
            int narrow = 0;
            for (; text[p] == 'h' || text[p] == 'l' || text[p] == 'j' || text[p] == 'z' ||
                   text[p] == 't' || text[p] == 'L';
                 ++p)
                narrow += text[p] == 'h' ? 1 : 0;
            c.narrow = static_cast<std::uint8_t>(narrow > 2 ? 2 : narrow);
            if (!trace_takes_value(text[p]))
                return false; // '*', '%', the end or an unknown conversion
            c.type = text[p++];
            c.length = static_cast<std::uint8_t>(p - percent);
            c.path = short_path_of(c, k);
            if (p - percent > 255)
                return false;
        }
        const std::size_t tail_start = p;
        while (text[p] != '\0')
            if (text[p++] == '%')
                return false; // more conversions than values
        tail = static_cast<std::uint16_t>(p - tail_start);
        return true;
    }
};

// Appends a format checked at compile time with its values.
template <typename... Args>
void format_line(trace_buffer& out, const trace_format<std::type_identity_t<Args>...>& format,
                 Args... args) {
    if constexpr (sizeof...(Args) == 0) {
        out.append(format.text, format.length);
    } else {
        const trace_value values[] = {trace_value(args)...};
        if (format.parsed)
            format_parsed(out, format.text, format.conversions, sizeof...(Args), format.tail,
                          values);
        else
            format_trace(out, format.text, values, sizeof...(Args));
    }
}
