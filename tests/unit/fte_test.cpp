// Tests of the messages behind an extension prefix: the masks of a server info, the
// replacement-delta entity stream and the other codes under the switches the masks
// hold, the time bound to the entity stream, and the quiet walk agreeing on each.
#include "message/decoders.h"

#include "capture.h"
#include "edit/edit.h"
#include "message/codes.h"
#include "message/protocol.h"
#include "message/reader.h"
#include "message/trace.h"
#include "store/bytes.h"
#include "store/store.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using FteTest = StoreTest;

// A protocol state a block can begin with.
struct state {
    // Base protocol number; the states here use 15, 666 and 999. It fixes the base coord and angle
    // encodings and, with the two masks, decides which codes have a decoder.
    std::int32_t protocol;
    // Encoding flags that come with 999. Comparing 0x12 with 0x14 shows the parts: 0x10 gives
    // float coords, 0x02 short angles and 0x04 float angles. States on 15 and 666 keep it 0.
    std::uint32_t flags;
    // First extension mask. The one bit used here, 0x40000000, is what makes code 83 legible; a
    // nonzero mask also counts as a prefix for codes such as 35, 50 and 85.
    std::uint32_t pext1;
    // Second extension mask, a sum of switches: 0x02 is VOICECHAT, 0x08 is RD and 0x20 is PI. So
    // 0x28 is RD with PI, and 0x0A is RD with VOICECHAT.
    std::uint32_t pext2;
};

// QuakeSpasm-Spiked's default: float coords, short angles; RD, PI and NS on.
constexpr state qss{999, 0x12, 0x40000000, 0x6B};
// vkQuake's default: RD and PI, no NS.
constexpr state vkquake{999, 0x12, 0, 0x28};
// RD alone, PI and NS off.
constexpr state deltas_only{999, 0x12, 0, 0x08};
// A prefix on 15: protocol 15's coords (eighths) and angles (bytes), RD on.
constexpr state prefix_15{15, 0, 0, 0x08};
// 999 with float angles and coords, RD and PI.
constexpr state float_angles{999, 0x14, 0, 0x28};

// Writes the global protocol state that a decoder reads when it is called directly. Decoding a
// whole block takes its state from levels_seen instead, so a test that runs both ways has to set
// up both.
void put_state(const state& s) {
    set_protocol(s.protocol, s.flags, s.pext1, s.pext2);
}

// One row: the bytes after the command byte under a state, the exact trace and the
// cursor after the message.
struct fte_row {
    const char* what; // the fault the row catches
    state in;
    // Starts after the command byte, because the decoder is called as if the dispatcher had
    // already read that byte.
    demo::bytes payload;
    // Compared as a whole, so spacing and the number of decimals count as well as the values.
    std::string trace;
    // Counted from the payload's first byte, so it is one less than the same position within a
    // block. It is smaller than the payload's size where bytes must stay unread.
    std::int32_t cursor;
};

// The block of `code` and `payload`, begun under `s`: the quiet walk and the full
// decoders run quietly must find the same messages, cursor, flag and time.
void expect_same_walk(const state& s, int code, const demo::bytes& payload,
                      const std::string& what) {
    // The walks need a whole block, so the command byte that the row leaves out is put back in
    // front of the payload.
    demo::bytes block = {static_cast<std::uint8_t>(code)};
    block.insert(block.end(), payload.begin(), payload.end());
    load_block(block);
    // The record's block number, -1, lies before block 0, so this state is the one in force when
    // the block begins. The two empty strings are fields that the comparison does not use.
    levels_seen.assign(1, level_record{-1, s.protocol, s.flags, "", "", s.pext1, s.pext2});
    std::vector<std::int32_t> full_starts;
    // Mutes the trace for both passes, since here their findings are compared and not their text.
    // It goes back to 0 before the checks, so the next row's traced run starts with output on.
    no_show = 1;
    hacknet_message(&full_starts);
    // The second pass writes the same globals, so cursor, bad-read flag and time are copied now;
    // comparing afterwards without copies would compare the second pass with itself.
    const std::int32_t full_cursor = msg_readcount;
    const std::int32_t full_badread = msg_badread;
    const std::int32_t full_time = net_message[0].time_at;
    // Wipes the time position found by the first pass. If it stayed, a quiet walk that never
    // recorded a time would still pass the comparison below.
    net_message[0].time_at = -1;
    std::vector<std::int32_t> walk_starts;
    quiet_message(&walk_starts);
    no_show = 0;
    // Both vectors receive the message starts. An equal count with one shifted start also fails
    // here, which the final cursor alone could miss.
    EXPECT_EQ(walk_starts, full_starts) << "walk: " << what;
    EXPECT_EQ(msg_readcount, full_cursor) << "walk: " << what;
    EXPECT_EQ(msg_badread, full_badread) << "walk: " << what;
    EXPECT_EQ(net_message[0].time_at, full_time) << "walk: " << what;
    // Drops the made-up level so that it cannot decide the protocol of a later row or test.
    levels_seen.clear();
}

// Checks every row with its decoder, traced and quiet, and as a block through the
// quiet walk.
template <std::size_t N>
void expect_fte_rows(int code, void (*decoder)(), const fte_row (&rows)[N]) {
    // N is deduced from the array, so a row added to a table is run without a count to update. The
    // row's `what` goes along into the checks to tell which row failed.
    for (const fte_row& row : rows) {
        // Set again for each row, because neighbouring rows may use different states and the
        // decoder called next reads the globals.
        put_state(row.in);
        expect_decoded(decoder, row.payload, row.trace, row.cursor, row.what);
        // The row's cursor is not passed on: the block is one byte longer than the payload, and
        // this check compares the two walks with each other. A decoder changed without its quiet
        // counterpart fails here even when its trace is right.
        expect_same_walk(row.in, code, row.payload, row.what);
    }
}

