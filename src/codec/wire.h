// The codec's two ends of a layout: a reader of a payload's values into fields and a
// writer of fields into bytes, with the coord and angle encodings of a protocol state.
// Every layout is a pair of functions over these two, side by side.
#pragma once

#include "codec/codec.h"
#include "message/reader.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The encodings of the message readers.
using coord_form = coord_encoding;
using angle_form = angle_encoding;

coord_form coord_form_of(const codec_protocol& state);
angle_form angle_form_of(const codec_protocol& state);
// The encoding of the two-byte angles of the extension: float under the float flag.
angle_form angle16_form_of(const codec_protocol& state);

// The switches of a state, as the decoders test them.
inline bool state_extended(const codec_protocol& s) {
    return s.protocol != 15;
}
inline bool state_prefix(const codec_protocol& s) {
    return (s.pext1 | s.pext2) != 0;
}
inline bool state_deltas(const codec_protocol& s) {
    return (s.pext2 & 0x08U) != 0;
}
inline bool state_predinfo(const codec_protocol& s) {
    return (s.pext2 & 0x20U) != 0;
}
inline bool state_newsize(const codec_protocol& s) {
    return (s.pext2 & 0x40U) != 0;
}

// True when the field name `field` is `name`: the same literal, or the same letters
// (the first unequal letter ends the test, the field's own end included).
inline bool same_name(const char* field, std::string_view name) {
    if (field == name.data())
        return true;
    for (std::size_t k = 0; k < name.size(); ++k)
        if (field[k] != name[k])
            return false;
    return field[name.size()] == '\0';
}

// A short key of a name: its length and its first and last letters, which tell
// apart the names of one message but for a few.
constexpr std::uint32_t name_key(std::string_view name) {
    return name.empty()
               ? 0
               : static_cast<std::uint32_t>(name.size()) << 16U |
                     static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 8U |
                     static_cast<unsigned char>(name.back());
}

constexpr std::uint64_t key_bit(std::uint32_t key) {
    return std::uint64_t{1} << ((key * 0x9E3779B1U) >> 26U);
}

// The name_key of a field's name, measured once for each name met.
std::uint32_t cached_key(const char* name);

// Reads values at a cursor as the message readers do: a read past the end raises
// `bad`, leaves the cursor and gives the end-of-data value. `stop` marks bytes that no
// layout walks (the rest of the block is then kept raw).
struct wire_in {
    const std::uint8_t* data;
    std::int32_t size;
    std::int32_t pos;
    const codec_protocol& state;
    codec_message& out;
    bool bad = false;
    bool stop = false;
    // Set by a reader that finds its message in the form its writer gives (bits as the
    // fields would set them, values that encode back exactly), so that the check by
    // writing may be left out; a reader that does not look leaves it clear.
    bool canonical = false;
    // Raised by a read whose value its writer would not give back: a string ended by
    // a byte 0xFF or cut at its longest, a coord of 24 or 32 bits.
    bool inexact = false;

    const std::uint8_t* take(std::int32_t n);
    int byte();
    int chr();
    int shrt();
    int ushort();
    int entity(); // the extension's entity number: two bytes, three with the top bit
    std::int32_t lng();
    // A float's 32 bits: kept as an integer, so that no float register (the x87's
    // quiets a signalling NaN) ever holds a value that must come back bit for bit.
    std::uint32_t flt_bits();
    void string(std::string& text); // up to a 0 or 0xFF byte, at most 2047 bytes

    // Reads a value and adds it as a field.
    void add_byte(const char* name) { add_int(name, byte()); }
    void add_char(const char* name) { add_int(name, chr()); }
    void add_short(const char* name) { add_int(name, shrt()); }
    void add_ushort(const char* name) { add_int(name, ushort()); }
    void add_long(const char* name) { add_int(name, lng()); }
    void add_int(const char* name, std::int64_t value, bool part = false);
    void add_float(const char* name);
    void add_coord(const char* name);
    void add_coord16(const char* name);
    void add_angle(const char* name);
    void add_angle16(const char* name);
    void add_string(const char* name, bool part = false);
    void add_raw(const char* name, std::int32_t n);
    void add_flag(const char* name) { add_int(name, 1); }
};

// Writes fields by name. Every field a layout takes is marked; a field left unmarked
// at the end is one the message cannot hold. A failed write records the first error.
struct wire_out {
    const codec_message& message;
    const codec_protocol& state;
    std::vector<std::uint8_t>& out;
    codec_error& error;
    std::size_t first = 0; // the fields of the part being written
    std::size_t last = 0;
    std::vector<std::uint8_t> used;  // one mark per field of the message (pooled)
    std::vector<std::uint32_t> keys; // the name_key of each field (pooled)
    std::uint64_t seen = 0;          // a bit per key of the fields, by key_bit: most
                                     // names a message lacks are told at once
    std::size_t next = 0;            // where the search begins: behind the last take
    bool failed = false;

    wire_out(const codec_message& m, const codec_protocol& s, std::vector<std::uint8_t>& o,
             codec_error& e);
    ~wire_out();
    wire_out(const wire_out&) = delete;
    wire_out& operator=(const wire_out&) = delete;

