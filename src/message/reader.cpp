// The message reader: primitive values from the payload of net_message[msg_blockcount].
#include "message/reader.h"

#include "store/bytes.h"
#include "store/store.h"

std::int32_t msg_readcount;
std::int32_t msg_badread;
char string[MAX_STRING];

namespace {

// The bytes of a read of width n at the cursor, or null (flag raised) when the
// payload does not hold them. The sum is formed in 64 bits so it cannot overflow.
const std::uint8_t* take(std::int32_t n) {
    const demo_block& block = net_message[msg_blockcount];
    if (std::int64_t{msg_readcount} + n > block.cursize) {
        msg_badread = 1;
        return nullptr;
    }
    const std::uint8_t* bytes = block.data + msg_readcount;
    msg_readcount += n;
    return bytes;
}

} // namespace

int MSG_ReadChar() {
    const std::uint8_t* b = take(1);
    return b == nullptr ? -1 : static_cast<std::int8_t>(b[0]);
}

int MSG_ReadByte() {
    const std::uint8_t* b = take(1);
    return b == nullptr ? -1 : b[0];
}

int MSG_ReadShort() {
    const std::uint8_t* b = take(2);
    return b == nullptr ? -1 : get_le_short(b);
}

int MSG_ReadLong() {
    const std::uint8_t* b = take(4);
    return b == nullptr ? -1 : get_le_long(b);
}

float MSG_ReadFloat() {
    const std::uint8_t* b = take(4);
    return b == nullptr ? -1.0F : get_le_float(b);
}

float MSG_ReadCoord() {
    return static_cast<float>(MSG_ReadShort() * 0.125);
}

float MSG_ReadAngle() {
    return static_cast<float>(MSG_ReadChar() * 1.40625);
}

/*
 * MSG_ReadString: characters up to a zero byte or a byte 0xFF (both consumed, not
 * stored), at most MAX_STRING - 1 of them; a longer string is cut and its rest
 * stays unread.
 */
char* MSG_ReadString() {
    int i = 0;
    for (;;) {
        const int c = MSG_ReadChar();
        if (c == -1 || c == 0)
            break;
        string[i++] = static_cast<char>(c);
        if (i == MAX_STRING - 1)
            break;
    }
    string[i] = '\0';
    return string;
}

void reader_reset() {
    msg_readcount = 0;
    msg_badread = 0;
    string[0] = '\0';
}
