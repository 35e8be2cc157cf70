// Tests of the player state and view messages: fields, print texts, cut payloads.
#include "message/decoders.h"

#include "capture.h"
#include "message/reader.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using PlayerTest = StoreTest;

// A row holds its name, the payload, the expected trace and the cursor after the last field read.
// The bytes 39 30 are read low byte first as 0x3039, 12345. A long that does not fit gives -1 and
// leaves the cursor before its bytes: {7, 1, 2} ends at 1, not 3.
TEST_F(PlayerTest, UpdateStat) {
    const decoder_row cases[] = {
        {"index byte, then little-endian long",
         {3, 0x39, 0x30, 0x00, 0x00},
         "  index = 3;\n  value = 12345;\n",
         5},
        {"value bytes FF FF FF FF are -1",
         {7, 0xFF, 0xFF, 0xFF, 0xFF},
         "  index = 7;\n  value = -1;\n",
         5},
        {"index is unsigned, value signed at its lowest",
         {200, 0x00, 0x00, 0x00, 0x80},
         "  index = 200;\n  value = -2147483648;\n",
         5},
        {"value cut short: -1, cursor stays", {7, 1, 2}, "  index = 7;\n  value = -1;\n", 1},
        {"empty payload", {}, "  index = -1;\n  value = -1;\n", 0},
    };
    expect_rows(do_svc_updatestat, cases);
}

// The short is signed, so a high byte of 0x80 gives -32768. With one byte left the short fails as
// a whole: the cursor stays at 0 and the 5 is not taken as a low byte.
TEST_F(PlayerTest, SetView) {
    const decoder_row cases[] = {
        {"little-endian short", {0x01, 0x01}, "  SetView = 257;\n", 2},
        {"signed short", {0x00, 0x80}, "  SetView = -32768;\n", 2},
        {"one byte left: -1, cursor stays", {5}, "  SetView = -1;\n", 0},
    };
    expect_rows(do_svc_setview, cases);
}

// A char is a 256th of a turn, 1.40625 degrees: 64 gives 90, 0x80 is -128 and gives -180, and 1
// rounds to 1.41. A missing angle is the end-of-data value -1 put through the same scale, hence
// -1.41 and not -1.00.
TEST_F(PlayerTest, SetAngle) {
    const decoder_row cases[] = {
        {"chars 64, -128, 1: width 5 pads only the last",
         {64, 0x80, 1},
         "  setangle = 90.00 -180.00  1.41;\n",
         3},
        {"components in the order read", {1, 2, 3}, "  setangle =  1.41  2.81  4.22;\n", 3},
        {"cut after the first angle", {64}, "  setangle = 90.00 -1.41 -1.41;\n", 1},
    };
    expect_rows(do_svc_setangle, cases);
}

// The fixed tail of client data: health 100 and six distinct bytes.
const demo::bytes tail = {0x64, 0x00, 25, 30, 40, 5, 6, 1};
// Health is the tail's one short, 0x0064 or 100; the other six fields are single bytes. Their
// values differ, so two fields read in the wrong order change this text.
const std::string tail_trace = "  health = 100;\n  currentammo = 25;\n  ammo_shells = 30;\n"
                               "  ammo_nails = 40;\n  ammo_rockets = 5;\n  ammo_cells = 6;\n"
                               "  weapon = 1;\n";

// Client data: the mask, `fields`, then the fixed tail.
demo::bytes clientdata(int mask, const demo::bytes& fields) {
    demo::payload out;
    // The mask goes first because it tells the decoder which optional fields follow. Its two bytes
    // and the eight of the tail make the shortest complete message, ten bytes.
    out.shrt(mask).raw(fields).raw(tail);
    return out.data();
}

// Every optional field with distinct values, in read order: punch angle and
// velocity interleaved per axis.
const demo::bytes all_fields = {22,   0xFE, 0,    127,  0xFD, 0x80, 4, 10,
                                0x78, 0x56, 0x34, 0x12, 3,    200,  9};
