// Tests of the fast entity update: flag bits, read order, print order, cut payloads.
#include "message/decoders.h"

#include "capture.h"
#include "message/reader.h"

#include <cstdint>
#include <string>

namespace {

using EntityTest = StoreTest;

// Holds one direct call of the decoder. The payload starts after the command byte, because the
// test passes that byte's low bits as an argument.
struct update_case {
    const char* what; // the fault the row catches
    // Without 0x80, the bit that marks the command as an update. When 0x01 is set, the first
    // payload byte supplies bits 8 to 15, so 0x01 with a first byte of 0x40 gives 0x4001 and a
    // two-byte entity.
    int bits;         // low 7 bits of the command byte
    demo::bytes payload;
    // Lines stand in print order, which differs from read order: all origins come before all
    // angles, although the payload interleaves them.
    std::string trace;
    // Payload bytes consumed. A read that does not fit leaves the cursor in place: in the 0x0E row
    // the lone last byte cannot fill a coord, so the cursor stays at 3 of 4.
    std::int32_t cursor;
};

TEST_F(EntityTest, DecodesFieldsInReadOrderAndPrintsInTraceOrder) {
    // Coords are signed little-endian shorts in eighths and angles are signed bytes times 1.40625.
    // In the 0x07 row, 08 00 gives 1.0, 0x40 gives 64 * 1.40625 = 90 and 10 00 gives 2.0. A failed
    // read yields -1 before scaling, hence -0.1250 for a coord and -1.4062 for an angle. With the
    // second flag byte missing, only the high bits are raised, so frame and the origins stay
    // absent.
    const update_case cases[] = {
        {"0x80: only the entity byte is read and shown", 0x00, {5}, "  entity = 5;\n", 1},
        {"bit 0x20 reads nothing", 0x20, {5, 9}, "  entity = 5;\n", 1},
        {"second flag byte 0x80 (bit 0x8000) reads nothing",
         0x01,
         {0x80, 7, 9},
         "  entity = 7;\n",
         2},
        {"0x81 with 0x40: the entity is a little-endian short",
         0x01,
         {0x40, 0x05, 0x01},
         "  entity = 261;\n",
         3},
        {"short entity FF FF is signed", 0x01, {0x40, 0xFF, 0xFF}, "  entity = -1;\n", 3},
        {"byte entity FF is unsigned", 0x00, {0xFF}, "  entity = 255;\n", 1},
        {"87 01 05 08 00 40 10 00: x coord, x angle, y coord read interleaved, shown grouped",
         0x07,
         {0x01, 0x05, 0x08, 0x00, 0x40, 0x10, 0x00},
         "  entity = 5;\n  origin_x = 1.0000;\n  origin_y = 2.0000;\n  angles_x = 90.0000;\n",
         7},
        {"every field: byte fields in order, axes interleaved, distinct values",
         0x7F,
         {0x7F, 0x02, 0x01, 10, 11, 12, 13, 14, 0xF4, 0xFF, 0x02, 0x22, 0x03, 0x80, 0x00, 0x80,
          0x20},
         "  entity = 258;\n  modelindex = 10;\n  frame = 11;\n  colormap = 12;\n  skin = 13;\n"
         "  effects = 14;\n  origin_x = -1.5000;\n  origin_y = 100.2500;\n"
         "  origin_z = -4096.0000;\n  angles_x = 2.8125;\n  angles_y = -180.0000;\n"
         "  angles_z = 45.0000;\n",
         17},
        // One bit at a time, so that a field tied to the wrong bit shows.
        {"0x02 alone: origin_x", 0x02, {5, 0x08, 0x00}, "  entity = 5;\n  origin_x = 1.0000;\n", 3},
        {"0x04 alone: origin_y", 0x04, {5, 0x08, 0x00}, "  entity = 5;\n  origin_y = 1.0000;\n", 3},
        {"0x08 alone: origin_z", 0x08, {5, 0x08, 0x00}, "  entity = 5;\n  origin_z = 1.0000;\n", 3},
        {"0x10 alone: angles_y", 0x10, {5, 0x20}, "  entity = 5;\n  angles_y = 45.0000;\n", 2},
        {"0x40 alone: frame", 0x40, {5, 9}, "  entity = 5;\n  frame = 9;\n", 2},
        {"0x0100 alone: angles_x",
         0x01,
         {0x01, 5, 0x20},
         "  entity = 5;\n  angles_x = 45.0000;\n",
         3},
        {"0x0200 alone: angles_z",
         0x01,
         {0x02, 5, 0x20},
         "  entity = 5;\n  angles_z = 45.0000;\n",
         3},
        {"0x0400 alone: modelindex", 0x01, {0x04, 5, 9}, "  entity = 5;\n  modelindex = 9;\n", 3},
        {"0x0800 alone: colormap", 0x01, {0x08, 5, 9}, "  entity = 5;\n  colormap = 9;\n", 3},
        {"0x1000 alone: skin", 0x01, {0x10, 5, 9}, "  entity = 5;\n  skin = 9;\n", 3},
        {"0x2000 alone: effects", 0x01, {0x20, 5, 9}, "  entity = 5;\n  effects = 9;\n", 3},
        {"byte fields show unsigned",
         0x41,
         {0x04, 5, 200, 201},
         "  entity = 5;\n"
         "  modelindex = 200;\n  frame = 201;\n",
         4},
        // Payloads cut short.
        {"0x81 as the last byte: -1 or-ed in raises every high bit, all reads fail",
         0x01,
         {},
         "  entity = -1;\n  modelindex = -1;\n  colormap = -1;\n  skin = -1;\n  effects = -1;\n"
         "  angles_x = -1.4062;\n  angles_z = -1.4062;\n",
         0},
        {"a failed coord does not stop the fields after it",
         0x0E,
         {5, 0x08, 0x00, 0x10},
         "  entity = 5;\n  origin_x = 1.0000;\n  origin_y = -0.1250;\n  origin_z = -0.1250;\n",
         3},
        {"an angle still fits after a coord failed",
         0x03,
         {0x01, 5, 0x40},
         "  entity = 5;\n  origin_x = -0.1250;\n  angles_x = 90.0000;\n",
         3},
        {"no entity byte left", 0x00, {}, "  entity = -1;\n", 0},
    };
    for (const update_case& c : cases) {
        // The decoder runs without the dispatcher, so the expected text has neither the "fast
        // update" line nor the closing brace that the block test below expects.
        expect_decoded([&c] { CL_ParseUpdate(c.bits); }, c.payload, c.trace, c.cursor, c.what);
    }
}

// Starts the expected trace of every block row, so the rows leave it out. The zeros hold because
// no row carries a message that sets the angles.
const std::string frame_head =
    "------------------------\nxyz: 0.000000000 0.000000000 0.000000000\n";

// Unlike update_case, the payload here includes the command byte, and no cursor is stored: the
// offsets printed in the trace show where each message began.
struct block_case {
    const char* what;
    demo::bytes payload;
    std::string trace; // after the separator and the angles line
};

// Checks that the dispatcher strips 0x80 before it calls the decoder and picks up the next command
// at the first unread byte. An update that consumed a byte too many or too few would shift the
// offset printed for the nop.
TEST_F(EntityTest, DispatcherFramesTheUpdateAndResumesAfterIt) {
    // Offsets count from 0 and the end line carries that of the last byte, so the 9-byte first row
    // ends at 8. In the builder's row the command, entity, three coords and one angle take 1 + 1 +
    // 6 + 1 = 9 bytes, which puts the nop at 9.
    const block_case cases[] = {
        {"0x87 update, then a nop at the offset right after it",
         {0x87, 0x01, 0x05, 0x08, 0x00, 0x40, 0x10, 0x00, 0x01},
         "fast update:  0;\n}\n  entity = 5;\n  origin_x = 1.0000;\n  origin_y = 2.0000;\n"
         "  angles_x = 90.0000;\n}\nsvc_nop:  8;\n}\n}\nEND OF MESSAGE:  8;\n"},
        {"0xFF passes 0x7F: every low bit",
         {0xFF, 0x00, 3, 4, 0x08, 0x00, 0x10, 0x00, 0x20, 0x18, 0x00},
         "fast update:  0;\n}\n  entity = 3;\n  frame = 4;\n  origin_x = 1.0000;\n"
         "  origin_y = 2.0000;\n  origin_z = 3.0000;\n  angles_y = 45.0000;\n}\n"
         "END OF MESSAGE: 10;\n"},
        {"0x81 as the last byte of the payload: its flag byte is missing, so is every field",
         {0x01, 0x81},
         "svc_nop:  0;\n}\n}\nfast update:  1;\n}\n" + cut_short + "}\nEND OF MESSAGE:  1;\n"},
        {"the builder's update: y angle between the y and z coords",
         demo::payload().update(7, {1.0F, -2.0F, 3.5F}, 90.0F).nop().data(),
         "fast update:  0;\n}\n  entity = 7;\n  origin_x = 1.0000;\n  origin_y = -2.0000;\n"
         "  origin_z = 3.5000;\n  angles_y = 90.0000;\n}\nsvc_nop:  9;\n}\n}\n"
         "END OF MESSAGE:  9;\n"},
        {"two updates back to back",
         {0x80, 1, 0x80, 2},
         "fast update:  0;\n}\n  entity = 1;\n}\nfast update:  2;\n}\n  entity = 2;\n}\n"
         "END OF MESSAGE:  3;\n"},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the row's description identifies
    // which one failed.
    for (const block_case& c : cases)
        EXPECT_EQ(trace_block(c.payload), frame_head + c.trace) << c.what;
}

} // namespace
