// Tests of the payload readers: values, end-of-data results, cursor and flag.
#include "message/reader.h"

#include "capture.h"
#include "store/store.h"

#include <cstring>
#include <string>

namespace {

// Selects the reader for a table row, so one loop can cover all seven readers despite their
// different return types.
enum class op { chr, byte, shrt, lng, flt, coord, angle };

struct read_case {
    const char* what;
    demo::bytes payload;
    std::int32_t start; // cursor before the read
    op read;
    // A double holds every 32-bit integer exactly, so integer and fractional results share one
    // column.
    double result;
    std::int32_t cursor; // after the read
    std::int32_t badread;
};

// Calls the reader that the row names and widens its result to double. The read moves the global
// cursor and may raise the flag, so call it once per case.
double run(op read) {
    switch (read) {
    case op::chr:
        return MSG_ReadChar();
    case op::byte:
        return MSG_ReadByte();
    case op::shrt:
        return MSG_ReadShort();
    case op::lng:
        return MSG_ReadLong();
    case op::flt:
        return static_cast<double>(MSG_ReadFloat());
    case op::coord:
        return static_cast<double>(MSG_ReadCoord());
    case op::angle:
        return static_cast<double>(MSG_ReadAngle());
    }
    return 0;
}

using ReaderTest = StoreTest;

TEST_F(ReaderTest, FixedWidthReads) {
    // Multi-byte values are little-endian: 34 12 is 0x1234, or 4660. Coords are a signed short
    // divided by 8, so FF 7F gives 32767 / 8 = 4095.875. Angles are a signed byte times 360 / 256,
    // so C0 gives -64 * 1.40625 = -90. A failed read yields -1 before scaling, hence -0.125 for a
    // coord and -1.40625 for an angle. Since -1 can also be real data, only the flag tells the two
    // apart.
    const read_case cases[] = {
        {"empty payload: byte fails", {}, 0, op::byte, -1, 0, 1},
        {"byte FF is 255", {0xFF}, 0, op::byte, 255, 1, 0},
        {"char FF is -1 but advances", {0xFF}, 0, op::chr, -1, 1, 0},
        {"char 80 is -128", {0x80}, 0, op::chr, -128, 1, 0},
        {"short 34 12", {0x34, 0x12}, 0, op::shrt, 4660, 2, 0},
        {"short F8 FF", {0xF8, 0xFF}, 0, op::shrt, -8, 2, 0},
        {"short 00 80", {0x00, 0x80}, 0, op::shrt, -32768, 2, 0},
        {"short with one byte left fails", {1, 2, 3}, 2, op::shrt, -1, 2, 1},
        {"short ending at the last byte", {1, 2, 3}, 1, op::shrt, 0x0302, 3, 0},
        {"long 01 00 00 80", {1, 0, 0, 0x80}, 0, op::lng, -2147483647, 4, 0},
        {"long one byte beyond the end", {1, 2, 3, 4, 5}, 2, op::lng, -1, 2, 1},
        {"long FF FF FF FF is -1 and advances", {0xFF, 0xFF, 0xFF, 0xFF}, 0, op::lng, -1, 4, 0},
        {"float 00 00 80 3F", {0, 0, 0x80, 0x3F}, 0, op::flt, 1.0, 4, 0},
        {"float with three bytes left", {0, 0, 0x80}, 0, op::flt, -1.0, 0, 1},
        {"coord 08 00", {0x08, 0x00}, 0, op::coord, 1.0, 2, 0},
        {"coord F8 FF", {0xF8, 0xFF}, 0, op::coord, -1.0, 2, 0},
        {"coord FF 7F", {0xFF, 0x7F}, 0, op::coord, 4095.875, 2, 0},
        {"coord at the end", {0x08}, 0, op::coord, -0.125, 0, 1},
        {"angle 40", {0x40}, 0, op::angle, 90.0, 1, 0},
        {"angle C0", {0xC0}, 0, op::angle, -90.0, 1, 0},
        {"angle 80", {0x80}, 0, op::angle, -180.0, 1, 0},
        {"angle 7F", {0x7F}, 0, op::angle, 178.59375, 1, 0},
        {"angle at the end", {}, 0, op::angle, -1.40625, 0, 1},
    };
    for (const read_case& c : cases) {
        load_block(c.payload);
        // Set after loading, so that no case inherits the cursor or the raised flag of the one
        // before.
        msg_readcount = c.start;
        msg_badread = 0;
        // Exact comparison works because the expected fractions are multiples of powers of two.
        EXPECT_EQ(run(c.read), c.result) << c.what;
        EXPECT_EQ(msg_readcount, c.cursor) << c.what;
        EXPECT_EQ(msg_badread, c.badread) << c.what;
    }
}

// A failed read leaves the cursor where it was, so the two bytes the long could not use are still
// there for the short.
TEST_F(ReaderTest, NarrowerReadSucceedsAfterAFailedWideOne) {
    load_block({0x11, 0x22});
    EXPECT_EQ(MSG_ReadLong(), -1);
    EXPECT_EQ(msg_readcount, 0);
    EXPECT_EQ(MSG_ReadShort(), 0x2211);
    EXPECT_EQ(msg_readcount, 2);
    EXPECT_EQ(msg_badread, 1); // stays raised
}

TEST_F(ReaderTest, OneByteLeftForAShortThenAByte) {
    load_block({0x05});
    EXPECT_EQ(MSG_ReadShort(), -1);
    EXPECT_EQ(msg_badread, 1);
    EXPECT_EQ(msg_readcount, 0);
    EXPECT_EQ(MSG_ReadByte(), 5);
    EXPECT_EQ(msg_readcount, 1);
}

struct string_case {
    const char* what;
    demo::bytes payload;
    std::string first;    // first string read
    std::int32_t cursor;  // after it
    std::int32_t badread; // after it
};

// Builds n letters, plus a zero byte if terminated, so the payload is then n + 1 bytes long.
demo::bytes repeated(std::size_t n, bool terminated) {
    demo::bytes b(n, 'a');
    if (terminated)
        b.push_back(0);
    return b;
}

TEST_F(ReaderTest, Strings) {
    // A string stops at a zero byte, at FF (which reads as char -1, like the end of data), or
    // after 2047 characters. With 2046 characters the next read still takes the zero, so the
    // cursor is 2047; with 2047 the limit comes first and the zero stays unread, leaving the same
    // cursor.
    const string_case cases[] = {
        {"zero byte consumed, not stored", {'h', 'i', 0, 'x'}, "hi", 3, 0},
        {"FF ends the string without the flag", {0x41, 0x42, 0xFF, 0x43, 0}, "AB", 3, 0},
        {"missing zero byte at the end", {'a', 'b'}, "ab", 2, 1},
        {"empty payload gives an empty string", {}, "", 0, 1},
        {"2046 characters: zero byte consumed", repeated(2046, true), std::string(2046, 'a'), 2047,
         0},
        {"2047 characters: zero byte left unread", repeated(2047, true), std::string(2047, 'a'),
         2047, 0},
        {"3000 characters: cut after 2047", repeated(3000, true), std::string(2047, 'a'), 2047, 0},
    };
    for (const string_case& c : cases) {
        load_block(c.payload);
        msg_readcount = 0;
        msg_badread = 0;
        EXPECT_EQ(std::string(MSG_ReadString()), c.first) << c.what;
        EXPECT_EQ(msg_readcount, c.cursor) << c.what;
        EXPECT_EQ(msg_badread, c.badread) << c.what;
    }
}

TEST_F(ReaderTest, CutStringGoesOnAtItsRest) {
    load_block(repeated(3000, true));
    MSG_ReadString();
    // 3000 - 2047 = 953 characters remain, and their zero byte brings the cursor to 3001.
    EXPECT_EQ(std::strlen(MSG_ReadString()), 953U);
    EXPECT_EQ(msg_readcount, 3001);
    EXPECT_EQ(msg_badread, 0);

    load_block(repeated(2047, true));
    // The first half left the cursor at 3001, past the end of this 2048-byte payload.
    msg_readcount = 0;
    MSG_ReadString();
    EXPECT_EQ(MSG_ReadByte(), 0); // the unread terminator
}

TEST_F(ReaderTest, ReadsTheBlockThatMsgBlockcountNames) {
    load_block({1}, 3);
    load_block({2}, 4);
    // Selects the block loaded first, showing that the reader follows this variable and not the
    // latest load.
    msg_blockcount = 3;
    EXPECT_EQ(MSG_ReadByte(), 1);
    msg_blockcount = 4;
    // The read from block 3 moved the cursor to 1, which is already the end of the one-byte block
    // 4.
    msg_readcount = 0;
    EXPECT_EQ(MSG_ReadByte(), 2);
}

} // namespace