// The trace groups the punch angles before the velocities, while the bytes alternate between them:
// 0xFD is punch y and the 0x80 after it velocity y. Chars are shown unscaled, 0x80 as -128. The
// long 78 56 34 12 is 0x12345678, or 305419896.
const std::string all_trace = "  viewheight= 22.000000;\n  idealpitch= -2.000000;\n"
                              "  punchangle_x =  0.00000;\n  punchangle_y = -3.00000;\n"
                              "  punchangle_z =  4.00000;\n  velocity_x = 127.00000;\n"
                              "  velocity_y = -128.00000;\n  velocity_z = 10.00000;\n"
                              "  items= 305419896;\n  weaponframe= 3;\n  armorvalue= 200;\n"
                              "  weaponmodel= 9;\n";

// Mask 0x72FF adds eight chars, the items long and three bytes, so the cursor ends at 2 + 15 + 8 =
// 25. In the cut payload 00 00 64 the health short fails without moving, and the ammo byte then
// takes the 0x64 as 100. An empty payload reads the mask as -1, with all bits set, so the optional
// lines appear too.
TEST_F(PlayerTest, ClientData) {
    const decoder_row cases[] = {
        {"mask 0: ten bytes, only the fixed lines", clientdata(0x0000, {}), tail_trace, 10},
        {"mask 0x72FF: every field, 25 bytes", clientdata(0x72FF, all_fields),
         all_trace + tail_trace, 25},
        {"mask FFFF read as a negative short still tests each bit", clientdata(0xFFFF, all_fields),
         all_trace + tail_trace, 25},
        {"only 0x0008: one char, only punchangle_y", clientdata(0x0008, {0xFD}),
         "  punchangle_y = -3.00000;\n" + tail_trace, 11},
        {"bits 0x0100, 0x0400, 0x0800, 0x8000 read and print nothing", clientdata(0x8D00, {}),
         tail_trace, 10},
        // One bit at a time, so that a field tied to the wrong bit shows.
        {"0x0001: viewheight 22", clientdata(0x0001, {22}),
         "  viewheight= 22.000000;\n" + tail_trace, 11},
        {"0x0002: idealpitch, signed char unscaled", clientdata(0x0002, {0xFE}),
         "  idealpitch= -2.000000;\n" + tail_trace, 11},
        {"0x0004: punch 0 padded to width 8", clientdata(0x0004, {0}),
         "  punchangle_x =  0.00000;\n" + tail_trace, 11},
        {"0x0010: punchangle_z", clientdata(0x0010, {4}),
         "  punchangle_z =  4.00000;\n" + tail_trace, 11},
        {"0x0020: velocity 127 wider than 8, not cut", clientdata(0x0020, {127}),
         "  velocity_x = 127.00000;\n" + tail_trace, 11},
        {"0x0040: velocity_y", clientdata(0x0040, {0x80}),
         "  velocity_y = -128.00000;\n" + tail_trace, 11},
        {"0x0080: velocity_z", clientdata(0x0080, {10}), "  velocity_z = 10.00000;\n" + tail_trace,
         11},
        {"0x0200: items, a long", clientdata(0x0200, {0x78, 0x56, 0x34, 0x12}),
         "  items= 305419896;\n" + tail_trace, 14},
        {"0x1000: weaponframe", clientdata(0x1000, {3}), "  weaponframe= 3;\n" + tail_trace, 11},
        {"0x2000: armorvalue unsigned", clientdata(0x2000, {200}),
         "  armorvalue= 200;\n" + tail_trace, 11},
        {"0x4000: weaponmodel", clientdata(0x4000, {9}), "  weaponmodel= 9;\n" + tail_trace, 11},
        {"interleaved read: x of both, then y, then z", clientdata(0x00FC, {1, 2, 3, 4, 5, 6}),
         "  punchangle_x =  1.00000;\n  punchangle_y =  3.00000;\n  punchangle_z =  5.00000;\n"
         "  velocity_x =  2.00000;\n  velocity_y =  4.00000;\n  velocity_z =  6.00000;\n" +
             tail_trace,
         16},
        // Payloads cut short.
        {"cut after the mask: chars give -1.0, bytes and short -1",
         {0x01, 0x00},
         "  viewheight= -1.000000;\n  health = -1;\n  currentammo = -1;\n  ammo_shells = -1;\n"
         "  ammo_nails = -1;\n  ammo_rockets = -1;\n  ammo_cells = -1;\n  weapon = -1;\n",
         2},
        {"a byte still fits after health failed",
         {0x00, 0x00, 0x64},
         "  health = -1;\n  currentammo = 100;\n  ammo_shells = -1;\n  ammo_nails = -1;\n"
         "  ammo_rockets = -1;\n  ammo_cells = -1;\n  weapon = -1;\n",
         3},
        {"empty payload: mask -1 announces every field, each shows its end-of-data value",
         {},
         "  viewheight= -1.000000;\n  idealpitch= -1.000000;\n  punchangle_x = -1.00000;\n"
         "  punchangle_y = -1.00000;\n  punchangle_z = -1.00000;\n  velocity_x = -1.00000;\n"
         "  velocity_y = -1.00000;\n  velocity_z = -1.00000;\n  items= -1;\n  weaponframe= -1;\n"
         "  armorvalue= -1;\n  weaponmodel= -1;\n  health = -1;\n  currentammo = -1;\n"
         "  ammo_shells = -1;\n  ammo_nails = -1;\n  ammo_rockets = -1;\n  ammo_cells = -1;\n"
         "  weapon = -1;\n",
         0},
    };
    expect_rows(do_svc_clientdata, cases);
}

