// The codec's two ends of a layout: a reader of a payload's values into fields and a
// writer of fields into bytes, with the coord and angle encodings of a protocol state.
// Every layout is a pair of functions over these two, side by side.
#pragma once

#include "codec/codec.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class coord_form : std::uint8_t { short8, int24, int32, float32 };
enum class angle_form : std::uint8_t { char8, short16, float32 };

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

    const std::uint8_t* take(std::int32_t n);
    int byte();
    int chr();
    int shrt();
    int ushort();
    int entity(); // the extension's entity number: two bytes, three with the top bit
    std::int32_t lng();
    float flt();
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
    std::vector<std::uint8_t> used; // one mark per field of the message
    bool failed = false;

    wire_out(const codec_message& m, const codec_protocol& s, std::vector<std::uint8_t>& o,
             codec_error& e);

    // The first unused field named `name` in the part, or null.
    const codec_field* find(std::string_view name) const;
    bool has(std::string_view name) const { return find(name) != nullptr; }
    // Takes a field: marks it used. Null when absent.
    const codec_field* take(std::string_view name);

    bool fail(std::string_view field, std::string reason);

    // The integer of a field within [low, high]; `fallback` when it is absent and not
    // required (an absent required field is an error).
    std::int64_t integer(std::string_view name, std::int64_t low, std::int64_t high,
                         bool required = true, std::int64_t fallback = 0);
    double number(const codec_field& field);

    void put_byte(std::int64_t v) { out.push_back(static_cast<std::uint8_t>(v)); }
    void put_short(std::int64_t v);
    void put_long(std::int64_t v);
    void put_float(float v);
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

    // The float of a field (exactly as written in text when it came from text).
    float real32(const codec_field& field);
    // Writes a coord or an angle of `value` in a given form.
    void put_coord(std::string_view name, double value, coord_form form);
    void put_angle(std::string_view name, double value, angle_form form);
};

// One layout: the reader and the writer of a message's fields after its command byte.
struct codec_layout {
    void (*decode)();
    void (*read)(wire_in& in);
    void (*write)(wire_out& out);
};

// The layout of the code-table row whose decoder is `decode`, or null.
const codec_layout* find_layout(void (*decode)());

// The layouts of each group of messages, in their files.
extern const codec_layout plain_layouts[];
extern const std::size_t plain_layout_count;
extern const codec_layout entity_layouts[];
extern const std::size_t entity_layout_count;
extern const codec_layout player_layouts[];
extern const std::size_t player_layout_count;
extern const codec_layout fte_layouts[];
extern const std::size_t fte_layout_count;

// The fast update, whose command byte holds its first bits.
void read_fast_update(wire_in& in, int command);
void write_fast_update(wire_out& out);

// The protocol state that a server info's fields put in effect.
codec_protocol serverinfo_state(const codec_message& message);

// Encodes a coord or an angle by its form; false when the value does not fit. The
// printer tries digits with these.
bool encode_coord(double value, coord_form form, std::vector<std::uint8_t>& out);
bool encode_angle(double value, angle_form form, std::vector<std::uint8_t>& out);
