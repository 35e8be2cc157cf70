// Tests of the entity, sound and effect messages: read order, print order, exact
// texts, byte counts and payloads cut short.
#include "message/decoders.h"

#include "capture.h"
#include "message/reader.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using EffectsTest = StoreTest;

// A coord read past the end is -0.125; its "%5.2f" text is a rounding tie, so it is
// formatted here rather than written out.
std::string eod_coord() {
    // The text is five characters plus the terminator, well inside the buffer. The exact tie may
    // come out as -0.12 or -0.13 depending on how the C library rounds, so the same library
    // formats the expected text.
    char text[16];
    std::snprintf(text, sizeof text, "%5.2f", -0.125);
    return text;
}

// A short that cannot be read gives -1, and -1 / 8 is -0.125. Sound origins print three decimals,
// where that value is exact, so the sound rows spell it out; the coords printed with two decimals
// use this string.
const std::string eod = eod_coord();
// Strings at namespace scope in one file are initialised in order of definition, so this must stay
// below eod; above it, it would be joined from a string not yet constructed.
const std::string eod3 = eod + " " + eod + " " + eod;

// Channel 259 (a short, so a byte read shows), sound 7, origin 8.0 -1.5 0.125.
const demo::bytes sound_tail = {0x03, 0x01, 0x07, 0x40, 0x00, 0xF4, 0xFF, 0x01, 0x00};
// The nine tail bytes decode as 0x0103 = 259, the byte 7, then shorts in eighths: 0x0040 is 64 / 8
// = 8.000, 0xFFF4 is -12 / 8 = -1.500 and 0x0001 is 0.125.
const std::string sound_tail_trace =
    "  channel = 259;\n  soundnum = 7;\n  sound origin = 8.000 -1.500 0.125;\n";