// Coords are shorts in eighths, shown as ints: 0x0067 is 103, or 12.875, shown as 12, and 0xFF99
// is -103, shown as -12 where rounding down would give -13. A missing coord is -1/8, which
// truncates to 0, so the cut payload shows 0 0 0 rather than -1.
TEST_F(PlayerTest, Damage) {
    const decoder_row cases[] = {
        {"coords 12.875, -12.875, 4095.875 truncate toward zero",
         {200, 7, 0x67, 0x00, 0x99, 0xFF, 0xFF, 0x7F},
         "  **HIT**  New Armor: 200, Amount of Blood: 7.\n  svc_damage occured at 12 -12 4095;\n",
         8},
        {"lowest coord and halves",
         {1, 2, 0x00, 0x80, 0x04, 0x00, 0xFC, 0xFF},
         "  **HIT**  New Armor: 1, Amount of Blood: 2.\n  svc_damage occured at -4096 0 0;\n",
         8},
        {"cut after the first byte: blood -1, -0.125 shows as 0",
         {3},
         "  **HIT**  New Armor: 3, Amount of Blood: -1.\n  svc_damage occured at 0 0 0;\n",
         1},
    };
    expect_rows(do_svc_damage, cases);
}

// A name line carries the offset of its command byte: 3 at 0, 5 at 6, 10 at 9, 19 at 13, 15 at 22
// and the closing 1 at 33. A decoder that read one byte too many or too few would shift the later
// offsets.
TEST_F(PlayerTest, DispatcherResumesAfterEachMessage) {
    // Each decoder must stop on its last field, so the next code is read as one.
    const demo::bytes payload = {3, 1, 2, 0, 0, 0,  5, 9, 0,    10, 64, 0, 0, 19, 1, 2, 8,
                                 0, 0, 0, 0, 0, 15, 0, 0, 0x64, 0,  1,  2, 3, 4,  5, 6, 1};
    // The separator and the view angles open the block's trace, before its first message. END OF
    // MESSAGE repeats 33, the offset of the last byte read, not the payload's length of 34.
    const std::string expected =
        "------------------------\nxyz: 0.000000000 0.000000000 0.000000000\n"
        "svc_updatestat:  0;\n}\n  index = 1;\n  value = 2;\n}\n"
        "svc_setview:  6;\n}\n  SetView = 9;\n}\n"
        "svc_setangle:  9;\n}\n  setangle = 90.00  0.00  0.00;\n}\n"
        "svc_damage: 13;\n}\n  **HIT**  New Armor: 1, Amount of Blood: 2.\n"
        "  svc_damage occured at 1 0 0;\n}\n"
        "svc_clientdata: 22;\n}\n  health = 100;\n  currentammo = 1;\n  ammo_shells = 2;\n"
        "  ammo_nails = 3;\n  ammo_rockets = 4;\n  ammo_cells = 5;\n  weapon = 6;\n}\n"
        "svc_nop: 33;\n}\n}\nEND OF MESSAGE: 33;\n";
    EXPECT_EQ(trace_block(payload), expected);
}

} // namespace
