// The message reader: primitive values from the payload of net_message[msg_blockcount].
#include "message/reader.h"

#include <cstring>

thread_local constinit std::int32_t msg_readcount;
thread_local constinit std::int32_t msg_badread;
thread_local constinit char string[MAX_STRING];
thread_local constinit coord_encoding coord_format = coord_encoding::short8;
thread_local constinit angle_encoding angle_format = angle_encoding::char8;

/*
 * MSG_ReadString: characters up to a zero byte or a byte 0xFF (both consumed, not
 * stored), at most MAX_STRING - 1 of them; a longer string is cut and its rest
 * stays unread. The end is found with memchr, so a long string costs little more
 * than a short one; a string that the payload's end cuts takes the rest, and the
 * read of its missing end fails.
 */
char* MSG_ReadString() {
    const demo_block& block = net_message[msg_blockcount];
    const std::int32_t left = block.cursize > msg_readcount ? block.cursize - msg_readcount : 0;
    const std::int32_t most = left < MAX_STRING - 1 ? left : MAX_STRING - 1;
    const std::uint8_t* from = block.data == nullptr ? nullptr : block.data + msg_readcount;
    std::int32_t length = most;
    if (most > 0) {
        const auto n = static_cast<std::size_t>(most);
        const void* zero = std::memchr(from, 0, n);
        const void* high = std::memchr(
            from, 0xFF,
            zero == nullptr
                ? n
                : static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - from));
        const void* end = high != nullptr ? high : zero;
        if (end != nullptr)
            length = static_cast<std::int32_t>(static_cast<const std::uint8_t*>(end) - from);
    }
    if (length > 0)
        std::memcpy(string, from, static_cast<std::size_t>(length));
    string[length] = '\0';
    msg_readcount += length;
    // The end: a terminator read, the length reached, or a read that fails.
    if (length < most)
        ++msg_readcount;
    else if (most < MAX_STRING - 1)
        msg_badread = 1;
    return string;
}

void reader_reset() {
    msg_readcount = 0;
    msg_badread = 0;
    string[0] = '\0';
    coord_format = coord_encoding::short8;
    angle_format = angle_encoding::char8;
}
