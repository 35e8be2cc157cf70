// The printer of a demo's text: values in their exact forms, one line per message.
#include "text/text.h"

#include "codec/wire.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <string_view>

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// N counts the literal's terminating zero, which is left out of the output.
template <std::size_t N> void append_literal(trace_buffer& out, const char (&text)[N]) {
    out.append(text, N - 1);
}

// The fields printed in hexadecimal: masks and flags.
bool hex_field(std::string_view name) {
    return name == "FTE_Extensions" || name == "FTE_Extensions2" || name == "Protocol_Flags" ||
           name == "extra_bits";
}

// Each byte becomes two lowercase digits, 0xAB giving "ab". The space is asked for once, written
// directly, and committed up to where the writing ended.
void append_hex(const std::string& bytes, trace_buffer& out) {
    char* to = out.room(2 * bytes.size());
    for (const char c : bytes) {
        // Unsigned, as a negative char would index outside hex_digits.
        const auto b = static_cast<unsigned char>(c);
        *to++ = hex_digits[b >> 4U];
        *to++ = hex_digits[b & 0x0FU];
    }
    out.commit(to);
}

void append_int(std::int64_t value, trace_buffer& out) {
    char buffer[80];
    // to_chars writes no terminating zero, so the length comes from the returned end. The longest
    // 64-bit value takes 20 characters.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

void append_uhex(std::uint64_t value, trace_buffer& out) {
    // The prefix is what makes parse_integer read the digits in base 16. At most 16 digits follow
    // it.
    char buffer[80] = {'0', 'x'};
    const auto result = std::to_chars(buffer + 2, buffer + sizeof buffer, value, 16);
    out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

// A float in the fewest digits that read back to its bits; NaN with its bits unless it
// is the plain quiet one.
void append_float(float value, std::uint32_t nan_bits, trace_buffer& out) {
    // The bits come as a separate argument because a value that was held as a double need not keep
    // its NaN pattern. They are ignored for other values.
    if (std::isnan(value)) {
        if (nan_bits == 0x7FC00000U)
            append_literal(out, "nan");
        else if (nan_bits == 0xFFC00000U)
            append_literal(out, "-nan");
        else {
            append_literal(out, "nan:");
            append_uhex(nan_bits, out);
        }
        return;
    }
    char buffer[80];
    // The float overload matters: 0.1f prints as "0.1", while the same value as a double would
    // need many more digits.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

// The form a field of this kind is encoded in under `state`; float forms are exact.
bool float_form(field_kind kind, const codec_protocol& state, coord_form& coord, angle_form& angle,
                bool& is_coord) {
    // Only one of `coord` and `angle` is set, the one that is_coord selects; the other keeps the
    // caller's value.
    is_coord = kind == field_kind::coord || kind == field_kind::coord16;
    // This kind has a fixed form, whatever the state says.
    if (kind == field_kind::coord16) {
        coord = coord_form::short8;
        return false;
    }
    if (kind == field_kind::coord) {
        coord = coord_form_of(state);
        return coord == coord_form::float32;
    }
    angle = kind == field_kind::angle16 ? angle16_form_of(state) : angle_form_of(state);
    return angle == angle_form::float32;
}

// Encodes a value to its step by the form that is_coord picks; the other form is ignored.
bool step_of(double value, bool is_coord, coord_form coord, angle_form angle, std::int64_t& step) {
    return is_coord ? coord_step(value, coord, step) : angle_step(value, angle, step);
}

// Each of these is exact as a double, which the trial divisions in append_scaled rely on.
constexpr double powers_of_ten[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

// The number n / 10^digits in decimal.
void append_decimal(std::int64_t n, int digits, trace_buffer& out) {
    if (n < 0) {
        out.push_back('-');
        n = -n;
    }
    char buffer[80];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    const auto length = static_cast<int>(result.ptr - buffer);
    // With no digits left for the whole part, zeros fill the gap: n = 5 with 3 digits gives
    // "0.005".
    if (length <= digits) {
        append_literal(out, "0.");
        for (int k = length; k < digits; ++k)
            out.push_back('0');
        out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
        return;
    }
    // Splits the digits at the point: n = 125 with 2 digits gives "1" and "25", so "1.25". With 0
    // digits no point is written.
    out.append(buffer, static_cast<std::size_t>(length - digits));
    if (digits > 0) {
        out.push_back('.');
        out.append(buffer + (length - digits), static_cast<std::size_t>(digits));
    }
}

/*
 * A coord or angle in the fewest decimals that encode to the step the value itself
 * encodes to. A candidate n / 10^d is tried as the division of two exact doubles,
 * which is the value its decimal text reads back as. The decoded values are steps
 * of the encoding, so a few decimals always do; the shortest exact form is the
 * fallback.
 */
void append_scaled(double value, field_kind kind, const codec_protocol& state, trace_buffer& out) {
    coord_form coord = coord_form::short8;
    angle_form angle = angle_form::char8;
    bool is_coord = false;
    // Float forms have no steps to aim for, so the shortest float text is used. print_value has
    // already dealt with NaN, so the bits passed here go unused.
    if (float_form(kind, state, coord, angle, is_coord)) {
        append_float(static_cast<float>(value), 0x7FC00000U, out);
        return;
    }
    // The step that the printed text must encode to again.
    std::int64_t want = 0;
    if (!step_of(value, is_coord, coord, angle, want) || std::fabs(value) >= 1e9) {
        char buffer[80];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
        return;
    }
    // The forms of 15 and 666, from the step itself: a whole degree lies within 0.71
    // degrees (half a step) of every byte angle, and eighths are whole units or lie
    // within 0.0625 of a tenth.
    if (!is_coord && angle == angle_form::char8) {
        // Steps above 127 are the negative angles: 192 becomes -64, and -64 * 1.40625 is printed
        // as -90. Step 16 is 22.5 degrees and prints as 22, half a degree off and still within
        // half a step.
        const std::int64_t k = want > 127 ? want - 256 : want;
        append_decimal(static_cast<std::int64_t>(std::nearbyint(static_cast<double>(k) * 1.40625)),
                       0, out);
        return;
    }
    if (is_coord && coord == coord_form::short8) {
        // The step counts eighths, so 16 prints as "2". Otherwise 1.25 turns eighths into tenths:
        // 3 gives 3.75, rounded to 4 and printed as "0.4", which is 0.025 from 0.375.
        if (want % 8 == 0)
            append_decimal(want / 8, 0, out);
        else
            append_decimal(
                static_cast<std::int64_t>(std::nearbyint(static_cast<double>(want) * 1.25)), 1,
                out);
        return;
    }
    {
        for (int digits = 0; digits < static_cast<int>(std::size(powers_of_ten)); ++digits) {
            // Fewest decimals come first: 0.0625 is tried as 0, 0.1, 0.06 and 0.062, until one
            // encodes to the wanted step. As the value is below 1e9 in size and the power at most
            // 1e9, the product fits a 64-bit integer.
            const double n = std::nearbyint(value * powers_of_ten[digits]);
            std::int64_t got = 0;
            if (step_of(n / powers_of_ten[digits], is_coord, coord, angle, got) && got == want) {
                append_decimal(static_cast<std::int64_t>(n), digits, out);
                return;
            }
        }
    }
    // No candidate of up to nine decimals met the step, so the value is written in its shortest
    // exact form.
    char buffer[80];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

// The inverse of parse_string. A '#' needs no escape, since strip_comment ignores it inside
// quotes.
void append_string(const std::string& text, trace_buffer& out) {
    out.push_back('"');
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            // A newline must not appear as itself, because build_demo splits the text at each one.
            append_literal(out, "\\n");
        } else if (b < 0x20 || b > 0x7E) {
            // Other control characters and bytes above 0x7E get exactly two digits, a tab becoming
            // \x09, so a digit that follows in the text is not taken into the escape.
            append_literal(out, "\\x");
            out.push_back(hex_digits[b >> 4U]);
            out.push_back(hex_digits[b & 0x0FU]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

} // namespace

void print_value(const codec_field& field, const codec_protocol& state, trace_buffer& out) {
    switch (field.kind) {
    case field_kind::integer:
        // The name only changes how the number looks; parse_integer reads both forms.
        if (hex_field(field.name))
            append_uhex(static_cast<std::uint64_t>(field.integer), out);
        else
            append_int(field.integer, out);
        return;
    case field_kind::real:
        // For a real, the integer member holds the bits of a NaN, as parse_value leaves them.
        append_float(static_cast<float>(field.real), static_cast<std::uint32_t>(field.integer),
                     out);
        return;
    case field_kind::coord:
    case field_kind::coord16:
    case field_kind::angle:
    case field_kind::angle16:
        // A NaN has no step to search for, so it is printed by its bits before append_scaled is
        // reached.
        if (std::isnan(field.real)) {
            append_float(static_cast<float>(field.real), static_cast<std::uint32_t>(field.integer),
                         out);
            return;
        }
        append_scaled(field.real, field.kind, state, out);
        return;
    case field_kind::text:
        append_string(field.text, out);
        return;
    case field_kind::raw:
        out.push_back('[');
        append_hex(field.text, out);
        out.push_back(']');
        return;
    }
}

void print_header(const std::string& header, trace_buffer& out) {
    append_literal(out, "header ");
    append_string(header, out);
    out.push_back('\n');
}

void print_trailing(const std::string& bytes, trace_buffer& out) {
    // Without trailing bytes no line is written at all.
    if (bytes.empty())
        return;
    append_literal(out, "trailing ");
    append_hex(bytes, out);
    out.push_back('\n');
}

void print_block(const std::uint8_t* data, std::int32_t size, const float angles[3],
                 std::int32_t declared, codec_protocol& state, trace_buffer& out) {
    append_literal(out, "block");
    for (int k = 0; k < 3; ++k) {
        out.push_back(' ');
        // The angle is still a float here, so its own bits serve for a NaN.
        append_float(angles[k], std::bit_cast<std::uint32_t>(angles[k]), out);
    }
    // A negative length means that the block is complete and needs no declared=.
    if (declared >= 0) {
        append_literal(out, " declared=");
        append_int(declared, out);
    }
    out.push_back('\n');
    // Kept between calls on the same thread, so its storage can be reused from block to block.
    thread_local std::vector<codec_message> messages;
    // Copied before the block is read, then moved on message by message, so that each message is
    // printed under the state in front of it and not the one at the block's end.
    codec_protocol before = state;
    codec_read_block(data, size, state, messages);
    for (const codec_message& m : messages) {
        if (m.code == raw_code) {
            append_literal(out, "bytes ");
            append_hex(m.fields[0].text, out);
            out.push_back('\n');
            // Raw messages advance the state too, so the step must not be lost by the continue.
            before = codec_state_after(m, before);
            continue;
        }
        const std::string& name = codec_name(m.code, before);
        out.append(name.data(), name.size());
        for (const codec_field& f : m.fields) {
            // A part starts a new line with two blanks, which builder::line takes as a
            // continuation of the same message.
            if (f.part)
                append_literal(out, "\n  ");
            else
                out.push_back(' ');
            // The upper bits of the key serve as the length of the name.
            out.append(f.name, cached_key(f.name) >> 16U);
            out.push_back('=');
            print_value(f, before, out);
        }
        out.push_back('\n');
        // Moved on only after the name and the fields are printed, since both depend on the state
        // before the message.
        before = codec_state_after(m, before);
    }
}
