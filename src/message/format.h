// The trace formatter: printf's format strings over the values that trace lines
// carry, with numbers formatted by the formatter itself and std::to_chars so that the
// text is the same on every host and never depends on the C library's printf.
//
// Every format is a string literal checked and parsed when the program is compiled:
// a format that does not parse, or whose conversions do not take the types of its
// values, does not compile. The run-time code only copies literal text and converts
// values by the parsed conversions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

// One value of a trace line; its conversion says which member it holds.
union trace_value {
    int integer;
    double real;
    const char* text;
    constexpr trace_value(int value) : integer(value) {}
    constexpr trace_value(double value) : real(value) {}
    constexpr trace_value(const char* value) : text(value) {}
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
    // Drops the text behind its first `n` bytes (`n` at most its size).
    void shrink(std::size_t n) { end_ = begin_ + n; }

  private:
    void grow(std::size_t n);
    std::unique_ptr<char[]> storage_;
    char* begin_ = nullptr;
    char* end_ = nullptr;
    char* limit_ = nullptr;
};

// One conversion of a format: the length of the literal text before it, its own
// length from the '%' on, and its flags, width, precision and type.
struct trace_conversion {
    std::uint16_t literal = 0;
    std::uint8_t length = 0;
    char type = 0;
    std::uint8_t flags = 0; // trace_conversion::left ... zero
    std::uint8_t width = 0;
    std::int8_t precision = -1; // -1 when none is given
    // The short path that the conversion allows: %i or %d with a width, %f with a
    // width and a precision up to 9, %s alone; none for every other conversion.
    enum class short_path : std::uint8_t { none, integer, real, text };
    short_path path = short_path::none;
    static constexpr std::uint8_t left = 1, plus = 2, space = 4, alternate = 8, zero = 16;
    constexpr bool has(std::uint8_t flag) const { return (flags & flag) != 0; }
};

// The largest width and precision a format may give.
inline constexpr int trace_max_width = 255;
inline constexpr int trace_max_precision = 100;

// Appends any conversion of its value, by printf's rules.
void put_conversion(trace_buffer& out, trace_conversion c, trace_value value);

// The short paths of the usual conversions, which format_line takes inline. Each
// writes at `to`, which has room for the width and trace_short_room bytes more, and
// returns the end of its text.
inline constexpr std::size_t trace_short_room = 28;

namespace format_detail {

// Pairs of decimal digits, "00" to "99".
inline constexpr char digit_pairs[] = "00010203040506070809101112131415161718192021222324"
                                      "25262728293031323334353637383940414243444546474849"
                                      "50515253545556575859606162636465666768697071727374"
                                      "75767778798081828384858687888990919293949596979899";

// The text of each number below 1000 in four bytes: its digits, then (in the last
// byte, which the digits never reach) their count.
struct short_text {
    char bytes[4];
};
inline constexpr auto short_texts = [] {
    std::array<short_text, 1000> texts{};
    for (std::uint32_t value = 0; value < 1000; ++value) {
        const std::uint32_t n = value >= 100 ? 3 : value >= 10 ? 2 : 1;
        for (std::uint32_t k = 0, rest = value; k < n; ++k, rest /= 10)
            texts[value].bytes[n - 1 - k] = static_cast<char>('0' + rest % 10);
        texts[value].bytes[3] = static_cast<char>(n);
    }
    return texts;
}();

// The digits of a value below 10000, 1 for 0.
[[gnu::always_inline]] inline std::uint32_t small_digits(std::uint32_t value) {
    return value < 1000 ? static_cast<std::uint32_t>(short_texts[value].bytes[3]) : 4;
}

// Writes the digits of `value` (below 10000) with stores of at most four bytes,
// which may reach three bytes beyond them; returns the end of the digits.
[[gnu::always_inline]] inline char* put_small(char* to, std::uint32_t value) {
    if (value < 1000) {
        const short_text& text = short_texts[value];
        std::memcpy(to, text.bytes, 4);
        return to + text.bytes[3];
    }
    std::memcpy(to, digit_pairs + 2 * (value / 100), 2);
    std::memcpy(to + 2, digit_pairs + 2 * (value % 100), 2);
    return to + 4;
}

// %i of any int with any width (the short path's rules).
char* put_wide_integer(char* to, std::size_t width, int value);

// %f of a real by the short path with a fixed precision.
template <std::size_t Precision> char* put_real_of(char* to, std::size_t width, double value);

} // namespace format_detail

