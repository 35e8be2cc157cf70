// The message reader: primitive values from the payload of net_message[msg_blockcount].
#include "message/reader.h"

std::int32_t msg_readcount;
std::int32_t msg_badread;
char string[MAX_STRING];
coord_encoding coord_format = coord_encoding::short8;
angle_encoding angle_format = angle_encoding::char8;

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
    coord_format = coord_encoding::short8;
    angle_format = angle_encoding::char8;
}