// Takes `head` by value and returns the extended copy, so the caller's bytes stay as they were and
// calls can be nested.
demo::bytes cat(demo::bytes head, const demo::bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// With zero_angles this opens the trace of a block, so tests of whole blocks put both in front of
// what they expect. Rows run through a decoder directly have neither line.
const std::string sep = "------------------------\n";
const std::string zero_angles = "xyz: 0.000000000 0.000000000 0.000000000\n";
// Expected where a code has no meaning under the block's state. It contains a colon itself, which
// name_under has to allow for.
const std::string illegible = "CL_ParseServerMessage: Illegible server message\n";
// Follows the line that gives the cause when a length cannot be known. In the rows that expect it
// the cursor equals the payload's size, as the remaining bytes are given up and not searched for
// another message.
const std::string rest = "  the rest of the block cannot be decoded;\n";

// In the first row 0xaa 0x01 is acknowledgement 426, four bytes are the time, and 0x37 0x00 is
// entity 55. Bits 0x1e select origin and angles; the short 0xbf76 is -16522, and -16522 * 360 /
// 65536 = -90.7581. In the second row the word 0x8000, a removal of number 0, resets all entities.
// The bit byte 0xe7 has 0x80 set, so 0x41 follows and gives 0x41e7; velocity byte 0xde is 222 / 8
// = 27.75.
TEST_F(FteTest, TheWorkedExamplesOfTheEntityStream) {
    const fte_row rows[] = {
        {"one entity with origin and angles, then the end word",
         qss,
         {0xaa, 0x01, 0x5b, 0x64, 0xf7, 0x40, 0x37, 0x00, 0x1e, 0x00, 0x00, 0x40, 0xc2, 0xee, 0x43,
          0xa1, 0x43, 0x25, 0x94, 0xf7, 0xc2, 0x76, 0xbf, 0x60, 0x3e, 0xeb, 0x7e, 0x00, 0x00},
         "  input_ack = 426;\n  Time =  7.73100042;\n"
         "  entity = 55; bits = 0x0000001e; origin_x = -48.0000; origin_y = 322.5307;"
         " origin_z = -123.7893; angles_x = -90.7581; angles_z = 87.7148; angles_y = 178.4784;\n",
         29},
        {"an extension byte, a reset of all, the prediction fields",
         vkquake,
         {0x34, 0x05, 0x24, 0x9a, 0xa1, 0x41, 0x00, 0x80, 0x01, 0x00, 0xe7, 0x41, 0x71, 0x3b,
          0x9d, 0x3f, 0xc3, 0x00, 0x00, 0x90, 0x43, 0x00, 0xf8, 0x5f, 0xc3, 0x02, 0x10, 0xde,
          0x00, 0x00, 0x00, 0x80, 0x06, 0x00, 0x84, 0x01, 0x00, 0xf8, 0x77, 0xc3, 0x00, 0x00},
         "  input_ack = 1332;\n  Time =  20.20026398;\n  reset all entities;\n"
         "  entity = 1; bits = 0x000041e7; frame = 113; origin_x = -191.6142;"
         " origin_y = 288.0000; origin_z = -223.9688; effects = 2; predinfo = 0x10;"
         " velocity_x = 27.7500; velocity_y = 0.0000; flags = 128;\n"
         "  entity = 6; bits = 0x00000184; origin_z = -247.9688;\n",
         42},
    };
    expect_fte_rows(svcfte_updateentities, do_svcfte_updateentities, rows);
}

// In an entity word 0x8000 marks a removal and 0x4000 a third byte, which is placed above the
// fourteen low bits. So 0x4001 with 0x02 is 1 + (2 << 14) = 32769, and 0xc000 with 0x01 removes
// 16384. The end is tested on the finished number, so 0x4000 with a zero byte ends the stream and
// leaves the 0x07 unread. In the row cut in the time, the failed float consumes nothing, and its
// two bytes are then read as the end word.
TEST_F(FteTest, EntityWordsAndTheEndsOfTheStream) {
    const fte_row rows[] = {
        {"a three-byte number, then a removal in the three-byte form",
         qss,
         {0, 0, 0, 0, 0x80, 0x3f, 0x01, 0x40, 0x02, 0x01, 0x09, 0x00, 0xc0, 0x01, 0, 0},
         "  input_ack = 0;\n  Time =  1.00000000;\n  entity = 32769; bits = 0x00000001; frame = "
         "9;\n"
         "  entity = 16384; removed;\n",
         16},
        {"no end word: the message ends with the payload",
         qss,
         {0, 0, 0, 0, 0x80, 0x3f, 0x05, 0x00, 0x04, 0, 0, 0x80, 0x3f},
         "  input_ack = 0;\n  Time =  1.00000000;\n"
         "  entity = 5; bits = 0x00000004; origin_z = 1.0000;\n",
         13},
        {"cut in the time: the float's end-of-data value, the word read after it",
         qss,
         {0, 0, 0, 0},
         "  input_ack = 0;\n  Time =  -1.00000000;\n",
         4},
        {"a word 0x4000 and a zero byte: number 0, the end",
         qss,
         {0, 0, 0, 0, 0x80, 0x3f, 0x00, 0x40, 0x00, 0x07},
         "  input_ack = 0;\n  Time =  1.00000000;\n",
         9},
        {"PREDINFO off: no acknowledgement",
         deltas_only,
         {0, 0, 0x80, 0x3f, 0, 0},
         "  Time =  1.00000000;\n",
         6},
    };
    expect_fte_rows(svcfte_updateentities, do_svcfte_updateentities, rows);
    // A baseline carries a single number in another form: with the top bit set, the third byte
    // goes below the other fifteen bits. 0x8001 with 0x02 is therefore (1 << 8) + 2 = 258, where
    // the stream's form would give a different number.
    const fte_row baselines[] = {
        {"a plain number",
         qss,
         {0x05, 0x00, 0x80, 0x04, 0x02},
         "  entity = 5; bits = 0x00000480; modelindex = 2;\n",
         5},
        {"a number with its top bit: a byte below the fifteen others",
         qss,
         {0x01, 0x80, 0x02, 0x01, 0x09},
         "  entity = 258; bits = 0x00000001; frame = 9;\n",
         5},
    };
    expect_fte_rows(svcfte_spawnbaseline2, do_svcfte_spawnbaseline2, baselines);
}

// The static entity message has no number or time before its delta, so these payloads begin at the
// bit bytes. The top bit of each of the first three bytes announces the next one: 0x80 0x80 0x80
// 0x20 is 0x20808080. Fields then follow in a fixed order that is not the order of their bits.
// Angles come as x, z, y, because x and z share bit 0x08 and y has 0x10. On 15 an angle byte 0x40
// is 64 * 360 / 256 = 90, and coord 0xfffc is -4 / 8 = -0.5.
TEST_F(FteTest, EveryFieldOfTheEntityDelta) {
    const fte_row rows[] = {
        {"frame as a byte", qss, {0x01, 5}, "  bits = 0x00000001; frame = 5;\n", 2},
        {"16BIT: frame, model and skin as uint16",
         qss,
         {0x81, 0x0e, 0x2c, 0x01, 0x10, 0x27, 0x03, 0x00},
         "  bits = 0x00000e81; frame = 300; modelindex = 10000; skin = 3;\n",
         8},
        {"origin and angles by the flags: float coords, short angles",
         qss,
         {0x1e, 0, 0, 0x80, 0x3f, 0, 0, 0, 0x40, 0, 0, 0, 0xbf, 0, 0x40, 0, 0xc0, 0, 0x20},
         "  bits = 0x0000001e; origin_x = 1.0000; origin_y = 2.0000; origin_z = -0.5000;"
         " angles_x = 90.0000; angles_z = -90.0000; angles_y = 45.0000;\n",
         19},
        {"on a base of 15: eighths and angle bytes",
         prefix_15,
         {0x1e, 8, 0, 16, 0, 0xfc, 0xff, 0x40, 0xc0, 0x20},
         "  bits = 0x0000001e; origin_x = 1.0000; origin_y = 2.0000; origin_z = -0.5000;"
         " angles_x = 90.0000; angles_z = -90.0000; angles_y = 45.0000;\n",
         10},
        {"effects alone: a byte", qss, {0x20, 7}, "  bits = 0x00000020; effects = 7;\n", 2},
        {"EFFECTS2 alone: a uint16",
         qss,
         {0x80, 0x80, 0x80, 0x20, 0x34, 0x12},
         "  bits = 0x20808080; effects = 4660;\n",
         6},
        {"both effects bits: an int32",
         qss,
         {0xa0, 0x80, 0x80, 0x20, 0x01, 0, 0, 0x80},
         "  bits = 0x208080a0; effects = -2147483647;\n",
         8},
        {"model, skin, colormap and flags as bytes",
         qss,
         {0x80, 0x5c, 3, 1, 2, 0x80},
         "  bits = 0x00005c80; modelindex = 3; skin = 1; colormap = 2; flags = 128;\n",
         6},
        {"NEWSIZEENCODING: solid code 16 and a uint16",
         qss,
         {0x80, 0x20, 16, 0x34, 0x12},
         "  bits = 0x00002080; solid = 16; solidsize = 4660;\n",
         5},
        {"NEWSIZEENCODING: solid code 32 and an int32",
         qss,
         {0x80, 0x20, 32, 1, 0, 0, 0},
         "  bits = 0x00002080; solid = 32; solidsize = 1;\n",
         7},
        {"NEWSIZEENCODING: codes 0 to 3 carry nothing",
         qss,
         {0x80, 0x20, 3, 0},
         "  bits = 0x00002080; solid = 3;\n",
         3},
        {"NEWSIZEENCODING: any other code ends the block",
         qss,
         {0x80, 0x20, 5, 9, 9},
         "  bits = 0x00002080; solid = 5; bad solid code;\n" + rest,
         5},
        {"NEWSIZEENCODING off: a uint16",
         vkquake,
         {0x80, 0x20, 0x34, 0x12},
         "  bits = 0x00002080; solid = 4660;\n",
         4},
        {"PREDINFO bit with PI off: short angles even on 15, the weapon frame and its byte",
         prefix_15,
         {0x58, 0x00, 0x40, 0x00, 0xc0, 0x00, 0x20, 0x80, 0x85, 0x03},
         "  bits = 0x00000058; angles_x = 90.0000; angles_z = -90.0000; angles_y = 45.0000;"
         " predinfo = 0x80; weaponframe = 133; weaponframe_more = 3;\n",
         10},
        {"PREDINFO with PI: every prediction field and the view angles",
         qss,
         {0x58, 0x00, 0x40, 0x00, 0xc0, 0x00, 0x20, 0xff, 0x0a, 0x00, 0xf6, 0xff, 0x01, 0x00,
          0x83, 0x10, 0x00, 0xf0, 0xff, 0x04, 0x00, 0x0d, 0x00, 0x10, 0x00, 0xf0, 0x00, 0x08},
         "  bits = 0x00000058; angles_x = 90.0000; angles_z = -90.0000; angles_y = 45.0000;"
         " predinfo = 0xff; forward = 10; side = -10; up = 1; movetype = 131;"
         " velocity_x = 2.0000; velocity_y = -2.0000; velocity_z = 0.5000; msec = 13;"
         " viewangle_x = 22.5000; viewangle_z = -22.5000; viewangle_y = 11.2500;\n",
         28},
        {"alpha, scale, draw flags with their byte, a tag with a three-byte number",
         qss,
         {0x80, 0x80, 0x1b, 0xfe, 0x20, 0x07, 0x09, 0x01, 0x80, 0x02, 0x04},
         "  bits = 0x001b8080; alpha = 254; scale = 2.0000; drawflags = 7; abslight = 9;"
         " tag_entity = 258; tag_index = 4;\n",
         11},
        {"draw flags below 7 carry no byte",
         qss,
         {0x80, 0x80, 0x08, 0x06},
         "  bits = 0x00088080; drawflags = 6;\n",
         4},
        {"light, a trail with its second effect, colour",
         qss,
         {0x80, 0x80, 0xe0, 0x01, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0xff,
          0xff, 0x05, 0x06, 0x05, 0x80, 0x07, 0x00, 0x20, 0x20, 0x40},
         "  bits = 0x01e08080; light = 1 2 3 -1; light_style = 5 6; traileffect = 32773;"
         " emiteffect = 7; colormod = 32 32 64;\n",
         21},
        {"glow, fatness, a second model under 16BIT, gravity, think interval",
         qss,
         {0x80, 0x82, 0x80, 0x5e, 1, 2, 3, 4, 5, 9, 0x00, 0x01, 7, 8, 0xfe, 0xff},
         "  bits = 0x5e808280; glow = 1 2 3 4 5; fatness = 9; modelindex2 = 256;"
         " gravitydir = 7 8; thinkinterval = -2;\n",
         16},
        {"bones and the bone frame",
         qss,
         {0x80, 0x80, 0x04, 0xc0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 0},
         "  bits = 0x00048080; bones = 1; bone_frame = 3; bone_time = 5;\n",
         22},
        {"bone flags in the low six bits end the block",
         qss,
         {0x80, 0x80, 0x04, 0x01, 7},
         "  bits = 0x00048080; bad bone data;\n" + rest,
         5},
        {"the highest bit ends the block",
         qss,
         {0x80, 0x80, 0x80, 0x80, 1},
         "  bits = 0x80808080; bad bit 0x80000000;\n" + rest,
         5},
        {"cut in the bit bytes: every further byte's bits raised",
         qss,
         {0x80},
         "  bits = 0xffffff80;\n",
         1},
        {"cut in a field: its end-of-data value",
         qss,
         {0x01},
         "  bits = 0x00000001; frame = -1;\n",
         1},
    };
    // Some fields decide themselves whether more follows. Weapon frame 0x85 and trail effect
    // 0x8005 have their top bit set, so one more value is read after each; draw flags 7 bring a
    // light byte and 6 do not. A bone takes 14 bytes: 4 bit bytes, flags, count, 14, a frame byte
    // and a two-byte time make 22. In the row cut in the bit bytes the missing byte reads as -1,
    // which shifted by eight and joined to 0x80 gives 0xffffff80.
    expect_fte_rows(svcfte_spawnstatic2, do_svcfte_spawnstatic2, rows);
}

TEST_F(FteTest, TheOtherNewMessages) {
    // In the cut row the index is there but the value is not, so the byte read gives -1 and the
    // cursor stays at 1.
    const fte_row stats[] = {
        {"51: a byte value", qss, {3, 200}, "  index = 3;\n  value = 200;\n", 2},
        {"51 cut", qss, {3}, "  index = 3;\n  value = -1;\n", 1},
    };
    expect_fte_rows(svcdp_updatestatbyte, do_svcdp_updatestatbyte, stats);
    const fte_row strings[] = {
        {"78: a string value", qss, {4, 'a', 'b', 0}, "  index = 4;\n  value = ab;\n", 4},
    };
    expect_fte_rows(svcfte_updatestatstring, do_svcfte_updatestatstring, strings);
    // 0x3fc00000 is 1.5. In the cut row one byte is left, but a float needs four, so the read
    // takes none of them and the cursor stays at 1.
    const fte_row floats[] = {
        {"79: a float value", qss, {5, 0, 0, 0xc0, 0x3f}, "  index = 5;\n  value = 1.500000;\n", 5},
        {"79 cut", qss, {5, 0}, "  index = 5;\n  value = -1.000000;\n", 1},
    };
    expect_fte_rows(svcfte_updatestatfloat, do_svcfte_updatestatfloat, floats);
    const fte_row showpic[] = {
        {"35: slot, picture, place",
         qss,
         {'s', 0, 'p', 0, 10, 20},
         "  slot = s;\n  picture = p;\n  position = 10 20;\n",
         6},
    };
    expect_fte_rows(svcdp_showpic, do_svcdp_showpic, showpic);
    const fte_row hidepic[] = {{"36: the slot", qss, {'s', 0}, "  slot = s;\n", 2}};
    expect_fte_rows(svcdp_hidepic, do_svcdp_hidepic, hidepic);
    // The offset takes four bytes and the size two, then `size` bytes are stepped over: 4 + 2 + 3
    // = 9, which leaves the last byte for the next message. With size 5 and two bytes present, the
    // cursor must stop at 8 and not at 11.
    const fte_row download[] = {
        {"50: offset, size, the bytes skipped",
         qss,
         {10, 0, 0, 0, 3, 0, 1, 2, 3, 9},
         "  download offset = 10;\n  download size = 3;\n",
         9},
        {"50: a size past the payload's end stops there",
         qss,
         {10, 0, 0, 0, 5, 0, 1, 2},
         "  download offset = 10;\n  download size = 5;\n",
         8},
    };
    expect_fte_rows(svcdp_downloaddata, do_svcdp_downloaddata, download);
    // The top two bits of the word choose the table and the rest is the index: 0x0002 is model 2,
    // 0x4005 particle effect 5 and 0x8007 sound 7. Without the masking the index would print as
    // 16389 or 32775.
    const fte_row precache[] = {
        {"54: a model", qss, {0x02, 0x00, 'm', 0}, "  precache model 2 = m;\n", 4},
        {"54: a particle effect",
         qss,
         {0x05, 0x40, 'f', 'x', 0},
         "  precache particle effect 5 = fx;\n",
         5},
        {"54: a sound", vkquake, {0x07, 0x80, 's', 0}, "  precache sound 7 = s;\n", 4},
    };
    expect_fte_rows(svcdp_precache, do_svcdp_precache, precache);
    // State prefix_15 keeps coords at two bytes, in eighths, so 8 reads as 1.00. Two shorts and
    // six coords make the 16 bytes.
    const fte_row trail[] = {
        {"60: entity, effect, start and end",
         prefix_15,
         {1, 0, 2, 0, 8, 0, 16, 0, 24, 0, 32, 0, 40, 0, 48, 0},
         "  entity = 1;\n  effect = 2;\n  start =  1.00  2.00  3.00;\n  end =  4.00  5.00  6.00;\n",
         16},
    };
    expect_fte_rows(svcdp_trailparticles, do_svcdp_trailparticles, trail);
    // Origin and velocity are both read as coords and the count is a short: 2 + 6 + 6 + 2 = 16
    // bytes.
    const fte_row point[] = {
        {"61: effect, origin, velocity, count",
         prefix_15,
         {3, 0, 8, 0, 16, 0, 24, 0, 8, 0, 8, 0, 8, 0, 5, 0},
         "  effect = 3;\n  origin =  1.00  2.00  3.00;\n  velocity =  1.00  1.00  1.00;\n"
         "  count = 5;\n",
         16},
    };
    expect_fte_rows(svcdp_pointparticles, do_svcdp_pointparticles, point);
    // The short form of 61 stops after the origin. Reading a velocity or count here would take
    // bytes of the next message.
    const fte_row point1[] = {
        {"62: effect and origin",
         prefix_15,
         {3, 0, 8, 0, 16, 0, 24, 0},
         "  effect = 3;\n  origin =  1.00  2.00  3.00;\n",
         8},
    };
    expect_fte_rows(svcdp_pointparticles1, do_svcdp_pointparticles1, point1);
    // One byte holds two values: 0x31 is codec 3 in the high half and generation 1 in the low
    // half. The size that follows is stepped over but held to the payload's end, so size 4 with
    // one byte present ends at 6.
    const fte_row voice[] = {
        {"84: sender, codec and generation, sequence, the bytes skipped",
         qss,
         {2, 0x31, 7, 2, 0, 0xaa, 0xbb},
         "  voice sender = 2;\n  voice codec = 3;\n  voice generation = 1;\n"
         "  voice sequence = 7;\n  voice size = 2;\n",
         7},
        {"84 with its bytes cut",
         qss,
         {2, 0x31, 7, 4, 0, 0xaa},
         "  voice sender = 2;\n  voice codec = 3;\n  voice generation = 1;\n"
         "  voice sequence = 7;\n  voice size = 4;\n",
         6},
    };
    expect_fte_rows(svcfte_voicechat, do_svcfte_voicechat, voice);
    // Unlike an ordinary angle, this one does not fall back to bytes on 15: it is a short unless
    // the float-angle flag is set. 0x4000 is 16384 * 360 / 65536 = 90, and 0x42b40000 is the same
    // 90 as a float. Here the order is x, y, z, not the delta's x, z, y.
    const fte_row angledelta[] = {
        {"85: short angles",
         qss,
         {0x00, 0x40, 0x00, 0xc0, 0x00, 0x20},
         "  setangledelta = 90.00 -90.00 45.00;\n",
         6},
        {"85: short angles on 15 too",
         prefix_15,
         {0x00, 0x40, 0x00, 0xc0, 0x00, 0x20},
         "  setangledelta = 90.00 -90.00 45.00;\n",
         6},
        {"85: floats under the float-angle flag",
         float_angles,
         {0, 0, 0xb4, 0x42, 0, 0, 0xb4, 0xc2, 0, 0, 0x34, 0x42},
         "  setangledelta = 90.00 -90.00 45.00;\n",
         12},
    };
    expect_fte_rows(svcfte_setangledelta, do_svcfte_setangledelta, angledelta);
}

TEST_F(FteTest, BytesWithoutALengthEndTheBlock) {
    // RD makes code 58 legible and the first mask makes 83 legible, so one state serves both
    // tables.
    const state csqc_deltas{999, 0x12, 0x40000000, 0x08};
    // A removal is complete in its word: 0x8005 is entity 5 with the top bit set, and reading goes
    // on. An update of 6 is followed by bytes of unknown length, so the block ends there. The
    // second row stops at the zero word and leaves the 9 unread.
    const fte_row csqc[] = {
        {"58: a removal, then an update whose bytes only the game knows",
         csqc_deltas,
         {0x05, 0x80, 0x06, 0x00, 1, 2, 3},
         "  entity = 5; removed;\n  entity = 6;\n" + rest,
         7},
        {"58: removals up to the end word",
         csqc_deltas,
         {0x05, 0x80, 0, 0, 9},
         "  entity = 5; removed;\n",
         4},
    };
    expect_fte_rows(svcdp_csqcentities, do_svcdp_csqcentities, csqc);
    const fte_row cgame[] = {{"83: nothing can be read", csqc_deltas, {1, 2, 3}, rest, 3}};
    expect_fte_rows(svcfte_cgamepacket, do_svcfte_cgamepacket, cgame);
    // In a block: the name line, the one line, and the end of the block.
    load_block({83, 1, 2, 86, 0});
    // The first mask must be set here, as otherwise 83 would have no name line. The 86 inside the
    // block must not show up as an entity stream, since after 83 no message start can be found.
    levels_seen.assign(1, level_record{-1, 999, 0x12, "", "", 0x40000000, 0x6B});
    EXPECT_EQ(capture_trace([] { hacknet_message(); }), sep + zero_angles +
                                                            "svcfte_cgamepacket:  0;\n}\n" + rest +
                                                            "}\nEND OF MESSAGE:  4;\n");
}

TEST_F(FteTest, TimeAndSoundUnderTheSwitches) {
    // The acknowledgement comes after the time here but before it in the entity stream. With PI
    // off its two bytes are left for the next message, cursor 4. In the cut row a single byte is
    // too few for the short, so it gives -1 and the cursor also stays at 4.
    const fte_row time[] = {
        {"PREDINFO: the acknowledgement after the time",
         qss,
         {0, 0, 0x80, 0x3f, 0x2a, 0},
         "  Time =  1.00000000;\n  input_ack = 42;\n",
         6},
        {"PREDINFO off: the time alone",
         deltas_only,
         {0, 0, 0x80, 0x3f, 0x2a, 0},
         "  Time =  1.00000000;\n",
         4},
        {"PREDINFO, cut in the acknowledgement",
         qss,
         {0, 0, 0x80, 0x3f, 0x2a},
         "  Time =  1.00000000;\n  input_ack = -1;\n",
         4},
    };
    expect_fte_rows(svc_time, do_svc_time, time);
    const std::string origin = "  sound origin = 1.000 2.000 3.000;\n";
    // Bit 0x04 says that more flags follow, placed from bit 8 up: 0xe4 with 0x01 is 0x1e4. In the
    // two-byte number 0x80 0x01 the first byte's low seven bits are the high part, so the value is
    // 1 and the flags are 0x104. The extra fields stand before the channel word but are printed
    // after the origin; the word 0x0fa0, 4000, prints as pitch 1.0000. The last row reuses 0xe4
    // without RD, and there the channel word follows directly.
    const fte_row sound[] = {
        {"replacement deltas: a byte of more flags, then pitch, time and velocity fields",
         prefix_15,
         {0xe4, 0x01, 50,   100,  0, 8, 0, 16, 0, 0xf8, 0xff,
          0xa0, 0x0f, 0x19, 0x00, 7, 8, 0, 16, 0, 24,   0},
         "  soundvol =   255;\n  attenuation =    64;\n  channel = 25;\n  soundnum = 7;\n" +
             origin +
             "  sound flags = 0x000001e4;\n  pitchadj = 50;\n  timeofs = 100;\n"
             "  sound velocity = 1.000 2.000 -1.000;\n  pitch = 1.0000;\n",
         22},
        {"more flags as a two-byte number",
         prefix_15,
         {0x04, 0x80, 0x01, 8, 0, 8, 0, 8, 0, 0x19, 0x00, 7, 8, 0, 16, 0, 24, 0},
         "  soundvol =   255;\n  attenuation =    64;\n  channel = 25;\n  soundnum = 7;\n" +
             origin + "  sound flags = 0x00000104;\n  sound velocity = 1.000 1.000 1.000;\n",
         18},
        {"the large entity under replacement deltas on a base of 15",
         prefix_15,
         {0x08, 0x05, 0x00, 0x02, 7, 8, 0, 16, 0, 24, 0},
         "  soundvol =   255;\n  attenuation =    64;\n  entity = 5;\n  channel = 2;\n"
         "  soundnum = 7;\n" +
             origin,
         11},
        {"without replacement deltas the new bits carry nothing",
         state{999, 0, 0, 0},
         {0xe4, 0x19, 0x00, 7, 8, 0, 16, 0, 24, 0},
         "  soundvol =   255;\n  attenuation =    64;\n  channel = 25;\n  soundnum = 7;\n" + origin,
         10},
    };
    expect_fte_rows(svc_sound, do_svc_sound, sound);
}

TEST_F(FteTest, FurtherTemporaryEntitiesBehindAPrefix) {
    const demo::bytes place = {8, 0, 16, 0, 24, 0}; // 1, 2, 3 in eighths
    // Bytes for nine coords of two bytes each, the most that `with` can take from it; a row that
    // needs more coords has to enlarge this first.
    const demo::bytes zeros(18, 0);
    // Builds head, place, `coords_after` zero coords and tail. Type 55 is 1 + 6 + 12 + 3 = 22
    // bytes. Since the zero coords do not appear in the trace, the cursor is what shows that the
    // right number was read.
    const auto with = [&](demo::bytes head, std::size_t coords_after, demo::bytes tail) {
        head = cat(head, place);
        // Two bytes per coord holds for the states used with this table, both on 15; under float
        // coords the same rows would be too short.
        head = cat(head,
                   demo::bytes(zeros.begin(), zeros.begin() + static_cast<long>(coords_after * 2)));
        return cat(head, tail);
    };
    const fte_row rows[] = {
        {"16: a place and a colour read as coords", prefix_15, with({16}, 3, {}),
         "TENEH_EXPLOSION3 at 1, 2, 3.\n", 13},
        {"17: a model, a three-byte entity, six coords", prefix_15,
         cat({17, 'm', 0, 0x01, 0x80, 0x02}, demo::bytes(12, 0)), "TENEH_LIGHTNING4 event.\n", 18},
        {"21: a count before the place", prefix_15, with({21, 5}, 0, {}),
         "TEFTE_GUNSHOT_COUNT at 1, 2, 3.\n", 8},
        {"52: seven coords and a short", prefix_15, with({52}, 4, {2, 0}),
         "TEDP_BLOODSHOWER at 1, 2, 3.\n", 17},
        {"55: nine coords, a count and a colour", prefix_15, with({55}, 6, {2, 0, 1}),
         "TEDP_PARTICLERAIN at 1, 2, 3.\n", 22},
        {"73: a place and five bytes", prefix_15, with({73}, 0, {1, 2, 3, 4, 5}),
         "TEDP_CUSTOMFLASH at 1, 2, 3.\n", 12},
        {"74: six coords and a byte", prefix_15, with({74}, 3, {1}), "TEDP_FLAMEJET at 1, 2, 3.\n",
         14},
        {"5: the beam's entity with its third byte", prefix_15,
         cat({5, 0x01, 0x80, 0x02}, demo::bytes(12, 0)), "TE_LIGHTNING1 event.\n", 16},
        {"76: a bad type", prefix_15, {76, 1, 2}, "CL_ParseTEnt: bad type", 1},
        {"20 without a prefix: a bad type", state{15, 0, 0, 0}, with({20}, 0, {}),
         "CL_ParseTEnt: bad type", 1},
    };
    // The first payload byte is the temporary entity's own type, not the command. A bad type must
    // leave the cursor at 1, just after it, and type 20 shows that the further types depend on a
    // prefix.
    expect_fte_rows(svc_temp_entity, CL_ParseTent, rows);
}

// A server info's body after its version, flags and game folder.
demo::bytes info_body() {
    // Client count, game type, level name, then the strings that close the model and sound lists.
    // The protocol part varies from case to case and is put in front of this fixed tail.
    return demo::payload().byte(1).byte(0).str("L").str("").str("").data();
}
const std::string info_lines = "  Max_Clients = 1;\n  Game_Type = 0;\n  Loading_Level: 'L';\n"
                               "  Precaching_MODELS;\n  Precaching_SOUNDS;\n";

TEST_F(FteTest, ServerInfoSetsTheMasks) {
    // Either magic is followed by its mask, and such pairs are read until a value is neither
    // magic; that value is the version.
    const std::int32_t ftex = 0x58455446;
    const std::int32_t fte2 = 0x32455446;
    // Added to the length of each case's front part, so the cursors hold if the body changes. The
    // first case has six longs and a one-byte string in front, 25 bytes; the second has eight
    // longs and "id1" with its zero, 36.
    const int body = static_cast<int>(info_body().size());
    const struct {
        const char* what;
        demo::bytes payload;
        std::string trace;
        std::int32_t cursor;
        state after;
    } cases[] = {
        {"both pairs, 999 and its flags, the game folder under PREDINFO",
         cat(demo::payload()
                 .lng(ftex)
                 .lng(0x40000000)
                 .lng(fte2)
                 .lng(0x6B)
                 .lng(999)
                 .lng(0x12)
                 .str("")
                 .data(),
             info_body()),
         "  FTE_Extensions = 0x40000000;\n  FTE_Extensions2 = 0x0000006b;\n"
         "  Server_Version = 999;\n  Protocol_Flags = 0x00000012;\n  Game_Directory: '';\n" +
             info_lines,
         25 + body, qss},
        {"any order, a repeated magic replacing its mask",
         cat(demo::payload()
                 .lng(fte2)
                 .lng(0x08)
                 .lng(ftex)
                 .lng(0x40000000)
                 .lng(fte2)
                 .lng(0x28)
                 .lng(999)
                 .lng(0x12)
                 .str("id1")
                 .data(),
             info_body()),
         "  FTE_Extensions2 = 0x00000008;\n  FTE_Extensions = 0x40000000;\n"
         "  FTE_Extensions2 = 0x00000028;\n  Server_Version = 999;\n"
         "  Protocol_Flags = 0x00000012;\n  Game_Directory: 'id1';\n" +
             info_lines,
         36 + body, state{999, 0x12, 0x40000000, 0x28}},
        {"a prefix on 15 without PREDINFO: no flags, no game folder",
         cat(demo::payload().lng(fte2).lng(0x08).lng(15).data(), info_body()),
         "  FTE_Extensions2 = 0x00000008;\n  Server_Version = 15;\n" + info_lines, 12 + body,
         prefix_15},
        {"a prefix on 666 with PREDINFO: the game folder after the version",
         cat(demo::payload().lng(fte2).lng(0x28).lng(666).str("x").data(), info_body()),
         "  FTE_Extensions2 = 0x00000028;\n  Server_Version = 666;\n  Game_Directory: 'x';\n" +
             info_lines,
         14 + body, state{666, 0, 0, 0x28}},
        {"no prefix: both masks 0", cat(demo::payload().lng(999).lng(0x12).data(), info_body()),
         "  Server_Version = 999;\n  Protocol_Flags = 0x00000012;\n" + info_lines, 8 + body,
         state{999, 0x12, 0, 0}},
    };
    for (const auto& c : cases) {
        put_state(qss); // a state that each server info must replace
        expect_decoded(CL_ServerInfo, c.payload, c.trace, c.cursor, c.what);
        // The trace shows what was read; these four show what was stored. In the case without a
        // prefix both masks must become 0, although put_state has just filled them.
        EXPECT_EQ(protocol, c.after.protocol) << c.what;
        EXPECT_EQ(protocol_flags, c.after.flags) << c.what;
        EXPECT_EQ(protocol_pext1, c.after.pext1) << c.what;
        EXPECT_EQ(protocol_pext2, c.after.pext2) << c.what;
    }
}

// Whether code `code` has a name line in a block begun under `s`, and its name.
std::string name_under(const state& s, int code) {
    // The block is the lone command byte, so the decoder finds no data. That does no harm, because
    // only the name printed before decoding is taken.
    load_block({static_cast<std::uint8_t>(code)});
    levels_seen.assign(1, level_record{-1, s.protocol, s.flags, "", "", s.pext1, s.pext2});
    const std::string trace = capture_trace([] { hacknet_message(); });
    const std::string head = sep + zero_angles;
    // The name runs from the end of the two opening lines to the next colon. The brace test below
    // is needed because an illegible code closes the block at once and then prints a message with
    // its own colon, which would otherwise pass for a name. The first comparison also ensures that
    // the trace is long enough for the second.
    const std::size_t colon = trace.find(':', head.size());
    if (trace.compare(0, head.size(), head) != 0 || trace.compare(head.size(), 2, "}\n") == 0 ||
        colon == std::string::npos)
        return "";
    return trace.substr(head.size(), colon - head.size());
}

TEST_F(FteTest, WhichCodesTheSwitchesMakeLegible) {
    const state plain_15{15, 0, 0, 0};
    const state plain_999{999, 0x12, 0, 0};
    // A prefix without RD. It separates codes that need just some prefix, such as 35, 50 and 85,
    // from those that need RD, such as 51, 54, 58, 66 and 86.
    const state ftex_only{999, 0x12, 0x40000000, 0};
    const state voice{999, 0x12, 0, 0x0A};
    // An empty name means that the code is illegible in that state. Codes 34 and 56 need 999
    // itself, while 37 and 40 also become legible on 15 behind a prefix; 84 follows the VOICECHAT
    // bit, and 87 is illegible in all seven.
    const struct {
        int code;
        std::string names[7]; // under plain 15, plain 999, prefix_15, qss, vkquake, ftex_only,
                              // voice (pext2 0x0A: RD and VOICECHAT)
    } cases[] = {
        {21,
         {"OBSOLETE svc_spawnbinary", "OBSOLETE svc_spawnbinary", "svcfte_spawnstatic2",
          "svcfte_spawnstatic2", "svcfte_spawnstatic2", "OBSOLETE svc_spawnbinary",
          "svcfte_spawnstatic2"}},
        {34,
         {"", "svc_cutscene", "", "svc_cutscene", "svc_cutscene", "svc_cutscene", "svc_cutscene"}},
        {35,
         {"", "", "svcdp_showpic", "svcdp_showpic", "svcdp_showpic", "svcdp_showpic",
          "svcdp_showpic"}},
        {37,
         {"", "svc_skybox", "svc_skybox", "svc_skybox", "svc_skybox", "svc_skybox", "svc_skybox"}},
        {40, {"", "svc_bf", "svc_bf", "svc_bf", "svc_bf", "svc_bf", "svc_bf"}},
        {41, {"", "svc_fog", "svc_fog", "svc_fog", "svc_fog", "svc_fog", "svc_fog"}},
        {42,
         {"", "svc_spawnbaseline2", "svc_spawnbaseline2", "svc_spawnbaseline2",
          "svc_spawnbaseline2", "svc_spawnbaseline2", "svc_spawnbaseline2"}},
        {43,
         {"", "svc_spawnstatic2", "svc_spawnstatic2", "svc_spawnstatic2", "svc_spawnstatic2",
          "svc_spawnstatic2", "svc_spawnstatic2"}},
        {44,
         {"", "svc_spawnstaticsound2", "svc_spawnstaticsound2", "svc_spawnstaticsound2",
          "svc_spawnstaticsound2", "svc_spawnstaticsound2", "svc_spawnstaticsound2"}},
        {50,
         {"", "", "svcdp_downloaddata", "svcdp_downloaddata", "svcdp_downloaddata",
          "svcdp_downloaddata", "svcdp_downloaddata"}},
        {51,
         {"", "", "svcdp_updatestatbyte", "svcdp_updatestatbyte", "svcdp_updatestatbyte", "",
          "svcdp_updatestatbyte"}},
        {52,
         {"", "svc_achievement", "svc_achievement", "svc_achievement", "svc_achievement",
          "svc_achievement", "svc_achievement"}},
        {54, {"", "", "svcdp_precache", "svcdp_precache", "svcdp_precache", "", "svcdp_precache"}},
        {56,
         {"", "svc_localsound", "", "svc_localsound", "svc_localsound", "svc_localsound",
          "svc_localsound"}},
        {58,
         {"", "", "svcdp_csqcentities", "svcdp_csqcentities", "svcdp_csqcentities", "",
          "svcdp_csqcentities"}},
        {66,
         {"", "", "svcfte_spawnbaseline2", "svcfte_spawnbaseline2", "svcfte_spawnbaseline2", "",
          "svcfte_spawnbaseline2"}},
        {83, {"", "", "", "svcfte_cgamepacket", "", "svcfte_cgamepacket", ""}},
        {84, {"", "", "", "svcfte_voicechat", "", "", "svcfte_voicechat"}},
        {85,
         {"", "", "svcfte_setangledelta", "svcfte_setangledelta", "svcfte_setangledelta",
          "svcfte_setangledelta", "svcfte_setangledelta"}},
        {86,
         {"", "", "svcfte_updateentities", "svcfte_updateentities", "svcfte_updateentities", "",
          "svcfte_updateentities"}},
        {87, {"", "", "", "", "", "", ""}},
    };
    // The order must match the columns of `names`, since the two are paired by index alone. A new
    // state needs a new column, and the 7 changed in both arrays and in the loop.
    const state states[7] = {plain_15, plain_999, prefix_15, qss, vkquake, ftex_only, voice};
    for (const auto& c : cases)
        for (int k = 0; k < 7; ++k)
            EXPECT_EQ(name_under(states[k], c.code), c.names[k]) << c.code << " in state " << k;
}

// A server info with a prefix as QuakeSpasm-Spiked records it.
demo::payload qss_info() {
    // Unlike the payloads above, this is a whole message with its command byte 11, since it is
    // loaded from a demo. Loading it is what fills levels_seen.
    demo::payload p;
    p.byte(11).lng(0x58455446).lng(0x40000000).lng(0x32455446).lng(0x6B).lng(999).lng(0x12);
    p.str("").raw(info_body());
    return p;
}

// Code 86 with its acknowledgement, `time` and the end word.
demo::payload entities_at(float time) {
    // The command byte is at 0, the acknowledgement at 1 and 2, and the time from 3 to 6. This
    // layout needs PI on; the offset 3 used by the two tests below comes from it.
    return demo::payload().byte(86).shrt(0).flt(time).shrt(0);
}

TEST_F(FteTest, ServerInfoWithoutAPrefixAfterOneWith) {
    // Blocks 1 and 3 have the same form, so the difference in how they are read can come only from
    // the server info before each: block 0 with a prefix, block 2 without.
    ASSERT_EQ(load_demo_blocks({qss_info(), entities_at(1.0F),
                                demo::payload().byte(11).lng(999).lng(0x12).raw(info_body()),
                                entities_at(2.0F)}),
              load_result::ended);
    ASSERT_EQ(levels_seen.size(), 2U);
    EXPECT_EQ(levels_seen[0].pext1, 0x40000000U);
    EXPECT_EQ(levels_seen[0].pext2, 0x6BU);
    EXPECT_EQ(levels_seen[1].pext1, 0U);
    EXPECT_EQ(levels_seen[1].pext2, 0U);
    // Block 1 is bound to the entity stream's time; block 3 has no code 86 any more.
    EXPECT_EQ(net_message[1].time_at, 3);
    // Under the second level 86 is not an entity stream, so its float must not be recorded as a
    // time that later edits would rewrite.
    EXPECT_LT(net_message[3].time_at, 0);
    // Selects the block to decode. The code is rejected as soon as its state is applied, so just
    // the opening of the trace is compared.
    msg_blockcount = 3;
    const std::string trace = capture_trace([] { hacknet_message(); });
    const std::string head = sep + zero_angles + "}\n" + illegible;
    EXPECT_EQ(trace.substr(0, head.size()), head);
    // Going back to block 1 must bring back the older masks. The state has to be looked up by
    // block number and not left as the last server info set it, or moving backwards through a demo
    // would misread it.
    msg_blockcount = 1;
    begin_block_protocol();
    EXPECT_EQ(protocol_pext2, 0x6BU);
    msg_blockcount = 3;
    begin_block_protocol();
    EXPECT_EQ(protocol_pext2, 0U);
}

TEST_F(FteTest, ContinuousTimeLowersTheEntityStreamsTime) {
    // Times 1, 2, 3, then 4 and 5 cut, then 10 and 11: after the cut the block at 10
    // follows 3 by the step before it, so 10 and 11 become 4 and 5.
    const float times[] = {1.0F, 2.0F, 3.0F, 4.0F, 5.0F, 10.0F, 11.0F};
    std::vector<demo::payload> blocks = {qss_info()};
    for (const float time : times)
        blocks.push_back(entities_at(time));
    ASSERT_EQ(load_demo_blocks(blocks), load_result::ended);
    // Indexed by block, with the server info at 0, so the two true entries are blocks 4 and 5,
    // times 4 and 5. The 8 passed below is the block count.
    const std::vector<bool> deleted = {false, false, false, false, true, true, false, false};
    closetimegaps(deleted, 8);
    // The blocks after the cut move down by 6, 10 to 4 and 11 to 5. The deleted blocks keep their
    // own 4 and 5, so these values appear twice.
    const float expected[] = {1.0F, 2.0F, 3.0F, 4.0F, 5.0F, 4.0F, 5.0F};
    // Index k + 1 skips the server info. The float is read from the block's bytes at offset 3,
    // which shows that the new time was written into the message itself.
    for (std::int32_t k = 0; k < 7; ++k)
        EXPECT_EQ(get_le_float(net_message[k + 1].data + 3), expected[k]) << k;
}

} // namespace