    // The first unused field named `name` in the part, or null. Fields are mostly
    // taken in the order they stand, so the search begins behind the last field taken
    // and goes round. Inline, so that the key of a literal name is made when compiling.
    const codec_field* find(std::string_view name) const {
        const std::uint32_t key = name_key(name);
        if ((seen & key_bit(key)) == 0)
            return nullptr;
        const std::size_t start = next < first || next >= last ? first : next;
        for (std::size_t k = start; k < last; ++k)
            if (keys[k] == key && used[k] == 0 && same_name(message.fields[k].name, name))
                return &message.fields[k];
        for (std::size_t k = first; k < start; ++k)
            if (keys[k] == key && used[k] == 0 && same_name(message.fields[k].name, name))
                return &message.fields[k];
        return nullptr;
    }
    bool has(std::string_view name) const { return find(name) != nullptr; }
    // Takes a field: marks it used. Null when absent.
    const codec_field* take(std::string_view name) {
        const codec_field* f = find(name);
        if (f != nullptr) {
            const auto k = static_cast<std::size_t>(f - message.fields.data());
            used[k] = 1;
            next = k + 1;
        }
        return f;
    }

    bool fail(std::string_view field, std::string reason);

    // The integer of a field within [low, high]; `fallback` when it is absent and not
    // required (an absent required field is an error).
    std::int64_t integer(std::string_view name, std::int64_t low, std::int64_t high,
                         bool required = true, std::int64_t fallback = 0);
    double number(const codec_field& field);

    void put_byte(std::int64_t v) { out.push_back(static_cast<std::uint8_t>(v)); }
    void put_short(std::int64_t v);
    void put_long(std::int64_t v);
    void put_float_bits(std::uint32_t bits);
    void put_bytes(const std::string& bytes);

    // A field written by its width: absent required fields and values out of range are
    // errors (nothing is written for them).
    void byte(std::string_view name) { put_byte(integer(name, 0, 255)); }
    void chr(std::string_view name) { put_byte(integer(name, -128, 127)); }
    void shrt(std::string_view name) { put_short(integer(name, -32768, 32767)); }
    void ushort(std::string_view name) { put_short(integer(name, 0, 65535)); }
    void lng(std::string_view name) { put_long(integer(name, INT32_MIN, INT32_MAX)); }
    void entity(std::string_view name); // the extension's entity number
    void flt(std::string_view name);
    void coord(std::string_view name);
    void coord16(std::string_view name);
    void angle(std::string_view name);
    void angle16(std::string_view name);
    void string(std::string_view name);
    void raw(std::string_view name);

    // The bits of a field's float (exactly as written in text when it came from
    // text); a NaN's are those it was read with.
    std::uint32_t real32_bits(const codec_field& field);
    // Writes a coord or an angle of `value` in a given form.
    void put_coord(std::string_view name, double value, coord_form form);
    void put_angle(std::string_view name, double value, angle_form form);
    void write_angle(std::string_view name, angle_form form);
};

// The bits of a mask that no field of the layout stands for (`named` are those that
// fields stand for), kept as the field `extra_bits`.
void add_extra(wire_in& in, std::uint32_t mask, std::uint32_t named);
// The extra bits of a mask being written: within `allowed`, none of `named`.
std::uint32_t take_extra(wire_out& out, std::uint32_t named, std::uint32_t allowed);

// One layout: the reader and the writer of a message's fields after its command byte.
struct codec_layout {
    void (*decode)();
    void (*read)(wire_in& in);
    void (*write)(wire_out& out);
};

// The layouts of each group of messages, in their files. Every plain layout, and the
// first entity_plain_count entity layouts, have no bits: their writers give back the
// bytes of any read that is not inexact.
extern const codec_layout plain_layouts[];
extern const std::size_t plain_layout_count;
extern const codec_layout entity_layouts[];
extern const std::size_t entity_layout_count;
extern const std::size_t entity_plain_count;
extern const codec_layout player_layouts[];
extern const std::size_t player_layout_count;
extern const codec_layout server_layouts[];
extern const std::size_t server_layout_count;
extern const codec_layout fte_layouts[];
extern const std::size_t fte_layout_count;

// The prediction fields of an entity delta with the delta's `bits`.
void read_predinfo(wire_in& in, std::uint32_t bits);
void write_predinfo(wire_out& out, std::uint32_t bits);

// The entity delta of codes 86, 66 and 21, after its entity number; the reader is
// true when the delta is in its writer's form.
bool read_delta(wire_in& in);
void write_delta(wire_out& out);

// The fast update, whose command byte holds its first bits.
void read_fast_update(wire_in& in, int command);
void write_fast_update(wire_out& out);

// The protocol state that a server info's fields put in effect.
codec_protocol serverinfo_state(const codec_message& message);

// The step of the encoding that a coord or an angle of `value` rounds to (for 24-bit
// coords the whole units times 256 and the 255ths); false when the value does not fit
// or the form is a float. The printer tries digits with these.
bool coord_step(double value, coord_form form, std::int64_t& step);
bool angle_step(double value, angle_form form, std::int64_t& step);

// Encodes a coord or an angle by its form; false when the value does not fit.
bool encode_coord(double value, coord_form form, std::vector<std::uint8_t>& out);
bool encode_angle(double value, angle_form form, std::vector<std::uint8_t>& out);
