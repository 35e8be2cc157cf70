// Tests of protocols 666 and 999: the protocol state, the coord and angle encodings,
// the extension bits of updates and client data, the large sound forms and the codes
// that only these protocols have.
#include "message/decoders.h"

#include "capture.h"
#include "load/load.h"
#include "message/codes.h"
#include "message/protocol.h"
#include "message/reader.h"
#include "recordings.h"
#include "store/store.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using ProtocolTest = StoreTest;

const std::string sep = "------------------------\n";
const std::string zero_angles = "xyz: 0.000000000 0.000000000 0.000000000\n";
const std::string illegible = "CL_ParseServerMessage: Illegible server message\n";

// Takes the head by value, so the append changes a copy and shared constants keep their bytes. The
// result can be the head of another call, which is how payloads of three or more parts are built.
demo::bytes cat(demo::bytes head, const demo::bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// "%5.2f" of a value, for end-of-data values whose text is a rounding tie.
std::string f52(double value) {
    char text[32];
    // -0.125 lies exactly halfway between -0.12 and -0.13, and which one is printed is up to the C
    // library's rounding. Formatting the value here makes the tests expect what the same library
    // gives, instead of a fixed text.
    std::snprintf(text, sizeof text, "%5.2f", value);
    return text;
}

// One row of a table that runs a decoder under a given protocol.
struct protocol_row {
    const char* what; // the fault the row catches
    std::int32_t protocol;
    std::uint32_t flags;
    demo::bytes payload;
    std::string trace;
    // Bytes consumed when the decoder returns. A spare last byte in a payload, such as the 9 after
    // a complete static sound, shows a decoder that reads on.
    std::int32_t cursor;
};

template <std::size_t N>
void expect_protocol_rows(void (*decoder)(), const protocol_row (&rows)[N]) {
    for (const protocol_row& row : rows) {
        // The decoders read their encodings from global state, so it is set anew for each row;
        // otherwise a row would run under the protocol of the one before it.
        set_protocol(row.protocol, row.flags);
        expect_decoded(decoder, row.payload, row.trace, row.cursor, row.what);
    }
}

// Flags count for 999 only: 666 and the fallback 15 drop them. Coord flags rank 0x10, 0x80, 0x08,
// so 0x98, which holds all three, gives float32; angle flag 0x04 ranks before 0x02. Bits 0x20 and
// 0x40 are kept though they change no encoding.
TEST_F(ProtocolTest, FlagsChooseTheEncodingsByPrecedence) {
    const struct {
        const char* what;
        std::int32_t number;
        std::uint32_t flags;
        std::int32_t protocol;
        std::uint32_t kept_flags;
        coord_encoding coord;
        angle_encoding angle;
    } cases[] = {
        {"15", 15, 0, 15, 0, coord_encoding::short8, angle_encoding::char8},
        {"666 ignores flags", 666, 0x96, 666, 0, coord_encoding::short8, angle_encoding::char8},
        {"999 without flags", 999, 0, 999, 0, coord_encoding::short8, angle_encoding::char8},
        {"0x82: int32 coords, short angles", 999, 0x82, 999, 0x82, coord_encoding::int32,
         angle_encoding::short16},
        {"0x08: 24-bit coords", 999, 0x08, 999, 0x08, coord_encoding::int24, angle_encoding::char8},
        {"0x10 wins over 0x80 and 0x08", 999, 0x98, 999, 0x98, coord_encoding::float32,
         angle_encoding::char8},
        {"0x80 wins over 0x08", 999, 0x88, 999, 0x88, coord_encoding::int32, angle_encoding::char8},
        {"0x04 wins over 0x02", 999, 0x06, 999, 0x06, coord_encoding::short8,
         angle_encoding::float32},
        {"0x20 and 0x40 change no layout", 999, 0x60, 999, 0x60, coord_encoding::short8,
         angle_encoding::char8},
        {"an unknown number is protocol 15", 42, 0x10, 15, 0, coord_encoding::short8,
         angle_encoding::char8},
    };
    for (const auto& c : cases) {
        // 0x96 holds 0x10 and 0x04, so both encodings start as float32, and a call that failed to
        // set one of them back to its default would show.
        set_protocol(999, 0x96); // something else first
        set_protocol(c.number, c.flags);
        EXPECT_EQ(protocol, c.protocol) << c.what;
        EXPECT_EQ(protocol_flags, c.kept_flags) << c.what;
        EXPECT_EQ(coord_format, c.coord) << c.what;
        EXPECT_EQ(angle_format, c.angle) << c.what;
    }
}

// 0xFE sets bits 1 to 7, the flags accepted for 999: one bit outside them, here 0x01, 0x100 or the
// top bit, makes the protocol undecodable. The two numbers ending in 455446 are prefixes that
// stand before a version, not protocols of their own.
TEST_F(ProtocolTest, DecodableProtocols) {
    const struct {
        std::int32_t number;
        std::uint32_t flags;
        bool decodable;
    } cases[] =
        {
            {15, 0, true},
            {666, 0, true},
            {999, 0, true},
            {999, 0xFE, true},
            {999, 0x01, false},
            {999, 0x100, false},
            {999, 0x80000000, false}, // announces flags of no known meaning
            {0x58455446, 0, false},
            {0x32455446, 0, false},
            {16, 0, false},
            {-1, 0, false},
        };
    for (const auto& c : cases)
        EXPECT_EQ(protocol_decodable(c.number, c.flags), c.decodable) << c.number << " " << c.flags;
}

// Sound 9, volume 255 (shown 1) and attenuation 64 (shown 1) after the origin.
const demo::bytes static_sound_tail = {9, 255, 64};
// Volume is the byte over 255 and attenuation the byte over 64, so 255 and 64 both show as 1. At
// the end of data -1 is divided the same way and truncates to 0, while the sound number stays -1.
const std::string static_sound_lines = "  soundnum = 9;\n  soundvol = 1;\n  soundatt = 1;\n";
const std::string static_sound_eod = "  soundnum = -1;\n  soundvol = 0;\n  soundatt = 0;\n";

// In the 24-bit form the fraction byte is added to the signed whole part, so FD FF 80 is -3 +
// 128/255, shown as -2.50. An int32 counts sixteenths: 0x00100000 is 1048576, or 65536.00, which a
// short in eighths cannot hold. Floats are taken unscaled, and so is their end-of-data value,
// -1.00.
TEST_F(ProtocolTest, CoordEncodings) {
    // A missing int32 coord is -1 over 16. The two bytes left by the cut y are then read as sound
    // 0xE8, 232, and volume 0xFF, because a failed read does not move the cursor.
    const std::string int32_eod = f52(-1.0 / 16.0);
    // In the 24-bit cut, y has its short, -2, but no fraction: -2 - 1/255 still shows as -2.00.
    // For z both parts are missing, which gives -1 - 1/255, shown as -1.00.
    const protocol_row cases[] = {
        {"999 without coord flag: shorts in eighths", 999, 0,
         cat({0x08, 0x00, 0xF4, 0xFF, 0x00, 0x80}, static_sound_tail),
         "  Coord =  1.00 -1.50 -4096.00;\n" + static_sound_lines, 9},
        {"24-bit: a short of units, then 255ths; negative whole part", 999, 0x08,
         cat({0x0A, 0x00, 0x33, 0xFD, 0xFF, 0x80, 0x00, 0x00, 0xFF}, static_sound_tail),
         "  Coord = 10.20 -2.50  1.00;\n" + static_sound_lines, 12},
        {"24-bit cut in y: its byte reads -1, z reads -1 and -1",
         999,
         0x08,
         {0x0A, 0x00, 0x33, 0xFE, 0xFF},
         "  Coord = 10.20 -2.00 -1.00;\n" + static_sound_eod,
         5},
        {"int32 in sixteenths, beyond the short range", 999, 0x80,
         cat({0x10, 0x00, 0x00, 0x00, 0xE8, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x10, 0x00},
             static_sound_tail),
         "  Coord =  1.00 -1.50 65536.00;\n" + static_sound_lines, 15},
        {"int32 cut in y: y and z fail, the sound and volume take the two bytes",
         999,
         0x82,
         {0x10, 0x00, 0x00, 0x00, 0xE8, 0xFF},
         "  Coord =  1.00 " + int32_eod + " " + int32_eod +
             ";\n  soundnum = 232;\n  soundvol = 1;\n  soundatt = 0;\n",
         6},
        {"float32", 999, 0x10,
         cat({0x00, 0x00, 0xC0, 0x3F, 0x00, 0x24, 0x74, 0xC9, 0x00, 0x00, 0x80, 0x3E},
             static_sound_tail),
         "  Coord =  1.50 -1000000.00  0.25;\n" + static_sound_lines, 15},
        {"float32 wins over int32 and 24-bit", 999, 0x98,
         cat({0x00, 0x00, 0xC0, 0x3F, 0x00, 0x24, 0x74, 0xC9, 0x00, 0x00, 0x80, 0x3E},
             static_sound_tail),
         "  Coord =  1.50 -1000000.00  0.25;\n" + static_sound_lines, 15},
        {"float32 cut after x: -1.0 for each value",
         999,
         0x10,
         {0x00, 0x00, 0xC0, 0x3F, 0x01},
         "  Coord =  1.50 -1.00 -1.00;\n  soundnum = 1;\n  soundvol = 0;\n  soundatt = 0;\n",
         5},
    };
    expect_protocol_rows(do_svc_spawnstaticsound, cases);
}

// A short angle is scaled by 360/65536: 0x4000 is 90, 0x8000 is -180, and 1 is 0.0055, shown as
// 0.01. A missing one is -1 on that scale, -0.01. Float angles are degrees as sent, so -370.25 is
// not brought back into one turn.
TEST_F(ProtocolTest, AngleEncodings) {
    const protocol_row cases[] = {
        {"666: chars", 666, 0, {0x40, 0x80, 0x20}, "  setangle = 90.00 -180.00 45.00;\n", 3},
        {"short angles in 65536ths of a turn",
         999,
         0x02,
         {0x00, 0x40, 0x00, 0x80, 0x01, 0x00},
         "  setangle = 90.00 -180.00  0.01;\n",
         6},
        {"short angles cut in y",
         999,
         0x82,
         {0x00, 0x40, 0x00},
         "  setangle = 90.00 -0.01 -0.01;\n",
         2},
        {"float angles in degrees",
         999,
         0x04,
         {0x00, 0x00, 0x48, 0x41, 0x00, 0x20, 0xB9, 0xC3, 0x00, 0x00, 0x00, 0x00},
         "  setangle = 12.50 -370.25  0.00;\n",
         12},
        {"float wins over short",
         999,
         0x06,
         {0x00, 0x00, 0x48, 0x41, 0x00, 0x20, 0xB9, 0xC3, 0x00, 0x00, 0x00, 0x00},
         "  setangle = 12.50 -370.25  0.00;\n",
         12},
        {"float angles cut after x",
         999,
         0x04,
         {0x00, 0x00, 0x48, 0x41, 0x00},
         "  setangle = 12.50 -1.00 -1.00;\n",
         4},
    };
    expect_protocol_rows(do_svc_setangle, cases);
}

// C++ leaves the conversion of a float outside the int range undefined, so the decoder has to
// settle such values first: 1e10 becomes 2147483647, -1e10 becomes -2147483648 and a NaN becomes
// 0. Values in range truncate toward zero: the 24-bit FE FF 80 is -2 + 128/255, about -1.5, shown
// as -1.
TEST_F(ProtocolTest, FloatCoordsBeyondTheIntRangeAreShownAsTheNearestInt) {
    const protocol_row cases[] = {
        {"1e10, -1e10 and no number",
         999,
         0x10,
         {2, 0xF9, 0x02, 0x15, 0x50, 0xF9, 0x02, 0x15, 0xD0, 0x00, 0x00, 0xC0, 0x7F},
         "TE_GUNSHOT (bullet hitting wall) at 2147483647, -2147483648, 0.\n",
         13},
        {"int32 coords in range, truncated toward zero",
         999,
         0x80,
         {2, 0x18, 0x00, 0x00, 0x00, 0xE8, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x08},
         "TE_GUNSHOT (bullet hitting wall) at 1, -1, 8388608.\n",
         13},
        {"coloured explosion with 24-bit coords",
         999,
         0x08,
         {12, 0x01, 0x00, 0x80, 0xFE, 0xFF, 0x80, 0x03, 0x00, 0x00, 7, 8},
         "TE_EXPLOSION2 (coloured explosion) at 1, -1, 3, colours 7 + 8.\n",
         12},
    };
    expect_protocol_rows(CL_ParseTent, cases);
}

struct update_row {
    const char* what; // the fault the row catches
    std::int32_t protocol;
    // CL_ParseUpdate gets these as its argument, so the payload starts after the command byte.
    // 0x01 announces a second flag byte and 0x40 a frame.
    int bits; // low 7 bits of the command byte
    demo::bytes payload;
    std::string trace;
    std::int32_t cursor;
};

// The 0x80 of the second flag byte announces a third. There 0x01 is alpha, 0x02 the frame's high
// byte, 0x04 the model's, 0x08 lerp finish and 0x10 scale. These fields come last in the payload,
// yet the model and frame lines stand early in the trace, so the high bytes must be read before
// those lines are printed.
TEST_F(ProtocolTest, UpdateExtensionBits) {
    // In the full row, model 0x10 with high byte 2 is 0x0210, 528, and frame 0x20 with high byte 1
    // is 0x0120, 288. Where the flags are cut, the third byte reads as -1 and sets all its bits: a
    // missing high byte then gives 0xFF over a low byte of 0, 65280.
    const update_row cases[] = {
        {"666 EXTEND1 then LERPFINISH in 255ths",
         666,
         0x01,
         {0x80, 0x08, 5, 255, 9},
         "  entity = 5;\n  lerpfinish = 1.0000;\n",
         4},
        {"ALPHA: the byte as read",
         666,
         0x01,
         {0x80, 0x01, 5, 200},
         "  entity = 5;\n  alpha = 200;\n",
         4},
        {"SCALE in sixteenths",
         999,
         0x01,
         {0x80, 0x10, 5, 32},
         "  entity = 5;\n  scale = 2.0000;\n",
         4},
        {"FRAME2: the high byte of the frame",
         666,
         0x41,
         {0x80, 0x02, 5, 0x34, 0x12},
         "  entity = 5;\n  frame = 4660;\n",
         5},
        {"MODEL2 alone shows the model line",
         666,
         0x01,
         {0x80, 0x04, 5, 0x01},
         "  entity = 5;\n  modelindex = 256;\n",
         4},
        {"every extension field after the last angle: alpha, scale, frame2, model2, lerp",
         666,
         0x43,
         {0x84, 0x1F, 7, 0x10, 0x20, 0x08, 0x00, 100, 8, 1, 2, 51},
         "  entity = 7;\n  modelindex = 528;\n  frame = 288;\n  origin_x = 1.0000;\n"
         "  alpha = 100;\n  scale = 0.5000;\n  lerpfinish = 0.2000;\n",
         12},
        {"EXTEND2 reads its byte; its bits carry nothing",
         999,
         0x01,
         {0x80, 0x80, 0xFF, 5, 9},
         "  entity = 5;\n",
         4},
        {"bits 0x200000 and 0x400000 carry nothing",
         666,
         0x01,
         {0x80, 0x60, 5, 9},
         "  entity = 5;\n",
         3},
        {"long entity after the extension bytes",
         666,
         0x01,
         {0xC0, 0x08, 0x2C, 0x01, 51},
         "  entity = 300;\n  lerpfinish = 0.2000;\n",
         5},
        {"cut after the second flag byte: -1 raises every extension bit",
         666,
         0x01,
         {0x80},
         "  entity = -1;\n  modelindex = 65280;\n  frame = 65280;\n  alpha = -1;\n"
         "  scale = -0.0625;\n  lerpfinish = -0.0039;\n",
         1},
        {"protocol 15: 0x8000 reads nothing, the byte is the entity",
         15,
         0x01,
         {0x80, 0x08, 5},
         "  entity = 8;\n",
         2},
    };
    for (const update_row& c : cases) {
        set_protocol(c.protocol, 0);
        expect_decoded([&c] { CL_ParseUpdate(c.bits); }, c.payload, c.trace, c.cursor, c.what);
    }
}

// Client data with no low optional field: health 100, ammo 1 to 5, weapon 6.
const demo::bytes client_tail = {0x64, 0x00, 1, 2, 3, 4, 5, 6};
const std::string client_tail_lines = "  health = 100;\n  currentammo = 1;\n  ammo_shells = 2;\n"
                                      "  ammo_nails = 3;\n  ammo_rockets = 4;\n  ammo_cells = 5;\n"
                                      "  weapon = 6;\n";

// Bit 0x8000 of the mask announces a third byte, and 0x80 of that one a fourth. The high bytes
// follow the fixed tail, weapon model first and weapon frame last, though their lines come before
// health: model 30 with 1 is 0x011E, 286, and frame 10 with 8 is 0x080A, 2058.
TEST_F(ProtocolTest, ClientDataExtensionBits) {
    // In the cut row the frame, armor and model have no low byte, so the missing high byte gives
    // 0xFF00, 65280. An ammo count has already read -1 as its low byte; all its bits are set, and
    // the high byte leaves it -1.
    const protocol_row cases[] = {
        {"WEAPON2 alone: the weapon model line from the high byte", 666, 0,
         cat(cat({0x00, 0x80, 0x01}, client_tail), {0x01}),
         "  weaponmodel= 256;\n" + client_tail_lines, 12},
        {"ARMOR2 alone", 999, 0, cat(cat({0x00, 0x80, 0x02}, client_tail), {0x02}),
         "  armorvalue= 512;\n" + client_tail_lines, 12},
        {"every high byte in its order after the tail, and the weapon alpha",
         666,
         0,
         {0x00, 0xF0, 0xFF, 0x03, 10, 20, 30, 0x2C, 0x01, 1, 2, 3,
          4,    5,    6,    1,    2,  3,  4,  5,    6,    7, 8, 128},
         "  weaponframe= 2058;\n  armorvalue= 532;\n  weaponmodel= 286;\n  health = 300;\n"
         "  currentammo = 769;\n  ammo_shells = 1026;\n  ammo_nails = 1283;\n"
         "  ammo_rockets = 1540;\n  ammo_cells = 1797;\n  weapon = 6;\n  weaponalpha = 128;\n",
         24},
        {"bits 0x0100 and 0x04000000 up carry nothing", 666, 0,
         cat(cat({0x00, 0x81, 0x80, 0xFC}, client_tail), {9}), client_tail_lines, 12},
        {"cut after the mask: -1 raises every extension bit",
         666,
         0,
         {0x00, 0x80},
         "  weaponframe= 65280;\n  armorvalue= 65280;\n  weaponmodel= 65280;\n"
         "  health = -1;\n  currentammo = -1;\n  ammo_shells = -1;\n  ammo_nails = -1;\n"
         "  ammo_rockets = -1;\n  ammo_cells = -1;\n  weapon = -1;\n  weaponalpha = -1;\n",
         2},
        {"protocol 15: 0x8000 reads nothing", 15, 0, cat({0x00, 0x80}, client_tail),
         client_tail_lines, 10},
    };
    expect_protocol_rows(do_svc_clientdata, cases);
}

// Origin 8.0 -1.5 0.125 after the channel and sound fields.
const demo::bytes sound_origin = {0x40, 0x00, 0xF4, 0xFF, 0x01, 0x00};
const std::string sound_origin_line = "  sound origin = 8.000 -1.500 0.125;\n";
// Shown when mask bits 0x01 and 0x02 are clear and no byte is sent for them. These are raw values,
// not divided as in static sounds.
const std::string default_levels = "  soundvol =   255;\n  attenuation =    64;\n";

// Without 0x08 the channel is one short, 03 01 as 259; with it, an entity short and a channel byte
// take its place. 0x10 widens the sound number to a short. Mask 0x1B sets both and the two level
// bits: 1 + 1 + 1 + 2 + 1 + 2 + 6 bytes, 14.
TEST_F(ProtocolTest, SoundLargeForms) {
    const protocol_row cases[] = {
        {"LARGEENTITY: entity and channel apart", 666, 0,
         cat({0x08, 0x2C, 0x01, 3, 7}, sound_origin),
         default_levels + "  entity = 300;\n  channel = 3;\n  soundnum = 7;\n" + sound_origin_line,
         11},
        {"LARGESOUND: a two-byte sound number", 999, 0,
         cat({0x10, 0x03, 0x01, 0x2C, 0x01}, sound_origin),
         default_levels + "  channel = 259;\n  soundnum = 300;\n" + sound_origin_line, 11},
        {"both, after volume and attenuation", 666, 0,
         cat({0x1B, 100, 32, 0x2C, 0x01, 3, 0x00, 0x02}, sound_origin),
         "  soundvol =   100;\n  attenuation =    32;\n  entity = 300;\n  channel = 3;\n"
         "  soundnum = 512;\n" +
             sound_origin_line,
         14},
        {"protocol 15: both bits read nothing", 15, 0, cat({0x18, 0x03, 0x01, 7}, sound_origin),
         default_levels + "  channel = 259;\n  soundnum = 7;\n" + sound_origin_line, 10},
        {"large entity cut: the short fails, the channel takes the byte",
         666,
         0,
         {0x08, 0x2C},
         default_levels + "  entity = -1;\n  channel = 44;\n  soundnum = -1;\n"
                          "  sound origin = -0.125 -0.125 -0.125;\n",
         2},
    };
    expect_protocol_rows(do_svc_sound, cases);
}

// Origin 8, -8, 0.5 with angles 90, -180, 45, interleaved per axis.
const demo::bytes place = {0x40, 0x00, 0x40, 0xC0, 0xFF, 0x80, 0x04, 0x00, 0x20};
// A coord and an angle alternate in the bytes: 40 00 is 64/8 = 8 and 0x40 is 90, C0 FF is -64/8 =
// -8 and 0x80 is -180, 04 00 is 0.5 and 0x20 is 45.
const std::string place_lines = "  Coord =  8.00 -8.00  0.50;\n  Angles = 90.00 -180.00 45.00;\n";

// A bits byte comes first: 0x01 makes the model a short, 0x02 the frame, while 0x04 adds alpha and
// 0x08 scale after the angles. With 0x03 the frame bytes 01 02 are 0x0201, 513. Bits 0 take 14
// bytes; two widened fields or two added ones make 16.
TEST_F(ProtocolTest, SpawnStaticTwo) {
    const std::string eod = f52(-0.125);
    const protocol_row cases[] = {
        {"bits 0: bytes as in the first form", 999, 0, cat({0x00, 12, 3, 254, 1}, place),
         "  modelindex = 12;\n  defaultframe = 3;\n  colormap = 254;\n  skin = 1;\n" + place_lines,
         14},
        {"LARGEMODEL and LARGEFRAME: shorts", 666, 0,
         cat({0x03, 0x2C, 0x01, 0x01, 0x02, 254, 1}, place),
         "  modelindex = 300;\n  defaultframe = 513;\n  colormap = 254;\n  skin = 1;\n" +
             place_lines,
         16},
        {"ALPHA and SCALE after the angles", 666, 0,
         cat(cat({0x0C, 12, 3, 254, 1}, place), {255, 32}),
         "  modelindex = 12;\n  defaultframe = 3;\n  colormap = 254;\n  skin = 1;\n" + place_lines +
             "  alpha = 255;\n  scale = 2.0000;\n",
         16},
        {"cut after the bits: every field end-of-data",
         666,
         0,
         {0x0F},
         "  modelindex = -1;\n  defaultframe = -1;\n  colormap = -1;\n  skin = -1;\n"
         "  Coord = " +
             eod + " " + eod + " " + eod +
             ";\n  Angles = -1.41 -1.41 -1.41;\n  alpha = -1;\n  scale = -0.0625;\n",
         1},
    };
    expect_protocol_rows(do_svc_spawnstatic2, cases);
}

// With flags 0x82 a coord takes four bytes and an angle two: 80 00 00 00 is 128/16 = 8 and 00 40
// is 90. In the cut row the failed entity leaves the 0x05 to be the bits, which ask for a model
// short and an alpha but no scale; hence the lone alpha line at the end.
TEST_F(ProtocolTest, SpawnBaselineTwo) {
    const protocol_row cases[] = {
        {"entity short, then the body with the frame label", 666, 0,
         cat({0x2C, 0x01, 0x01, 0x2C, 0x01, 3, 254, 1}, place),
         "  entity = 300;\n  modelindex = 300;\n  frame = 3;\n  colormap = 254;\n  skin = 1;\n" +
             place_lines,
         17},
        {"int32 coords and short angles in the body",
         999,
         0x82,
         {0x05, 0x00, 0x00, 7,    0,    1,    2,    0x80, 0x00, 0x00, 0x00, 0x00, 0x40,
          0x80, 0xFF, 0xFF, 0xFF, 0x00, 0x80, 0x08, 0x00, 0x00, 0x00, 0x00, 0x20},
         "  entity = 5;\n  modelindex = 7;\n  frame = 0;\n  colormap = 1;\n  skin = 2;\n"
         "  Coord =  8.00 -8.00  0.50;\n  Angles = 90.00 -180.00 45.00;\n",
         25},
        {"cut in the entity: its byte is taken as the bits (0x05)",
         666,
         0,
         {0x05},
         "  entity = -1;\n  modelindex = -1;\n  frame = -1;\n  colormap = -1;\n  skin = -1;\n"
         "  Coord = " +
             f52(-0.125) + " " + f52(-0.125) + " " + f52(-0.125) +
             ";\n  Angles = -1.41 -1.41 -1.41;\n  alpha = -1;\n",
         1},
    };
    expect_protocol_rows(do_svc_spawnbaseline2, cases);
}

// The sound number is a short with no flag to ask for it: 2C 01 is 300. Attenuation 128 over 64
// shows as 2. In the cut row the short fails on its one byte, and the volume takes that 0x2C:
// 44/255 truncates to 0.
TEST_F(ProtocolTest, SpawnStaticSoundTwo) {
    const protocol_row cases[] = {
        {"a two-byte sound number",
         666,
         0,
         {0x40, 0x00, 0xC0, 0xFF, 0x04, 0x00, 0x2C, 0x01, 255, 128, 9},
         "  Coord =  8.00 -8.00  0.50;\n  soundnum = 300;\n  soundvol = 1;\n  soundatt = 2;\n",
         10},
        {"cut in the sound number: the volume takes the byte",
         666,
         0,
         {0x40, 0x00, 0xC0, 0xFF, 0x04, 0x00, 0x2C},
         "  Coord =  8.00 -8.00  0.50;\n  soundnum = -1;\n  soundvol = 0;\n  soundatt = 0;\n",
         7},
    };
    expect_protocol_rows(do_svc_spawnstaticsound2, cases);
}

TEST_F(ProtocolTest, TextAndEventCodes) {
    // The cursor includes the end byte of a string: four letters and the 0 take 5, and the 1 after
    // them stays unread. Without an end byte the string runs to the end of the data, as in the
    // achievement cut after one letter.
    const decoder_row skybox[] = {
        {"sky name", {'u', 'n', 'i', 't', 0, 1}, "  skybox = unit;\n", 5},
        {"empty payload", {}, "  skybox = ;\n", 0},
    };
    expect_rows(do_svc_skybox, skybox);
    const decoder_row achievement[] = {
        {"name", {'A', 'C', 'H', 0}, "  achievement = ACH;\n", 4},
        {"cut: no end byte", {'A'}, "  achievement = A;\n", 1},
    };
    expect_rows(do_svc_achievement, achievement);
    const decoder_row bf[] = {
        {"reads nothing", {1}, "  svc_bf;\n", 0},
    };
    expect_rows(do_svc_bf, bf);
    // Density is 51/255 = 0.2. The time is a signed short in hundredths: F4 01 is 500, or 5.00,
    // and FF FF is -1, or -0.01, the same text as a missing time.
    const decoder_row fog[] = {
        {"density in 255ths, colour bytes, time in hundredths",
         {51, 10, 20, 30, 0xF4, 0x01, 9},
         "  fog density = 0.2000;\n  fog colour = 10 20 30;\n  fog time =  5.00;\n",
         6},
        {"full density, a signed time",
         {255, 0, 0, 255, 0xFF, 0xFF},
         "  fog density = 1.0000;\n  fog colour = 0 0 255;\n  fog time = -0.01;\n",
         6},
        {"cut after red",
         {51, 1},
         "  fog density = 0.2000;\n  fog colour = 1 -1 -1;\n  fog time = -0.01;\n",
         2},
    };
    expect_rows(do_svc_fog, fog);
    // 0xEF is all bits of the byte but 0x10, so one byte is read and 0x2C shows as 44. An empty
    // payload gives a mask of -1, which has 0x10 set; the short then fails too, and the cursor
    // stays at 0.
    const decoder_row localsound[] = {
        {"mask 0: a byte", {0x00, 7, 1}, "  localsound = 7;\n", 2},
        {"mask 0x10: a short", {0x10, 0x2C, 0x01}, "  localsound = 300;\n", 3},
        {"other mask bits read nothing", {0xEF, 0x2C, 0x01}, "  localsound = 44;\n", 2},
        {"cut in the short", {0x10, 0x2C}, "  localsound = -1;\n", 1},
        {"empty payload: mask -1 takes the short", {}, "  localsound = -1;\n", 0},
    };
    expect_rows(do_svc_localsound, localsound);
}

// Traces slot 0 holding `data` as a block that begins under `number` and `flags`.
std::string trace_under(std::int32_t number, std::uint32_t flags, const demo::bytes& data) {
    // A block takes its starting protocol from levels_seen, so a plain set_protocol here would not
    // last into the trace. The record's block is -1 because one of block 0 would count only for
    // the blocks after it.
    load_block(data);
    // A server info met before slot 0 puts the block under that protocol.
    levels_seen.assign(1, level_record{-1, number, flags, "", ""});
    return capture_trace([] { hacknet_message(); });
}

// The payload starts with the command code at offset 0, and END OF MESSAGE shows the offset of the
// last byte read: the baseline row has 1 + 7 + 9 bytes and ends at 16.
TEST_F(ProtocolTest, CodesOfTheLaterProtocols) {
    const struct {
        const char* what;
        demo::bytes payload;
        std::string trace; // under 666 and 999
    } cases[] = {
        {"34 svc_cutscene, shown as the finale",
         {34, 'x', 0},
         "svc_cutscene:  0;\n}\nx\n}\nEND OF MESSAGE:  2;\n"},
        {"37 svc_skybox", {37, 0}, "svc_skybox:  0;\n}\n  skybox = ;\n}\nEND OF MESSAGE:  1;\n"},
        {"40 svc_bf", {40}, "svc_bf:  0;\n}\n  svc_bf;\n}\nEND OF MESSAGE:  0;\n"},
        {"41 svc_fog",
         {41, 255, 1, 2, 3, 100, 0},
         "svc_fog:  0;\n}\n  fog density = 1.0000;\n  fog colour = 1 2 3;\n  fog time =  1.00;\n}\n"
         "END OF MESSAGE:  6;\n"},
        {"42 svc_spawnbaseline2", cat({42, 5, 0, 0, 1, 2, 3, 4}, place),
         "svc_spawnbaseline2:  0;\n}\n  entity = 5;\n  modelindex = 1;\n  frame = 2;\n"
         "  colormap = 3;\n  skin = 4;\n" +
             place_lines + "}\nEND OF MESSAGE: 16;\n"},
        {"43 svc_spawnstatic2", cat({43, 0, 1, 2, 3, 4}, place),
         "svc_spawnstatic2:  0;\n}\n  modelindex = 1;\n  defaultframe = 2;\n  colormap = 3;\n"
         "  skin = 4;\n" +
             place_lines + "}\nEND OF MESSAGE: 14;\n"},
        {"44 svc_spawnstaticsound2",
         {44, 0x40, 0x00, 0xC0, 0xFF, 0x04, 0x00, 0x2C, 0x01, 255, 128},
         "svc_spawnstaticsound2:  0;\n}\n  Coord =  8.00 -8.00  0.50;\n  soundnum = 300;\n"
         "  soundvol = 1;\n  soundatt = 2;\n}\nEND OF MESSAGE: 10;\n"},
        {"52 svc_achievement",
         {52, 0},
         "svc_achievement:  0;\n}\n  achievement = ;\n}\nEND OF MESSAGE:  1;\n"},
        {"56 svc_localsound",
         {56, 0, 7},
         "svc_localsound:  0;\n}\n  localsound = 7;\n}\nEND OF MESSAGE:  2;\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trace_under(666, 0, c.payload), sep + zero_angles + c.trace) << c.what;
        EXPECT_EQ(trace_under(999, 0, c.payload), sep + zero_angles + c.trace) << c.what;
    }
    // Every other code from 34 up stays illegible in 666 and 999, and all of them in 15.
    const std::string lone = "}\n" + illegible + "}\nEND OF MESSAGE:  0;\n";
    // Stops at 127, because a byte with the top bit set is a fast update, not a code of this kind.
    for (int code = SVC_COUNT; code < 128; ++code) {
        const bool named =
            code == 34 || code == 37 || (code >= 40 && code <= 44) || code == 52 || code == 56;
        const demo::bytes one = {static_cast<std::uint8_t>(code)};
        EXPECT_EQ(trace_under(15, 0, one), sep + zero_angles + lone) << code;
        if (!named) {
            EXPECT_EQ(trace_under(666, 0, one), sep + zero_angles + lone) << code;
            // Flags 0x82 change the encodings of coords and angles, and must not change which
            // codes are known.
            EXPECT_EQ(trace_under(999, 0x82, one), sep + zero_angles + lone) << code;
        }
    }
}

// The body of a server info after the version (and flags): 8 clients, game type 1,
// level "Start", models "maps/start.bsp" and "progs/player.mdl", sound "misc/h.wav".
demo::bytes serverinfo_body() {
    demo::payload p;
    // The last empty string here ends the model list, and the one on the next line ends the sound
    // list. Both are part of the 53 bytes that the cursors count.
    p.byte(8).byte(1).str("Start").str("maps/start.bsp").str("progs/player.mdl").str("");
    p.str("misc/h.wav").str("");
    return p.data();
}
const std::string serverinfo_lines =
    "  Max_Clients = 8;\n  Game_Type = 1;\n  Loading_Level: 'Start';\n"
    "  Precaching_MODELS, maps/start.bsp, progs/player.mdl;\n  Precaching_SOUNDS, misc/h.wav;\n";

// Four bytes, low byte first. The tests also use it for flags, extension prefixes and their masks.
demo::bytes version(std::int32_t number) {
    demo::payload p;
    p.lng(number);
    return p.data();
}

// For 999 a flags word follows the version; for 666 none does. An extension prefix and its mask
// put 8 bytes ahead of the version. A 999 with an unknown flag or without its flags word leaves
// the state at 15 with flags 0, though the printed version stays 999.
TEST_F(ProtocolTest, ServerInfoSetsTheProtocol) {
    const int body = static_cast<int>(serverinfo_body().size());
    // With flag 0x100 refused, its bytes 00 01 00 00 are read as fields: 0 clients, game type 1,
    // an empty level name and an empty model list. The letter a is then the only sound, and the
    // cursor ends at 11.
    const struct {
        const char* what;
        demo::bytes payload;
        std::string trace;
        std::int32_t cursor;
        std::int32_t protocol;
        std::uint32_t flags;
    } cases[] = {
        {"666: no flags field", cat(version(666), serverinfo_body()),
         "  Server_Version = 666;\n" + serverinfo_lines, 4 + body, 666, 0},
        {"999: the flags in hexadecimal", cat(cat(version(999), version(0x82)), serverinfo_body()),
         "  Server_Version = 999;\n  Protocol_Flags = 0x00000082;\n" + serverinfo_lines, 8 + body,
         999, 0x82},
        {"999 with flags 0", cat(cat(version(999), version(0)), serverinfo_body()),
         "  Server_Version = 999;\n  Protocol_Flags = 0x00000000;\n" + serverinfo_lines, 8 + body,
         999, 0},
        {"999 with an unknown flag: read as protocol 15 reads it",
         {0xE7, 0x03, 0, 0, 0x00, 0x01, 0x00, 0x00, 'a', 0, 0},
         "  Server_Version = 999;\n  Max_Clients = 0;\n  Game_Type = 1;\n"
         "  Loading_Level: '';\n  Precaching_MODELS;\n  Precaching_SOUNDS, a;\n",
         11,
         15,
         0},
        {"an extension prefix before 15: its pair, then 15",
         cat(cat(version(0x32455446), version(0x08)), cat(version(15), serverinfo_body())),
         "  FTE_Extensions2 = 0x00000008;\n  Server_Version = 15;\n" + serverinfo_lines, 12 + body,
         15, 0},
        {"15 after 999", cat(version(15), serverinfo_body()),
         "  Server_Version = 15;\n" + serverinfo_lines, 4 + body, 15, 0},
        {"999 cut before its flags: read as protocol 15", version(999),
         "  Server_Version = 999;\n  Max_Clients = -1;\n  Game_Type = -1;\n"
         "  Loading_Level: '';\n  Precaching_MODELS;\n  Precaching_SOUNDS;\n",
         4, 15, 0},
    };
    for (const auto& c : cases) {
        set_protocol(999, 0x10); // a state that each server info must replace
        expect_decoded(CL_ServerInfo, c.payload, c.trace, c.cursor, c.what);
        EXPECT_EQ(protocol, c.protocol) << c.what;
        EXPECT_EQ(protocol_flags, c.flags) << c.what;
    }
}

// "%s:%3i;\n": a name line of the trace.
std::string name_at(const char* name, int offset) {
    char text[64];
    std::snprintf(text, sizeof text, "%s:%3i;\n", name, offset);
    return text;
}

// An update with EXTEND1 and LERPFINISH: under 666 entity 1 with lerp finish 1/255;
// under 15 the extension byte is the entity and the last two bytes are nops.
const demo::bytes update_with_lerp = {0x81, 0x80, 0x08, 1, 1};

// 0x81 carries bit 0x01, which brings in 0x80, and that brings in 0x08, the lerp flag; then come
// entity 1 and 1/255 = 0.0039. All five bytes belong to the update.
std::string update_666(int offset) {
    return name_at("fast update", offset) + "}\n  entity = 1;\n  lerpfinish = 0.0039;\n}\n";
}

// Here 0x80 announces nothing, so the update ends after three bytes with 0x08 as the entity, and
// the last two bytes are messages of their own at offsets 3 and 4.
std::string update_15(int offset) {
    return name_at("fast update", offset) + "}\n  entity = 8;\n}\n" +
           name_at("svc_nop", offset + 3) + "}\n}\n" + name_at("svc_nop", offset + 4) + "}\n}\n";
}

// Four blocks: a 666 level in block 0, a 15 level in the middle of block 2, and the
// update above in blocks 1, 2 (before and after the server info) and 3.
void load_two_levels() {
    demo::payload b0;
    b0.raw({11}).raw(version(666)).raw(serverinfo_body());
    demo::payload b2;
    // The same five bytes stand on both sides of the switch: the first are read under 666, the
    // last under 15.
    b2.raw(update_with_lerp).serverinfo(15, 1, 0, "Second", {}, {}).raw(update_with_lerp);
    const demo::payload update = demo::payload().raw(update_with_lerp);
    // ASSERT_EQ returns from the enclosing function on failure, which is why this helper is void.
    // It ends the helper, not the calling test.
    ASSERT_EQ(load_demo_blocks({b0, update, b2, update}), load_result::ended);
}

TEST_F(ProtocolTest, EveryBlockBeginsUnderTheServerInfoBeforeIt) {
    EXPECT_EQ(capture_trace([] { load_two_levels(); }), "");
    EXPECT_EQ(recording, 0);
    // Block 0 begins under 15, before any server info. Its own one counts from block 1 on, and
    // that of block 2 from block 3 on: block 2 still begins under 666.
    const std::int32_t begins[] = {15, 666, 666, 15};
    for (std::int32_t k = 0; k < 4; ++k) {
        msg_blockcount = k;
        begin_block_protocol();
        EXPECT_EQ(protocol, begins[k]) << k;
    }
    ASSERT_EQ(levels_seen.size(), 2U);
    EXPECT_EQ(levels_seen[0].block, 0);
    EXPECT_EQ(levels_seen[0].protocol, 666);
    EXPECT_EQ(levels_seen[0].flags, 0U);
    EXPECT_EQ(levels_seen[0].level, "Start");
    EXPECT_EQ(levels_seen[0].map, "maps/start.bsp");
    EXPECT_EQ(levels_seen[1].block, 2);
    EXPECT_EQ(levels_seen[1].protocol, 15);
    EXPECT_EQ(levels_seen[1].level, "Second");
    EXPECT_EQ(levels_seen[1].map, "");

    // Each block starts from what was recorded for it, whatever was traced before.
    const std::string block1 = sep + zero_angles + update_666(0) + "END OF MESSAGE:  4;\n";
    const std::string block3 = sep + zero_angles + update_15(0) + "END OF MESSAGE:  4;\n";
    // Slot 2 ends under 15 and is followed by 1, which needs 666; slot 0 ends under 666 and is
    // followed by 3, which needs 15. Slots 0 and 2 are traced for that effect alone, and their
    // text is not compared.
    for (const std::int32_t slot : {1, 3, 1, 2, 1, 0, 3}) {
        msg_blockcount = slot;
        const std::string trace = capture_trace([] { hacknet_message(); });
        if (slot == 1) {
            EXPECT_EQ(trace, block1);
        } else if (slot == 3) {
            EXPECT_EQ(trace, block3);
        }
    }
    // Traces add nothing to levels_seen.
    EXPECT_EQ(levels_seen.size(), 2U);
}

TEST_F(ProtocolTest, ServerInfoInTheMiddleOfABlockSwitchesTheRestOfIt) {
    demo::payload p;
    p.raw(update_with_lerp).raw({11}).raw(version(666)).raw(serverinfo_body());
    p.raw(update_with_lerp);
    load_block(p.data(), 0);
    // Five bytes of update, the command byte, the version and 53 bytes of body: the second update
    // starts at 63 and its last byte is at 67.
    const int info_end = 5 + 1 + 4 + static_cast<int>(serverinfo_body().size());
    // The block's own server info does not reach back to its start, so the first update is still
    // read under 15.
    EXPECT_EQ(capture_trace([] { hacknet_message(); }),
              sep + zero_angles + update_15(0) + name_at("svc_serverinfo", 5) +
                  "}\n  Server_Version = 666;\n" + serverinfo_lines + "}\n" + update_666(info_end) +
                  name_at("END OF MESSAGE", info_end + 4));
}

// Four server infos give three warnings. The first has decodable flags, 0x12, but an extension
// mask before the version; 16 is an unknown number; 0x80000100 holds unknown flags. The last, 999
// with 0x82, must stay out of the report though it shares block 1 with two undecodable ones.
TEST_F(ProtocolTest, UndecodableServerInfosAreReported) {
    demo::payload b0;
    b0.raw({11}).raw(version(0x58455446)).raw(version(0x8000)).raw(version(999));
    b0.raw(version(0x12)).raw(serverinfo_body());
    demo::payload b1;
    b1.serverinfo(16, 1, 0, "B", {}, {});
    b1.raw({11}).raw(version(999)).raw(version(0x80000100)).raw(serverinfo_body());
    b1.raw({11}).raw(version(999)).raw(version(0x82)).raw(serverinfo_body());
    ASSERT_EQ(load_demo_blocks({b0, b1}), load_result::ended);
    ASSERT_EQ(levels_seen.size(), 4U);
    EXPECT_EQ(levels_seen[2].flags, 0x80000100U);
    EXPECT_EQ(levels_seen[3].flags, 0x82U);
    char* buffer = nullptr;
    std::size_t size = 0;
    // open_memstream allocates the buffer, and pointer and size are settled once the stream is
    // closed. So the text is copied after fclose, and the buffer is then freed here.
    std::FILE* stream = open_memstream(&buffer, &size);
    report_undecodable(stream);
    std::fclose(stream);
    const std::string text(buffer, size);
    std::free(buffer);
    const std::string tail =
        "that this program does not decode; its traces and times may be wrong\n";
    EXPECT_EQ(text, "warning: block 0 uses extension masks 0x00008000 and 0x00000000 " + tail +
                        "warning: block 1 uses protocol 16 " + tail +
                        "warning: block 1 uses protocol 999 with flags 0x80000100 " + tail);
}

} // namespace

namespace {

using RecordedProtocolsTest = StoreTest;

TEST_F(RecordedProtocolsTest, EveryBlockWithATimeMessageIsBoundAndEveryLevelIsSeen) {
    const struct {
        const char* file;
        std::int32_t blocks;
        std::int32_t untimed; // blocks with no time message
        std::int32_t protocol;
        std::uint32_t flags;
        std::size_t levels;
    } cases[] = {
        {"demo1.dem", 4598, 19, 15, 0, 1},
        {"demo3.dem", 5685, 36, 15, 0, 1},
        {"qwtf-intro.dem", 2312, 36, 15, 0, 1},
        {"ctf8.dem", 3042, 33, 15, 0, 1},
        {"mp-rogue-demo1.dem", 1840, 28, 15, 0, 1},
        {"lq-demo2-666.dem", 2222, 18, 666, 0, 2},
        {"lq-demo3-999.dem", 4568, 6, 999, 0, 1},
        {"lq-demo3-999-0x82.dem", 1238, 5, 999, 0x82, 1},
    };
    int found = 0;
    for (const auto& c : cases) {
        // The blocks, levels_seen and the protocol are globals shared by the recordings, so each
        // one starts from a reset.
        reset_all();
        const std::int32_t count = load_recording(std::string(KELVANE_DEMOS) + "/" + c.file);
        // A recording that cannot be loaded is passed over, not failed; the counter below covers
        // those that were checked.
        if (count < 0)
            continue;
        ++found;
        EXPECT_EQ(count, c.blocks) << c.file;
        std::int32_t untimed = 0;
        for (std::int32_t k = 0; k < count; ++k)
            untimed += net_message[k].time_at < 0 ? 1 : 0;
        EXPECT_EQ(untimed, c.untimed) << c.file;
        ASSERT_EQ(levels_seen.size(), c.levels) << c.file;
        for (const level_record& seen : levels_seen) {
            EXPECT_EQ(seen.protocol, c.protocol) << c.file;
            EXPECT_EQ(seen.flags, c.flags) << c.file;
            // A search by rfind from position 0 looks at the start alone, so 0 means that the name
            // begins with maps/; otherwise the result is npos.
            EXPECT_EQ(seen.map.rfind("maps/", 0), 0U) << c.file << " " << seen.map;
        }
        // The blocks after the first server info begin under its protocol.
        msg_blockcount = count - 1;
        begin_block_protocol();
        EXPECT_EQ(protocol, c.protocol) << c.file;
        EXPECT_EQ(protocol_flags, c.flags) << c.file;
        char* buffer = nullptr;
        std::size_t size = 0;
        std::FILE* stream = open_memstream(&buffer, &size);
        report_undecodable(stream);
        std::fclose(stream);
        EXPECT_EQ(size, 0U) << c.file;
        std::free(buffer);
    }
    // With no recording loaded the loop has checked nothing; the skip keeps that from counting as
    // a pass.
    if (found == 0)
        GTEST_SKIP() << no_recordings();
}

} // namespace
