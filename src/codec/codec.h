// The message codec: every server message as a structure of named fields, read from
// a payload and written back to bytes under a protocol state.
//
// A message is its code and an ordered list of fields, each a name, a kind and a
// value. The reader of a message takes its fields from the payload in the order the
// layout holds them; the writer of the same layout, beside it, takes the fields by
// name and writes them where the layout holds them, so fields may come in any order.
// Presence bits (fast updates, client data, sounds, the second forms of baselines and
// statics, the extension's entity deltas) are not fields: the writer sets the bit of
// every field present (and the extension bytes those bits need) and clears the rest.
// Bits that carry no field are fields of their own: `nolerp`, `onground`, `inwater`
// and `reset` of value 1, and `extra_bits` for any other such bits of a mask.
//
// Coords and angles hold the decoded value; the writer encodes them in the encoding of
// the protocol state it writes under, rounding to the nearest step as the engines'
// writers do. A value that the encoding or the field's width cannot hold is an error,
// reported with the field's name; nothing is then written.
//
// Messages made of several parts (the extension's entity stream, the server info's
// lists) hold their parts' fields in order; a field marked `part` begins a part.
//
// The reader never fails: bytes that no layout names (an illegible code and the rest of
// its block, a message cut short by the block's end, the bytes behind codes 58 and 83
// that only the game reads) become one message of code `raw_code` whose one field
// `bytes` holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The protocol state a message is read or written under: the protocol (15, 666 or
// 999), its flags (999 only) and the two extension masks (0 without a prefix).
struct codec_protocol {
    std::int32_t protocol = 15;
    std::uint32_t flags = 0;
    std::uint32_t pext1 = 0;
    std::uint32_t pext2 = 0;
    bool operator==(const codec_protocol&) const = default;
};

// Kinds of field values. Integers are held in `integer`; coord, angle (the encodings of
// the protocol), angle16 (the two-byte angle that some extension fields keep whatever
// the flags but float angles), coord16 (a short counting eighths, whatever the flags)
// and real (a 32-bit float, bit for bit) in `real`; text (a string without its
// terminating zero) and raw (bytes) in `text`.
enum class field_kind : std::uint8_t { integer, coord, angle, angle16, real, text, raw, coord16 };

struct codec_field {
    const char* name = ""; // a name of the message's layout (static storage)
    field_kind kind = field_kind::integer;
    bool part = false; // begins a part of a message made of several
    std::int64_t integer = 0;
    // For kind real the float's value; when it is no number, `integer` holds its 32 bits.
    double real = 0.0;
    std::string text;
};

// Codes of the structure beside the command codes 0 to 127.
inline constexpr int fast_update_code = 128; // a fast entity update (command 128 to 255)
inline constexpr int raw_code = -1;          // bytes kept as they are (field `bytes`)

struct codec_message {
    int code = raw_code;
    std::vector<codec_field> fields;
};

// Why a message could not be written: the field (or "" for the message) and the reason.
struct codec_error {
    std::string field;
    std::string reason;
};

/*
 * codec_read: the message whose command byte is data[at], of a payload of `size`
 * bytes, read under `state` into `out`. Returns the offset behind it (the block's end
 * for a raw rest). A server info changes `state` for what follows, as the decoders do.
 */
std::int32_t codec_read(const std::uint8_t* data, std::int32_t size, std::int32_t at,
                        codec_protocol& state, codec_message& out);

/*
 * codec_write: appends `message` written under `state` to `out`. False with `error`
 * set when a field is unknown to the layout, missing where the layout needs it, or
 * holds a value its encoding cannot; `out` is then as it was. A server info changes
 * `state` for what follows.
 */
bool codec_write(const codec_message& message, codec_protocol& state,
                 std::vector<std::uint8_t>& out, codec_error& error);

// The state a server info message puts in effect after it (the state itself for any
// other message).
codec_protocol codec_state_after(const codec_message& message, const codec_protocol& state);

// The message's name as the trace shows it with '_' for a space ("fast_update",
// "bytes" for raw), under `state`.
const std::string& codec_name(int code, const codec_protocol& state);

// The code of a message named `name` under `state`, or -2 when none has that name
// there.
int codec_code_named(std::string_view name, const codec_protocol& state);

// The first field named `name`, or null.
const codec_field* codec_find(const codec_message& message, std::string_view name);
inline codec_field* codec_find(codec_message& message, std::string_view name) {
    return const_cast<codec_field*>(codec_find(std::as_const(message), name));
}

// The integer of the first field named `name`, or `otherwise` when there is none.
inline std::int64_t codec_integer(const codec_message& message, std::string_view name,
                                  std::int64_t otherwise) {
    const codec_field* f = codec_find(message, name);
    return f == nullptr ? otherwise : f->integer;
}

// Reads a whole block: one message after another to the payload's end, `state`
// carried through. A message whose bytes its writer would not give back exactly (a
// bit with nothing behind it, a string ended by 0xFF) is kept raw, so that writing
// the list gives the payload again byte for byte.
void codec_read_block(const std::uint8_t* data, std::int32_t size, codec_protocol& state,
                      std::vector<codec_message>& out);

// Writes a list of messages, `state` carried through; false with `error` and the
// index of the message in `failed` when one cannot be written.
bool codec_write_block(const std::vector<codec_message>& messages, codec_protocol& state,
                       std::vector<std::uint8_t>& out, codec_error& error, std::size_t& failed);

// Appends a field to a message being built.
void codec_add_int(codec_message& message, const char* name, std::int64_t value, bool part = false);
void codec_add_real(codec_message& message, const char* name, field_kind kind, double value,
                    bool part = false);
void codec_add_text(codec_message& message, const char* name, field_kind kind, std::string value,
                    bool part = false);