// Takes head by value, so the shared constants passed as head stay unchanged for later rows, and
// calls can be nested to put a type or an entity number in front.
demo::bytes cat(demo::bytes head, const demo::bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Bit 0x01 of the mask brings a volume byte and bit 0x02 an attenuation byte, in that order; an
// absent one shows its default, 255 or 64. The size is 1 + 9 bytes plus one for each of these bits
// set, so mask 0x03 takes 12. A mask that cannot be read is -1, which has both bits set, so both
// reads are tried and fail.
TEST_F(EffectsTest, SoundMaskSelectsOptionalBytes) {
    // A row holds a description, the payload behind the command byte, the exact text and the bytes
    // consumed. A read that does not fit gives -1 and leaves the cursor, so a narrower read after
    // it can succeed: in {0x00, 0x03} the channel short finds one byte and fails, then the sound
    // number takes it as 3, for 2 bytes in all.
    const decoder_row cases[] = {
        {"mask 0: no optional byte, 10 bytes, volume 255 and attenuation 64 shown",
         cat({0x00}, sound_tail),
         "  soundvol =   255;\n  attenuation =    64;\n" + sound_tail_trace, 10},
        {"mask 0x01: the volume byte, 11 bytes; volume 1 prints as 01",
         cat({0x01, 0x01}, sound_tail),
         "  soundvol =    01;\n  attenuation =    64;\n" + sound_tail_trace, 11},
        {"mask 0x01: volume 255 right-aligned in five columns", cat({0x01, 0xFF}, sound_tail),
         "  soundvol =   255;\n  attenuation =    64;\n" + sound_tail_trace, 11},
        {"mask 0x02 alone: the byte after the mask is the attenuation",
         cat({0x02, 0x20}, sound_tail),
         "  soundvol =   255;\n  attenuation =    32;\n" + sound_tail_trace, 11},
        {"mask 0x03: volume then attenuation, 12 bytes", cat({0x03, 0x64, 0x01}, sound_tail),
         "  soundvol =   100;\n  attenuation =    01;\n" + sound_tail_trace, 12},
        {"mask 0xFC: the other bits read nothing", cat({0xFC}, sound_tail),
         "  soundvol =   255;\n  attenuation =    64;\n" + sound_tail_trace, 10},
        {"mask 0xFF: both optional bytes, the rest ignored", cat({0xFF, 0x0A, 0x0B}, sound_tail),
         "  soundvol =    10;\n  attenuation =    11;\n" + sound_tail_trace, 12},
        {"empty payload: mask -1 reads both optional bytes, every value end-of-data",
         {},
         "  soundvol =   -01;\n  attenuation =   -01;\n  channel = -1;\n  soundnum = -1;\n"
         "  sound origin = -0.125 -0.125 -0.125;\n",
         0},
        {"mask 0x01 then the end: volume -1, attenuation not read",
         {0x01},
         "  soundvol =   -01;\n  attenuation =    64;\n  channel = -1;\n  soundnum = -1;\n"
         "  sound origin = -0.125 -0.125 -0.125;\n",
         1},
        {"channel short fails on one byte; the sound number byte still takes it",
         {0x00, 0x03},
         "  soundvol =   255;\n  attenuation =    64;\n  channel = -1;\n  soundnum = 3;\n"
         "  sound origin = -0.125 -0.125 -0.125;\n",
         2},
    };
    expect_rows(do_svc_sound, cases);
}

TEST_F(EffectsTest, StopSoundIsOneSignedShort) {
    // FF FF and a failed read print the same -1, so only the consumed count tells them apart: 2
    // against 0. In the second row 0x34 0x12 is 0x1234 = 4660; swapped bytes would give 13330.
    const decoder_row cases[] = {
        {"FF FF is -1", {0xFF, 0xFF, 0x01}, "  stopsound = -1;\n", 2},
        {"little-endian, shown whole", {0x34, 0x12}, "  stopsound = 4660;\n", 2},
        {"one byte left: -1, cursor stays", {0x05}, "  stopsound = -1;\n", 0},
    };
    expect_rows(do_svc_stopsound, cases);
}

const std::string particles = "* * * ** * * * *  PARTICLES * * * * * * ** *\n";

// Each axis is a coord short followed by its velocity char, so reading three coords and then three
// chars would give other numbers. Coords are eighths: 0x0084 is 132 / 8 = 16.50 and 0xFFEE is -18
// / 8 = -2.25. Velocities are signed sixteenths: -128 / 16 = -8.00, 127 / 16 = 7.9375 shown as
// 7.94, and 16 / 16 = 1.00.
TEST_F(EffectsTest, ParticleReadsAxesInterleavedAndScalesVelocity) {
    // Origin 16.5 -2.25 0, velocity chars -128 127 16.
    const demo::bytes origin_velocity = {0x84, 0x00, 0x80, 0xEE, 0xFF, 0x7F, 0x00, 0x00, 0x10};
    // A missing velocity is -1 / 16 = -0.0625, which is no rounding tie at two decimals, so -0.06
    // can be written out where a missing coord needs eod. With the single byte 0x10 the x coord
    // fails without moving the cursor, velocity x becomes 16 / 16 = 1.00, and each read after it
    // finds nothing.
    const decoder_row cases[] = {
        {"11 bytes; unsigned colour and count; velocity in sixteenths",
         cat(origin_velocity, {0xC8, 0xFF, 0x01}),
         particles + "  Particle_coord = 16.50 -2.25  0.00;\n"
                     "  Particle_velocity = -8.00  7.94  1.00;\n"
                     "  Particle_color = 200;\n  Particle_count = 255;\n",
         11},
        {"cut before the count", cat(origin_velocity, {0x49}),
         particles + "  Particle_coord = 16.50 -2.25  0.00;\n"
                     "  Particle_velocity = -8.00  7.94  1.00;\n"
                     "  Particle_color = 73;\n  Particle_count = -1;\n",
         10},
        {"cut before velocity z: -1 sixteenth",
         {0x84, 0x00, 0x80, 0xEE, 0xFF, 0x7F, 0x00, 0x00},
         particles + "  Particle_coord = 16.50 -2.25  0.00;\n"
                     "  Particle_velocity = -8.00  7.94 -0.06;\n"
                     "  Particle_color = -1;\n  Particle_count = -1;\n",
         8},
        {"empty payload still prints the header first",
         {},
         particles + "  Particle_coord = " + eod3 +
             ";\n  Particle_velocity = -0.06 -0.06 -0.06;\n"
             "  Particle_color = -1;\n  Particle_count = -1;\n",
         0},
        {"one byte: the x coord fails, velocity x takes the byte",
         {0x10},
         particles + "  Particle_coord = " + eod3 +
             ";\n  Particle_velocity =  1.00 -0.06 -0.06;\n"
             "  Particle_color = -1;\n  Particle_count = -1;\n",
         1},
    };
    expect_rows(do_svc_particle, cases);
}

// Model 12, frame 3, colormap 254, skin 1; origin 32.25 -0.75 1000 and angle chars
// 0x80 0x40 0x01, interleaved per axis.
const demo::bytes static_fields = {12,   3,    254,  1,    0x02, 0x01, 0x80,
                                   0xFA, 0xFF, 0x40, 0x40, 0x1F, 0x01};
// Angles are signed chars in steps of 360 / 256 = 1.40625 degrees: 0x80 is -128 steps, 0x40 is 64
// steps and 0x01 rounds to 1.41. Numbers are padded to five characters, which puts two blanks
// before 1.41, while 1000.00 simply runs wider.
const std::string static_place =
    "  Coord = 32.25 -0.75 1000.00;\n  Angles = -180.00 90.00  1.41;\n";
// The last angle cannot be read and counts as -1 step, -1.41. The minus sign fills the fifth
// column, so one blank precedes it instead of two.
const std::string static_place_cut =
    "  Coord = 32.25 -0.75 1000.00;\n  Angles = -180.00 90.00 -1.41;\n";

// Four single bytes come first, then a coord short and an angle char for each axis: 4 + 3 * 3 = 13
// bytes. In the five-byte row the fifth byte is too short for the x coord and goes to angle x
// instead: 5 * 1.40625 = 7.03.
TEST_F(EffectsTest, SpawnStaticFields) {
    const decoder_row cases[] = {
        {"13 bytes; defaultframe label; angle 0x80 is -180.00, 0x40 is 90.00",
         cat(static_fields, {0x01}),
         "  modelindex = 12;\n  defaultframe = 3;\n  colormap = 254;\n  skin = 1;\n" + static_place,
         13},
        {"cut before angle z", demo::bytes(static_fields.begin(), static_fields.end() - 1),
         "  modelindex = 12;\n  defaultframe = 3;\n  colormap = 254;\n  skin = 1;\n" +
             static_place_cut,
         12},
        {"five bytes: the x coord fails, angle x takes the fifth byte",
         {1, 2, 3, 4, 5},
         "  modelindex = 1;\n  defaultframe = 2;\n  colormap = 3;\n  skin = 4;\n  Coord = " + eod3 +
             ";\n  Angles =  7.03 -1.41 -1.41;\n",
         5},
        {"empty payload",
         {},
         "  modelindex = -1;\n  defaultframe = -1;\n  colormap = -1;\n  skin = -1;\n"
         "  Coord = " +
             eod3 + ";\n  Angles = -1.41 -1.41 -1.41;\n",
         0},
    };
    expect_rows(do_svc_spawnstatic, cases);
}

// The layout is the static entity's with a signed short in front, 2 + 13 = 15 bytes, and 0x2C 0x01
// gives 0x012C = 300. Only the frame label differs, so code shared by the two decoders must keep
// both labels.
TEST_F(EffectsTest, SpawnBaselineIsEntityThenStaticFields) {
    // The FF FF row shows the same entity -1 as the one-byte row, but consumes its two bytes and
    // keeps the following fields aligned; in the one-byte row the 7 is left for the model index.
    const decoder_row cases[] = {
        {"15 bytes; entity a short; frame label differs from the static entity's",
         cat(cat({0x2C, 0x01}, static_fields), {0x01}),
         "  entity = 300;\n  modelindex = 12;\n  frame = 3;\n  colormap = 254;\n  skin = 1;\n" +
             static_place,
         15},
        {"entity FF FF is signed", cat({0xFF, 0xFF}, static_fields),
         "  entity = -1;\n  modelindex = 12;\n  frame = 3;\n  colormap = 254;\n  skin = 1;\n" +
             static_place,
         15},
        {"cut before angle z",
         cat({0x2C, 0x01}, demo::bytes(static_fields.begin(), static_fields.end() - 1)),
         "  entity = 300;\n  modelindex = 12;\n  frame = 3;\n  colormap = 254;\n  skin = 1;\n" +
             static_place_cut,
         14},
        {"one byte: the entity fails, the model byte takes it",
         {7},
         "  entity = -1;\n  modelindex = 7;\n  frame = -1;\n  colormap = -1;\n  skin = -1;\n"
         "  Coord = " +
             eod3 + ";\n  Angles = -1.41 -1.41 -1.41;\n",
         1},
    };
    expect_rows(do_svc_spawnbaseline, cases);
}

// Coords 100.875, -100.875, -0.5: truncation toward zero gives 100, -100, 0.
const demo::bytes te_point = {0x27, 0x03, 0xD9, 0xFC, 0xFC, 0xFF};
// A short and six coords, read and not shown.
const demo::bytes te_beam = {0x05, 0x00, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0};

// Puts the type byte in front of the fields. With the expected counts, a point type takes 1 + 6 =
// 7 bytes, a beam 1 + 14 = 15 and type 12, with two colour bytes, 1 + 6 + 2 = 9; a decoder reading
// too far would take the added byte and exceed its count.
demo::bytes te(std::uint8_t type, const demo::bytes& fields) {
    return cat(cat({type}, fields), {0x01}); // a trailing byte that must stay unread
}

// The type picks both the text and the number of fields read. Even the types that print no values
// must consume their whole beam, or the next command would be read from the middle of it. A bad
// type consumes only its own byte.
TEST_F(EffectsTest, TemporaryEntityTypes) {
    // Coords are cut to integers toward zero, so -0.5 shows as 0 where rounding down would give
    // -1. The range ends are 0x7FFF, 32767 / 8 = 4095.875 shown as 4095, and 0x8000, exactly
    // -4096. In the row cut after x, 0x0010 gives 2, then y and z both fail on the one byte left,
    // so the count stays at 3.
    const decoder_row cases[] = {
        {"type 0", te(0, te_point), "TE_SPIKE (spike hitting wall) at 100, -100, 0.\n", 7},
        {"type 1", te(1, te_point), "TE_SUPERSPIKE (sspike hitting wall) at 100, -100, 0.\n", 7},
        {"type 2", te(2, te_point), "TE_GUNSHOT (bullet hitting wall) at 100, -100, 0.\n", 7},
        {"type 3", te(3, te_point), "TE_EXPLOSION (rocket explosion) at 100, -100, 0.\n", 7},
        {"type 4", te(4, te_point), "TE_TAREXPLOSION (tarbaby explosion) at 100, -100, 0.\n", 7},
        {"type 5: 15 bytes, no values", te(5, te_beam), "TE_LIGHTNING1 event.\n", 15},
        {"type 6", te(6, te_beam), "TE_LIGHTNING2 event.\n", 15},
        {"type 7", te(7, te_point), "TE_WIZSPIKE (spike hitting wall) at 100, -100, 0.\n", 7},
        {"type 8", te(8, te_point), "TE_KNIGHTSPIKE (spike hitting wall) at 100, -100, 0.\n", 7},
        {"type 9", te(9, te_beam), "TE_LIGHTNING3 event.\n", 15},
        {"type 10: two blanks before at", te(10, te_point), "TE_LAVASPLASH  at 100, -100, 0.\n", 7},
        {"type 11: extremes of the coord range", te(11, {0xFF, 0x7F, 0x00, 0x80, 0x08, 0x00}),
         "TE_TELEPORT  at 4095, -4096, 1.\n", 7},
        {"type 12: three coords, then first colour and colour count as read",
         te(12, cat(te_point, {230, 5})),
         "TE_EXPLOSION2 (coloured explosion) at 100, -100, 0, colours 230 + 5.\n", 9},
        {"type 12 cut before the colour count",
         {12, 0x08, 0x00, 0x10, 0x00, 0x18, 0x00, 7},
         "TE_EXPLOSION2 (coloured explosion) at 1, 2, 3, colours 7 + -1.\n",
         8},
        {"type 12 and the end: every value end-of-data",
         {12},
         "TE_EXPLOSION2 (coloured explosion) at 0, 0, 0, colours -1 + -1.\n",
         1},
        {"type 13: a beam reads 15 bytes like the lightning types", te(13, te_beam),
         "TE_BEAM event.\n", 15},
        {"type 13 cut after its type", {13, 0x01}, "TE_BEAM event.\n", 1},
        {"type 14: bad, no line end, only the type byte", {14, 1, 2}, "CL_ParseTEnt: bad type", 1},
        {"type 0x80 is unsigned 128: bad", {0x80, 1}, "CL_ParseTEnt: bad type", 1},
        {"type 255: bad", {0xFF, 1}, "CL_ParseTEnt: bad type", 1},
        {"empty payload: type -1 is bad", {}, "CL_ParseTEnt: bad type", 0},
        {"type 3 and the end: -0.125 truncates to 0",
         {3},
         "TE_EXPLOSION (rocket explosion) at 0, 0, 0.\n",
         1},
        {"type 0 cut after x",
         {0, 0x10, 0x00, 0x09},
         "TE_SPIKE (spike hitting wall) at 2, 0, 0.\n",
         3},
        {"lightning cut after its type", {9, 0x01}, "TE_LIGHTNING3 event.\n", 1},
    };
    expect_rows(CL_ParseTent, cases);
}

// In the block, 23 is the command, 14 the bad type and 1 the nop. The decoder prints its text
// without a line end, so the closing brace lands on the same line; adding a line end there would
// change this trace.
TEST_F(EffectsTest, BadTemporaryEntityLeavesTheLineOpen) {
    // The dispatcher's closing line continues the console line of the bad type, and
    // the byte after the type is taken as the next command byte (a nop).
    EXPECT_EQ(trace_block({23, 14, 1}),
              "------------------------\nxyz: 0.000000000 0.000000000 0.000000000\n"
              "svc_temp_entity:  0;\n}\nCL_ParseTEnt: bad type}\nsvc_nop:  2;\n}\n}\n"
              "END OF MESSAGE:  2;\n");
}

// Origin 8, -8, 0.5.
const demo::bytes static_sound_origin = {0x40, 0x00, 0xC0, 0xFF, 0x04, 0x00};
// The shorts are 64, -64 and 4 eighths. Padding to five characters gives 8.00 and 0.50 a second
// blank in front.
const std::string static_sound_coord = "  Coord =  8.00 -8.00  0.50;\n";

// Volume is divided by 255 and attenuation by 64, then cut to an integer, so volume is 1 only for
// 255 and attenuation runs from 0 to 3: 127 / 64 gives 1, 128 / 64 gives 2, 255 / 64 gives 3.
TEST_F(EffectsTest, SpawnStaticSoundScalesAndTruncates) {
    // A missing volume or attenuation is -1, and -1 / 255 or -1 / 64 also cuts to 0. The text then
    // matches that of a small value, and only the counts 7 and 8 instead of 9 show the missing
    // bytes.
    const decoder_row cases[] = {
        {"9 bytes; volume 254 and attenuation 63 truncate to 0",
         cat(static_sound_origin, {9, 254, 63, 0x01}),
         static_sound_coord + "  soundnum = 9;\n  soundvol = 0;\n  soundatt = 0;\n", 9},
        {"volume 255 is 1, attenuation 64 is 1; unsigned sound number",
         cat(static_sound_origin, {200, 255, 64}),
         static_sound_coord + "  soundnum = 200;\n  soundvol = 1;\n  soundatt = 1;\n", 9},
        {"attenuation 255 is 3", cat(static_sound_origin, {1, 0, 255}),
         static_sound_coord + "  soundnum = 1;\n  soundvol = 0;\n  soundatt = 3;\n", 9},
        {"attenuation 127 is 1", cat(static_sound_origin, {1, 0, 127}),
         static_sound_coord + "  soundnum = 1;\n  soundvol = 0;\n  soundatt = 1;\n", 9},
        {"attenuation 128 is 2", cat(static_sound_origin, {1, 0, 128}),
         static_sound_coord + "  soundnum = 1;\n  soundvol = 0;\n  soundatt = 2;\n", 9},
        {"volume and attenuation past the end print 0", cat(static_sound_origin, {9}),
         static_sound_coord + "  soundnum = 9;\n  soundvol = 0;\n  soundatt = 0;\n", 7},
        {"attenuation alone past the end", cat(static_sound_origin, {9, 255}),
         static_sound_coord + "  soundnum = 9;\n  soundvol = 1;\n  soundatt = 0;\n", 8},
        {"y coord fails on one byte; the sound number takes it",
         {0x10, 0x00, 0x03},
         "  Coord =  2.00 " + eod + " " + eod +
             ";\n  soundnum = 3;\n  soundvol = 0;\n  soundatt = 0;\n",
         3},
        {"empty payload",
         {},
         "  Coord = " + eod3 + ";\n  soundnum = -1;\n  soundvol = 0;\n  soundatt = 0;\n",
         0},
    };
    expect_rows(do_svc_spawnstaticsound, cases);
}

} // namespace