// %i and %d of an int with a width and no flags or precision. The values of trace
// lines are mostly small and their widths at most 8: those are written here.
[[gnu::always_inline]] inline char* put_plain_integer(char* to, std::size_t width, int value) {
    const auto magnitude = static_cast<std::uint32_t>(value);
    if (magnitude >= 10000 || width > 8)
        return format_detail::put_wide_integer(to, width, value);
    const std::uint32_t n = format_detail::small_digits(magnitude);
    if (width != 0) {
        std::memcpy(to, "        ", 8);
        to += width > n ? width - n : 0;
    }
    return format_detail::put_small(to, magnitude);
}

namespace format_detail {

template <std::size_t... Precision>
constexpr auto real_writers_of(std::index_sequence<Precision...>) {
    using writer = char* (*)(char*, std::size_t, double);
    return std::array<writer, sizeof...(Precision)>{&put_real_of<Precision>...};
}

// The code of each precision from 0 to 9.
inline constexpr auto real_writers = real_writers_of(std::make_index_sequence<10>{});

} // namespace format_detail

// %f with a width, a precision up to 9 and no flags, of a finite real below 2^31;
// null, with nothing written, for any other real. Each precision has its own code,
// which a call with a constant precision calls directly.
[[gnu::always_inline]] inline char* put_plain_real(char* to, std::size_t width, int precision,
                                                   double value) {
    return format_detail::real_writers[static_cast<std::size_t>(precision)](to, width, value);
}

// Called only while a format is checked at compile time, for a format that fails the
// check; it is not constexpr, so such a format is a compile error that names it.
void trace_format_is_invalid(const char* reason);

// A format string checked and parsed when the program is compiled, for values of the
// types Args: literal text and exactly one conversion per value, in printf's syntax
// "%[-+ #0][width][.precision]type" without '*' or length modifiers. The types are
// d i u x X o of an int, f F of a double and s of a string; the text holds no other
// '%'. Without values the format is plain text, and only its length is kept.
template <typename... Args> class trace_format {
  public:
    consteval trace_format(const char* literal) : text(literal) {
        if (const char* reason = parse())
            trace_format_is_invalid(reason);
    }

    // Why `literal` is not a format of Args, or null when it is one.
    static constexpr const char* problem(const char* literal) {
        trace_format format(literal, unchecked{});
        return format.parse();
    }

    // Members from the widest to the narrowest: clang 14 gives the object built at
    // compile time another layout than its run-time code reads when a short stands
    // before the array.
    const char* text;
    std::size_t length = 0;
    // Bytes of room that the line takes at most, besides the text of its strings:
    // its literal text, and each conversion of an int or a real by its short path.
    std::size_t room = 0;
    trace_conversion conversions[sizeof...(Args) == 0 ? 1 : sizeof...(Args)] = {};
    std::uint16_t tail = 0; // literal text behind the last conversion

  private:
    struct unchecked {};
    constexpr trace_format(const char* literal, unchecked) : text(literal) {}

    static constexpr bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

    // The conversion characters that the value of the k-th argument may take.
    static constexpr const char* types_of(std::size_t k) {
        constexpr bool integers[] = {std::is_same_v<Args, int>..., false};
        constexpr bool reals[] = {std::is_same_v<Args, double>..., false};
        constexpr bool texts[] = {
            (std::is_same_v<Args, const char*> || std::is_same_v<Args, char*>)..., false};
        return integers[k] ? "diuxXo" : reals[k] ? "fF" : texts[k] ? "s" : "";
    }

    static constexpr bool one_of(char ch, const char* set) {
        for (; *set != '\0'; ++set)
            if (ch == *set)
                return true;
        return false;
    }

    static constexpr trace_conversion::short_path short_path_of(const trace_conversion& c) {
        using path = trace_conversion::short_path;
        if (c.flags != 0)
            return path::none;
        if ((c.type == 'i' || c.type == 'd') && c.precision < 0)
            return path::integer;
        if (c.type == 'f' && c.precision <= 9)
            return path::real;
        if (c.type == 's' && c.width == 0 && c.precision < 0)
            return path::text;
        return path::none;
    }

    // Reads a width or precision of at most `limit`; false when it is larger.
    static constexpr bool read_count(const char* text, std::size_t& p, int limit, int& count) {
        count = 0;
        for (; is_digit(text[p]); ++p) {
            count = count * 10 + (text[p] - '0');
            if (count > limit)
                return false;
        }
        return true;
    }

    // Parses the format into its conversions; returns why it fails, or null.
    constexpr const char* parse() {
        while (text[length] != '\0')
            ++length;
        if (length > 0xFFFF)
            return "the format is longer than 65535 characters";
        std::size_t p = 0;
        for (std::size_t k = 0; k < sizeof...(Args); ++k) {
            trace_conversion& c = conversions[k];
            const std::size_t literal_start = p;
            while (text[p] != '\0' && text[p] != '%')
                ++p;
            if (text[p] == '\0')
                return "fewer conversions than values";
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
            if (!read_count(text, p, trace_max_width, width))
                return "a width above 255";
            c.width = static_cast<std::uint8_t>(width);
            if (text[p] == '.') {
                int precision = 0;
                if (!read_count(text, ++p, trace_max_precision, precision))
                    return "a precision above 100";
                c.precision = static_cast<std::int8_t>(precision);
            }
            if (!one_of(text[p], "diuxXofFs"))
                return "a conversion other than d i u x X o f F s";
            if (!one_of(text[p], types_of(k)))
                return "a value whose type its conversion does not take";
            c.type = text[p++];
            if (p - percent > 255)
                return "a conversion longer than 255 characters";
            c.length = static_cast<std::uint8_t>(p - percent);
            c.path = short_path_of(c);
            room += c.width + trace_short_room;
        }
        const std::size_t tail_start = p;
        while (text[p] != '\0')
            if (text[p++] == '%')
                return "more conversions than values";
        tail = static_cast<std::uint16_t>(p - tail_start);
        room += length;
        return nullptr;
    }
};

