// The codec's reader and writer of values, and the coord and angle encodings.
#include "codec/wire.h"

#include "store/bytes.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// Both ends use this limit: wire_in::string stops after so many bytes and wire_out::string refuses
// a longer text.
constexpr int max_string = 2047;

} // namespace

// A failed read leaves the cursor, so a shorter one may still succeed: with size 10 and pos 8,
// lng() fails and a following shrt() gets its two bytes. `bad` stays raised from then on.
const std::uint8_t* wire_in::take(std::int32_t n) {
    // The sum is made in 64 bits, so that a large `n` cannot wrap round and pass the test.
    if (std::int64_t{pos} + n > size) {
        bad = true;
        return nullptr;
    }
    const std::uint8_t* b = data + pos;
    pos += n;
    return b;
}

int wire_in::byte() {
    const std::uint8_t* b = take(1);
    return b == nullptr ? -1 : b[0];
}

// Sign extension turns a byte 0xFF into -1, the same value as the end of data; only `bad` tells
// the two apart. string() relies on both giving -1.
int wire_in::chr() {
    const std::uint8_t* b = take(1);
    return b == nullptr ? -1 : static_cast<std::int8_t>(b[0]);
}

int wire_in::shrt() {
    const std::uint8_t* b = take(2);
    return b == nullptr ? -1 : get_le_short(b);
}

int wire_in::ushort() {
    const std::uint8_t* b = take(2);
    // The cast keeps data within 0 to 65535, so a negative result can only mean the end, which
    // entity() tests for.
    return b == nullptr ? -1 : static_cast<std::uint16_t>(get_le_short(b));
}

int wire_in::entity() {
    const int w = ushort();
    if (w < 0 || (w & 0x8000) == 0)
        return w;
    // The first two bytes give the high 15 bits and the third the low 8: 0x8123 then 0x45 gives
    // 0x12345. The mask on byte() turns an end of data into 0xFF, which keeps the number from
    // going negative; `bad` is raised by then.
    const int number = (w & 0x7FFF) << 8 | (byte() & 0xFF);
    if (number < 0x8000)
        inexact = true; // its writer takes the third byte only for numbers that need it
    return number;
}

std::int32_t wire_in::lng() {
    const std::uint8_t* b = take(4);
    return b == nullptr ? -1 : get_le_long(b);
}

std::uint32_t wire_in::flt_bits() {
    const std::uint8_t* b = take(4);
    return b == nullptr ? std::bit_cast<std::uint32_t>(-1.0F)
                        : static_cast<std::uint32_t>(get_le_long(b));
}

void wire_in::string(std::string& text) {
    text.clear();
    // At the limit the loop ends without looking for a terminator, so the next read begins right
    // behind the last byte kept.
    while (static_cast<int>(text.size()) < max_string) {
        const int c = chr();
        if (c == 0)
            return;
        if (c == -1) {
            inexact = true; // a byte 0xFF, or the payload's end
            return;
        }
        // The cast undoes chr()'s sign extension: a byte 0x80 arrives as -128 and is stored as
        // 0x80 again.
        text.push_back(static_cast<char>(c));
    }
    inexact = true;
}

// The field keeps the pointer and not the letters, so `name` must outlive the message, as a
// literal does.
void wire_in::add_int(const char* name, std::int64_t value, bool part) {
    codec_field& f = out.fields.emplace_back();
    f.name = name;
    f.kind = field_kind::integer;
    f.part = part;
    f.integer = value;
}

namespace {

codec_field& add_real_field(codec_message& m, const char* name, field_kind kind, double value) {
    codec_field& f = m.fields.emplace_back();
    f.name = name;
    f.kind = kind;
    f.real = value;
    return f;
}

} // namespace

void wire_in::add_float(const char* name) {
    const std::uint32_t bits = flt_bits();
    codec_field& f = add_real_field(out, name, field_kind::real,
                                    static_cast<double>(std::bit_cast<float>(bits)));
    // The raw bits go beside the value because real32_bits() needs them to give back a NaN
    // unchanged.
    f.integer = bits;
}

