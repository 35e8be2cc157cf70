// Readers of the primitive values of the current block's payload.
//
// Every reader has one shape: a bounds test; on failure it raises msg_badread,
// leaves the cursor and returns its end-of-data value; otherwise it decodes the
// little-endian bytes at the cursor and moves the cursor past them.
#pragma once

#include <cstdint>

inline constexpr int MAX_STRING = 2048;

extern std::int32_t msg_readcount; // offset of the next byte in the current payload
extern std::int32_t msg_badread;   // 1 once a read has run into the payload's end
extern char string[MAX_STRING];    // the last string read, zero-terminated

int MSG_ReadChar();
int MSG_ReadByte();
int MSG_ReadShort();
int MSG_ReadLong();
float MSG_ReadFloat();
float MSG_ReadCoord();
float MSG_ReadAngle();
char* MSG_ReadString();

// Returns the cursor, the flag and the string buffer to their start state.
void reader_reset();
