// The trace formatter: printf's format strings over the values that trace lines
// carry, with numbers formatted by std::to_chars so that the text is the same on
// every host and never depends on the C library's printf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// Appends `format` with `values` to `out`, byte for byte as snprintf prints them in
// the C locale: flags "-+ #0", width, precision and the length modifiers, with the
// conversions d i u x X o c s f F and %; e E g G a A p go through snprintf. A value
// of another kind than its conversion takes is converted (a real out of the int
// range as 0, a string as 0, a number for %s as "(null)"); a conversion without a
// value prints nothing, and an unknown one prints as written.
void format_trace(std::string& out, const char* format, const trace_value* values,
                  std::size_t count);