namespace format_detail {

// Writes one line straight into the room of the buffer, which is taken once for the
// whole line. Inlined with format_line, where the parsed format is a constant: the
// lengths of the literal pieces and the path of each conversion are then fixed at
// each call, and only the values' digits are worked out.
class line_writer {
  public:
    [[gnu::always_inline]] line_writer(trace_buffer& out, const char* format, std::size_t room)
        : out_(out), format_(format), room_(room), to_(out.room(room)) {}

    [[gnu::always_inline]] void put(const trace_conversion c, const int value) {
        literal(c);
        if (c.path == trace_conversion::short_path::integer)
            to_ = put_plain_integer(to_, c.width, value);
        else
            any(c, trace_value(value));
    }

    [[gnu::always_inline]] void put(const trace_conversion c, const double value) {
        literal(c);
        char* const end =
            c.path == trace_conversion::short_path::real
                ? put_plain_real(to_, c.width, c.precision < 0 ? 6 : c.precision, value)
                : nullptr;
        if (end != nullptr)
            to_ = end;
        else
            any(c, trace_value(value));
    }

    [[gnu::always_inline]] void put(const trace_conversion c, const char* const value) {
        literal(c);
        if (c.path != trace_conversion::short_path::text || value == nullptr) {
            any(c, trace_value(value));
            return;
        }
        const std::size_t n = std::strlen(value);
        out_.commit(to_);
        to_ = out_.room(n + room_);
        std::memcpy(to_, value, n);
        to_ += n;
    }

    // The literal text behind the last conversion ends the line.
    [[gnu::always_inline]] void finish(const std::size_t tail) {
        copy(tail);
        out_.commit(to_);
    }

  private:
    [[gnu::always_inline]] void copy(const std::size_t n) {
        std::memcpy(to_, format_, n);
        to_ += n;
        format_ += n;
    }
    [[gnu::always_inline]] void literal(const trace_conversion c) {
        copy(c.literal);
        format_ += c.length;
    }
    // A conversion off the short paths, appended by the buffer's own rules; the rest
    // of the line then takes new room.
    [[gnu::always_inline]] void any(const trace_conversion c, const trace_value value) {
        out_.commit(to_);
        put_conversion(out_, c, value);
        to_ = out_.room(room_);
    }

    trace_buffer& out_;
    const char* format_;
    const std::size_t room_;
    char* to_;
};

} // namespace format_detail

// Appends a format checked at compile time with its values.
template <typename... Args>
[[gnu::always_inline]] inline void
format_line(trace_buffer& out, const trace_format<std::type_identity_t<Args>...>& format,
            Args... args) {
    if constexpr (sizeof...(Args) == 0) {
        out.append(format.text, format.length);
    } else {
        format_detail::line_writer line(out, format.text, format.room);
        const trace_conversion* c = format.conversions;
        (line.put(*c++, args), ...);
        line.finish(format.tail);
    }
}
