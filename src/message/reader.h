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

extern std::int32_t msg_readcount; // offset of the next byte in the current payload
extern std::int32_t msg_badread;   // 1 once a read has run into the payload's end
extern char string[MAX_STRING];    // the last string read, zero-terminated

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

inline int MSG_ReadLong() {
    const std::uint8_t* b = reader_detail::take(4);
    return b == nullptr ? -1 : get_le_long(b);
}

inline float MSG_ReadFloat() {
    const std::uint8_t* b = reader_detail::take(4);
    return b == nullptr ? -1.0F : get_le_float(b);
}

// A short counting eighths of a unit; exact in single precision.
inline float MSG_ReadCoord() {
    return static_cast<float>(MSG_ReadShort() * 0.125);
}

// A signed char counting 360/256 degrees; exact in single precision.
inline float MSG_ReadAngle() {
    return static_cast<float>(MSG_ReadChar() * 1.40625);
}

// Characters up to a zero byte or a byte 0xFF (both consumed, not stored), at most
// MAX_STRING - 1 of them; a longer string is cut and its rest stays unread.
char* MSG_ReadString();

// Returns the cursor, the flag and the string buffer to their start state.
void reader_reset();
