// Readers of the primitive values of the current block's payload.
//
// Every reader has one shape: a bounds test; on failure it raises msg_badread,
// leaves the cursor and returns its end-of-data value; otherwise it decodes the
// little-endian bytes at the cursor and moves the cursor past them.
#pragma once

#include "store/bytes.h"
#include "store/store.h"

#include <cstdint>

inline constexpr int MAX_STRING = 2048;

extern thread_local constinit std::int32_t
    msg_readcount; // offset of the next byte in the current payload
extern thread_local constinit std::int32_t
    msg_badread; // 1 once a read has run into the payload's end
extern thread_local constinit char string[MAX_STRING]; // the last string read, zero-terminated

// How the protocol in effect encodes coords and angles. Protocol 15 has one encoding
// of each; a protocol with flags chooses others by them (set through set_protocol).
enum class coord_encoding : std::uint8_t { short8, int24, int32, float32 };
enum class angle_encoding : std::uint8_t { char8, short16, float32 };
extern thread_local constinit coord_encoding coord_format;
extern thread_local constinit angle_encoding angle_format;

// The bytes that a coord or an angle takes in each encoding.
constexpr int coord_bytes(coord_encoding encoding) {
    constexpr int sizes[] = {2, 3, 4, 4};
    return sizes[static_cast<int>(encoding)];
}
constexpr int angle_bytes(angle_encoding encoding) {
    constexpr int sizes[] = {1, 2, 4};
    return sizes[static_cast<int>(encoding)];
}

// The readers are defined here, inline: the decoders make one call per field, and
// the quiet pass over every block is dominated by them.
namespace reader_detail {

// The bytes of a read of width n at the cursor, or null (flag raised) when the
// current payload does not hold them. The sum is formed in 64 bits so it cannot
// overflow.
inline const std::uint8_t* take(std::int32_t n) {
    const demo_block& block = net_message[msg_blockcount];
    if (std::int64_t{msg_readcount} + n > block.cursize) {
        msg_badread = 1;
        return nullptr;
    }
    const std::uint8_t* bytes = block.data + msg_readcount;
    msg_readcount += n;
    return bytes;
}

} // namespace reader_detail

inline int MSG_ReadChar() {
    const std::uint8_t* b = reader_detail::take(1);
    return b == nullptr ? -1 : static_cast<std::int8_t>(b[0]);
}

inline int MSG_ReadByte() {
    const std::uint8_t* b = reader_detail::take(1);
    return b == nullptr ? -1 : b[0];
}

inline int MSG_ReadShort() {
    const std::uint8_t* b = reader_detail::take(2);
    return b == nullptr ? -1 : get_le_short(b);
}

// An unsigned short, 0 to 65535; -1 at the payload's end.
inline int MSG_ReadUShort() {
    const std::uint8_t* b = reader_detail::take(2);
    return b == nullptr ? -1 : static_cast<std::uint16_t>(get_le_short(b));
}

// An entity number as the extension prefix's messages carry it: an unsigned short,
// and with its top bit set a further byte below its other fifteen bits.
inline int MSG_ReadEntity() {
    const int w = MSG_ReadUShort();
    return w < 0 || (w & 0x8000) == 0 ? w : (w & 0x7FFF) << 8 | (MSG_ReadByte() & 0xFF);
}

// A byte of flag bits moved up by `shift`, to be or-ed into wider flags; an
// end-of-data -1 raises every bit of its byte.
inline std::uint32_t MSG_ReadFlagByte(std::uint32_t shift) {
    return (static_cast<std::uint32_t>(MSG_ReadByte()) & 0xFFU) << shift;
}

inline int MSG_ReadLong() {
    const std::uint8_t* b = reader_detail::take(4);
    return b == nullptr ? -1 : get_le_long(b);
}

inline float MSG_ReadFloat() {
    const std::uint8_t* b = reader_detail::take(4);
    return b == nullptr ? -1.0F : get_le_float(b);
}

// A short counting eighths of a unit; exact in single precision.
inline float MSG_ReadShortCoord() {
    return static_cast<float>(MSG_ReadShort() * 0.125);
}

// A short of whole units and a byte counting 255ths of a unit, in this order.
inline float MSG_ReadCoord24() {
    const int whole = MSG_ReadShort();
    const int fraction = MSG_ReadByte();
    return static_cast<float>(whole + fraction / 255.0);
}

// A long counting sixteenths of a unit.
inline float MSG_ReadLongCoord() {
    return static_cast<float>(MSG_ReadLong() / 16.0);
}

// A signed char counting 360/256 degrees; exact in single precision.
inline float MSG_ReadCharAngle() {
    return static_cast<float>(MSG_ReadChar() * 1.40625);
}

// A short counting 360/65536 degrees.
inline float MSG_ReadShortAngle() {
    return static_cast<float>(MSG_ReadShort() * (360.0 / 65536.0));
}

// A coord in the encoding of the protocol in effect. Protocol 15's encoding is tested
// first: it is the one of nearly every coord the silent pass reads.
inline float MSG_ReadCoord() {
    if (coord_format == coord_encoding::short8) [[likely]]
        return MSG_ReadShortCoord();
    if (coord_format == coord_encoding::int32)
        return MSG_ReadLongCoord();
    if (coord_format == coord_encoding::int24)
        return MSG_ReadCoord24();
    return MSG_ReadFloat();
}

// An angle in the encoding of the protocol in effect.
inline float MSG_ReadAngle() {
    if (angle_format == angle_encoding::char8) [[likely]]
        return MSG_ReadCharAngle();
    if (angle_format == angle_encoding::short16)
        return MSG_ReadShortAngle();
    return MSG_ReadFloat();
}

// Characters up to a zero byte or a byte 0xFF (both consumed, not stored), at most
// MAX_STRING - 1 of them; a longer string is cut and its rest stays unread.
char* MSG_ReadString();

// Returns the cursor, the flag, the string buffer and the encodings to their start
// state.
void reader_reset();