void wire_in::add_coord(const char* name) {
    double v = 0.0;
    const coord_form form = coord_form_of(state);
    // These forms lose their exact bytes in the value. In 24 bits, whole 3 with fraction 255 and
    // whole 4 with fraction 0 are both 4.0; in 32 bits, the step 16777217 rounds to 16777216 when
    // made a float.
    if (form == coord_form::int24 || form == coord_form::int32)
        inexact = true;
    switch (form) {
    case coord_form::short8:
        // Steps of an eighth: 100 reads as 12.5, and the range is -4096 to 4095.875. A float holds
        // each of these exactly.
        v = static_cast<float>(shrt() * 0.125);
        break;
    case coord_form::int24: {
        // The two reads are separate statements because the operands of one sum may be evaluated
        // in either order, which could swap the bytes.
        const int whole = shrt();
        const int fraction = byte();
        v = static_cast<float>(whole + fraction / 255.0);
        break;
    }
    case coord_form::int32:
        v = static_cast<float>(lng() / 16.0);
        break;
    case coord_form::float32: {
        const std::uint32_t bits = flt_bits();
        add_real_field(out, name, field_kind::coord,
                       static_cast<double>(std::bit_cast<float>(bits)))
            .integer = bits;
        return;
    }
    }
    add_real_field(out, name, field_kind::coord, v);
}

// Takes the two-byte form whatever the state says, as wire_out::coord16 does.
void wire_in::add_coord16(const char* name) {
    add_real_field(out, name, field_kind::coord16, static_cast<float>(shrt() * 0.125));
}

namespace {

// Angles are signed: the byte 0xC0 is -64 and reads as -90 degrees, the short 16384 as 90. Only
// the float form sets `bits`; for the others the caller's 0 stands.
double read_angle(wire_in& in, angle_form form, std::uint32_t& bits) {
    switch (form) {
    case angle_form::char8:
        return static_cast<float>(in.chr() * 1.40625);
    case angle_form::short16:
        return static_cast<float>(in.shrt() * (360.0 / 65536.0));
    case angle_form::float32: {
        bits = in.flt_bits();
        return static_cast<double>(std::bit_cast<float>(bits));
    }
    }
    return 0.0;
}

} // namespace

void wire_in::add_angle(const char* name) {
    std::uint32_t bits = 0;
    const double v = read_angle(*this, angle_form_of(state), bits);
    add_real_field(out, name, field_kind::angle, v).integer = bits;
}

void wire_in::add_angle16(const char* name) {
    std::uint32_t bits = 0;
    const double v = read_angle(*this, angle16_form_of(state), bits);
    add_real_field(out, name, field_kind::angle16, v).integer = bits;
}

void wire_in::add_string(const char* name, bool part) {
    codec_field& f = out.fields.emplace_back();
    f.name = name;
    f.kind = field_kind::text;
    f.part = part;
    // string() adds no field itself, so the reference `f` into the vector stays valid while it
    // fills the text.
    string(f.text);
}

void wire_in::add_raw(const char* name, std::int32_t n) {
    codec_field& f = out.fields.emplace_back();
    f.name = name;
    f.kind = field_kind::raw;
    // Unlike take(), a length that does not fit still consumes data: with size 10, pos 4 and `n`
    // 20, the field gets the 6 bytes left and the cursor ends at 10. A negative length does the
    // same.
    if (n < 0 || n > size - pos) {
        bad = true;
        n = size - pos;
    }
    f.text.assign(reinterpret_cast<const char*>(data + pos), static_cast<std::size_t>(n));
    pos += n;
}

namespace {

// The marks of the writer, kept from one message to the next.
thread_local std::vector<std::uint8_t> mark_pool;
thread_local std::vector<std::uint32_t> key_pool;

} // namespace

namespace {

// The keys of the names met so far, by the name's address: a message's names are a
// few literals, so their lengths are measured once.
struct key_slot {
    const char* name = nullptr;
    std::uint32_t key = 0;
};
// Each thread has its own table, so no lock is needed.
thread_local key_slot key_cache[512];

} // namespace

std::uint32_t cached_key(const char* name) {
    // Names that fall on one slot replace each other, which costs only a new measuring. The test
    // compares addresses alone, so the letters at an address must not change while the thread
    // lives.
    key_slot& slot = key_cache[(reinterpret_cast<std::uintptr_t>(name) >> 3U) & 511U];
    if (slot.name != name) {
        slot.name = name;
        slot.key = name_key(name);
    }
    return slot.key;
}

// The part starts out as the whole message. The message is held by reference and the marks and
// keys go by field index, so its fields must not be added, removed or moved while the writer
// lives.
wire_out::wire_out(const codec_message& m, const codec_protocol& s, std::vector<std::uint8_t>& o,
                   codec_error& e)
    : message(m), state(s), out(o), error(e), last(m.fields.size()) {
    // The swap leaves the pool empty, so a second writer alive on the same thread simply starts
    // with vectors of its own.
    used.swap(mark_pool);
    // Old marks must be cleared, or fields would seem taken already; the keys need only the right
    // size, as the loop below sets each one.
    used.assign(m.fields.size(), 0);
    keys.swap(key_pool);
    keys.resize(m.fields.size());
    for (std::size_t k = 0; k < m.fields.size(); ++k) {
        keys[k] = cached_key(m.fields[k].name);
        // A clear bit proves that a name is absent; a set bit may come from another key, so find()
        // still searches.
        seen |= key_bit(keys[k]);
    }
}

wire_out::~wire_out() {
    used.swap(mark_pool);
    keys.swap(key_pool);
}

// Later errors often follow from the first, so only that one is kept. The result is false so that
// a caller can return it directly.
bool wire_out::fail(std::string_view field, std::string reason) {
    if (!failed) {
        failed = true;
        error.field = std::string(field);
        error.reason = std::move(reason);
    }
    return false;
}

// The field is marked used even when its kind or range is refused. After a failure a caller such
// as byte() still appends the fallback, so the output counts only while `failed` is clear.
std::int64_t wire_out::integer(std::string_view name, std::int64_t low, std::int64_t high,
                               bool required, std::int64_t fallback) {
    const codec_field* f = take(name);
    if (f == nullptr) {
        if (required)
            fail(name, "missing field " + std::string(name));
        return fallback;
    }
    if (f->kind != field_kind::integer) {
        fail(name, std::string(name) + " is not an integer");
        return fallback;
    }
    if (f->integer < low || f->integer > high) {
        fail(name, std::string(name) + "=" + std::to_string(f->integer) + " is outside " +
                       std::to_string(low) + " to " + std::to_string(high));
        return fallback;
    }
    return f->integer;
}

double wire_out::number(const codec_field& field) {
    if (field.kind == field_kind::integer)
        return static_cast<double>(field.integer);
    if (field.kind == field_kind::text || field.kind == field_kind::raw) {
        fail(field.name, std::string(field.name) + " is not a number");
        return 0.0;
    }
    return field.real;
}

std::uint32_t wire_out::real32_bits(const codec_field& field) {
    // In an integer field `integer` is the value itself, not float bits: 1 becomes 0x3F800000.
    // This case must come before the NaN one, which reads the same member as bits.
    if (field.kind == field_kind::integer)
        return std::bit_cast<std::uint32_t>(static_cast<float>(field.integer));
    const double v = number(field);
    // The stored bits are returned as they are, since a conversion from double to float could
    // change a NaN's payload.
    if (std::isnan(v))
        return static_cast<std::uint32_t>(field.integer);
    // A value read from a float is exact; one given in text is parsed as a float there.
    return std::bit_cast<std::uint32_t>(static_cast<float>(v));
}

void wire_out::put_short(std::int64_t v) {
    // The cast wraps, so one function serves signed and unsigned fields: -2 and 65534 both give
    // the bytes FE FF.
    const auto u = static_cast<std::uint16_t>(v);
    out.push_back(static_cast<std::uint8_t>(u));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
}

void wire_out::put_long(std::int64_t v) {
    std::uint8_t b[4];
    put_le_long(b, static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
    out.insert(out.end(), b, b + 4);
}

void wire_out::put_float_bits(std::uint32_t bits) {
    put_long(bits);
}

void wire_out::put_bytes(const std::string& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void wire_out::entity(std::string_view name) {
    // The upper limit is 23 bits: 15 beside the marker bit and 8 in the third byte.
    const std::int64_t n = integer(name, 0, 0x7FFFFF);
    if (n < 0x8000) {
        put_short(n);
        return;
    }
    // The shifted number is at most 0x7FFF, so the marker bit is free: 0x8000 is written as the
    // short 0x8080 and the byte 0x00.
    put_short(0x8000 | (n >> 8));
    put_byte(n & 0xFF);
}

void wire_out::flt(std::string_view name) {
    const codec_field* f = take(name);
    if (f == nullptr) {
        fail(name, "missing field " + std::string(name));
        return;
    }
    put_float_bits(real32_bits(*f));
}

// coord() sends the float form round this function, straight to its bits. When number() has
// refused a field, the 0.0 it returned is encoded here, and the first error stands.
void wire_out::put_coord(std::string_view name, double value, coord_form form) {
    if (!encode_coord(value, form, out))
        fail(name, std::string(name) + " is outside what the protocol's coords hold");
}

void wire_out::put_angle(std::string_view name, double value, angle_form form) {
    if (!encode_angle(value, form, out))
        fail(name, std::string(name) + " is no angle the protocol's angles hold");
}

void wire_out::coord(std::string_view name) {
    const codec_field* f = take(name);
    if (f == nullptr) {
        fail(name, "missing field " + std::string(name));
        return;
    }
    const coord_form form = coord_form_of(state);
    // A float is written from its own bits, so that no number keeps its payload.
    if (form == coord_form::float32)
        put_float_bits(real32_bits(*f));
    else
        put_coord(name, number(*f), form);
}

void wire_out::coord16(std::string_view name) {
    const codec_field* f = take(name);
    if (f == nullptr) {
        fail(name, "missing field " + std::string(name));
        return;
    }
    put_coord(name, number(*f), coord_form::short8);
}

void wire_out::write_angle(std::string_view name, angle_form form) {
    const codec_field* f = take(name);
    if (f == nullptr) {
        fail(name, "missing field " + std::string(name));
        return;
    }
    if (form == angle_form::float32)
        put_float_bits(real32_bits(*f));
    else
        put_angle(name, number(*f), form);
}

void wire_out::angle(std::string_view name) {
    write_angle(name, angle_form_of(state));
}

void wire_out::angle16(std::string_view name) {
    write_angle(name, angle16_form_of(state));
}

void wire_out::string(std::string_view name) {
    const codec_field* f = take(name);
    if (f == nullptr) {
        fail(name, "missing field " + std::string(name));
        return;
    }
    if (f->kind != field_kind::text) {
        fail(name, std::string(name) + " is not a string");
        return;
    }
    // The checks all come before the first byte is put, so a refused string adds nothing to the
    // output.
    if (f->text.size() > static_cast<std::size_t>(max_string)) {
        fail(name, std::string(name) + " is longer than 2047 bytes");
        return;
    }
    // The reader would stop at such a byte and take the rest of the text for the fields that
    // follow.
    if (f->text.find('\0') != std::string::npos || f->text.find('\xFF') != std::string::npos) {
        fail(name, std::string(name) + " holds a byte 0x00 or 0xFF, which ends a string");
        return;
    }
    put_bytes(f->text);
    out.push_back(0);
}

void wire_out::raw(std::string_view name) {
    const codec_field* f = take(name);
    if (f == nullptr) {
        fail(name, "missing field " + std::string(name));
        return;
    }
    if (f->kind != field_kind::raw) {
        fail(name, std::string(name) + " is not bytes");
        return;
    }
    // No length is written with the bytes; add_raw() is told it by its caller, so the layout must
    // be able to work it out.
    put_bytes(f->text);
}

// With mask 0x13 and named 0x11 the field holds 0x02. When nothing is left no field is added,
// which take_extra() reads as 0.
void add_extra(wire_in& in, std::uint32_t mask, std::uint32_t named) {
    if ((mask & ~named) != 0)
        in.add_int("extra_bits", mask & ~named);
}

std::uint32_t take_extra(wire_out& out, std::uint32_t named, std::uint32_t allowed) {
    const std::int64_t extra = out.integer("extra_bits", 0, allowed, false);
    // With named 0x11, an extra of 0x12 fails because 0x10 belongs to a field; the result is still
    // cut down to 0x02.
    if ((static_cast<std::uint32_t>(extra) & named) != 0)
        out.fail("extra_bits", "extra_bits holds a bit that a field stands for");
    return static_cast<std::uint32_t>(extra) & ~named;
}
