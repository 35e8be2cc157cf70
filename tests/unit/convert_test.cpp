// Conversion between protocols on fixtures whose bytes are worked out by hand from
// the layouts: plain messages re-encoded, the replacement-delta stream as the fast
// updates, baselines, statics and client data of a plain client, what is dropped and
// what does not fit.
#include "edit/convert.h"

#include "capture.h"
#include "store/store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using demo::bytes;
using demo::payload;

using ConvertTest = StoreTest;

// The payload of display position `p`.
bytes block_bytes(std::int32_t p) {
    const demo_block& block = net_message[find_index(p)];
    return bytes(block.data, block.data + block.cursize);
}

// Loads the payloads as a demo and converts them to `target`.
bool convert(const std::vector<payload>& blocks, const convert_target& target,
             convert_result& result) {
    load_demo_blocks(blocks);
    hold_blocks();
    return convert_blocks(target, static_cast<std::int32_t>(blocks.size()), result);
}

convert_target protocol(std::int32_t number, std::uint32_t flags = 0) {
    return {true, number, flags};
}

// Protocol 15's server info of map "maps/x.bsp" and model "a.mdl", level "x".
payload serverinfo15() {
    return payload().serverinfo(15, 1, 0, "x", {"maps/x.bsp", "a.mdl"}, {});
}

TEST_F(ConvertTest, TheSameProtocolKeepsEveryByte) {
    const std::vector<payload> blocks = {
        serverinfo15(), payload().time(1.5F).clientdata().update(5, {1, 2, 3}, 90).print("hi\n"),
        payload().time(2).sound(8, 1, {4, 5, 6}).setangle({90, 0, 0})};
    for (const convert_target& target : {convert_target{}, protocol(15)}) {
        reset_all();
        convert_result result;
        ASSERT_TRUE(convert(blocks, target, result));
        for (std::int32_t p = 0; p < 3; ++p)
            EXPECT_EQ(block_bytes(p), blocks[static_cast<std::size_t>(p)].data()) << p;
        EXPECT_EQ(result.blocks, 3);
        EXPECT_EQ(result.reencoded, 0);
        EXPECT_EQ(result.copied, 8);
        EXPECT_TRUE(result.dropped.empty());
    }
}

TEST_F(ConvertTest, FifteenToFloatCoordsAndShortAngles) {
    convert_result result;
    ASSERT_TRUE(convert(
        {serverinfo15(), payload().time(1.5F).update(5, {1, 2, 3}, 90).setangle({90, -90, 0})},
        protocol(999, 0x12), result));
    // The server info with its flags after the protocol.
    const bytes info = payload()
                           .byte(11)
                           .lng(999)
                           .lng(0x12)
                           .byte(1)
                           .byte(0)
                           .str("x")
                           .str("maps/x.bsp")
                           .str("a.mdl")
                           .str("")
                           .str("")
                           .data();
    EXPECT_EQ(block_bytes(0), info);
    // The update keeps its bits; x, y, z become floats and the y angle a short, 90
    // degrees being 16384 steps of 360/65536. The angles of the set angle likewise.
    const bytes expected = {0x07, 0x00, 0x00, 0xc0, 0x3f,              // time 1.5
                            0x9e, 0x05,                                // bits 0x1E, entity 5
                            0x00, 0x00, 0x80, 0x3f,                    // x 1.0
                            0x00, 0x00, 0x00, 0x40,                    // y 2.0
                            0x00, 0x40,                                // angle y
                            0x00, 0x00, 0x40, 0x40,                    // z 3.0
                            0x0a, 0x00, 0x40, 0x00, 0xc0, 0x00, 0x00}; // 90, -90, 0
    EXPECT_EQ(block_bytes(1), expected);
    EXPECT_EQ(result.reencoded, 4);
    EXPECT_EQ(result.copied, 0);
}

TEST_F(ConvertTest, AValueTheTargetCannotHoldIsRefusedWithItsBlock) {
    // A coord of 5000 in float coords: protocol 15's eighths reach 4095.875.
    payload info;
    info.byte(11).lng(999).lng(0x10).byte(1).byte(0).str("x").str("maps/x.bsp").str("").str("");
    payload far;
    far.time(1).byte(0x82).byte(7).flt(5000.0F); // bits 0x02: x only
    convert_result result;
    EXPECT_FALSE(convert({info, payload().time(0.5F), far}, protocol(15), result));
    EXPECT_EQ(result.error.rfind("block 2, fast_update: origin_x = 5000: ", 0), 0U) << result.error;
}

TEST_F(ConvertTest, WhatFifteenCannotShowIsDroppedAndCounted) {
    payload info;
    info.byte(11).lng(666).byte(1).byte(0).str("x").str("maps/x.bsp").str("a.mdl").str("").str("");
    // Baseline2 of entity 1 with ALPHA (bits 0x04): model 2, frame 0, colormap 0,
    // skin 0, origin and angles 0, alpha 128. Then fog, and an update with alpha
    // (bits 0x8000 EXTEND1 with 0x01 of the third byte: 0x10000).
    info.byte(42).shrt(1).byte(0x04).byte(2).byte(0).byte(0).byte(0);
    for (int axis = 0; axis < 3; ++axis)
        info.coord(0).angle(0);
    info.byte(128);
    payload frame;
    frame.time(1).byte(41).byte(50).byte(10).byte(20).byte(30).shrt(100);
    frame.byte(0x81).byte(0x80).byte(0x01).byte(1).byte(200);
    convert_result result;
    ASSERT_TRUE(convert({info, frame, payload().byte(37).str("sky")}, protocol(15), result));
    bytes baseline = {22, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00};
    baseline.insert(baseline.end(), 9, 0x00);
    const bytes first = block_bytes(0);
    ASSERT_GE(first.size(), baseline.size());
    EXPECT_EQ(bytes(first.end() - static_cast<long>(baseline.size()), first.end()), baseline);
    // The time, and the update of entity 1 with nothing left but its number.
    EXPECT_EQ(block_bytes(1), (bytes{0x07, 0x00, 0x00, 0x80, 0x3f, 0x80, 0x01}));
    // A block left with nothing gets one nop.
    EXPECT_EQ(block_bytes(2), bytes{1});
    const std::vector<std::pair<std::string, std::int64_t>> dropped = {
        {"alpha", 2}, {"svc_fog", 1}, {"svc_skybox", 1}};
    EXPECT_EQ(result.dropped, dropped);
}

TEST_F(ConvertTest, TheEntityStreamBecomesWhatAPlainClientReads) {
    payload signon;
    signon.stufftext("cmd pext\n").raw(payload().prefixed_serverinfo(0x08).data());
    // Baseline of entity 2: ORIGINXY and MODEL (0x402, EXTEND1): x 1, y 0, model 2.
    signon.byte(66).shrt(2).raw({0x82, 0x04, 0x08, 0x00, 0x00, 0x00, 0x02});
    // A static entity: ORIGINZ and MODEL (0x404): z 2, model 2.
    signon.byte(21).raw({0x84, 0x04, 0x10, 0x00, 0x02});
    // The view height (stat 16) as one byte.
    signon.byte(51).byte(16).byte(22);
    const std::vector<payload> blocks = {
        signon,
        // Entity 2 up to z 2; entity 3 comes (RESET | MODEL | ORIGINXY, 0x502) at x 1,
        // y 2 with model 2; the health (stat 0) becomes 50.
        payload()
            .raw(payload()
                     .entity_stream(1, {0x02, 0x00, 0x04, 0x10, 0x00, //
                                        0x03, 0x00, 0x82, 0x05, 0x08, 0x00, 0x10, 0x00, 0x02})
                     .data())
            .byte(51)
            .byte(0)
            .byte(50),
        // Entity 2 leaves; 3 moves to x 5.
        payload().entity_stream(2, {0x02, 0x80, 0x03, 0x00, 0x02, 0x28, 0x00, 0x10, 0x00}),
    };
    convert_result result;
    ASSERT_TRUE(convert(blocks, {}, result));
    const bytes signon_out =
        payload()
            .raw(serverinfo15().data())
            // svc_spawnbaseline: entity 2, model 2, frame, colormap,
            // skin, then x 1 (8 eighths), its angle, y, angle, z, angle.
            .raw({22, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                  0x00, 0x00})
            // svc_spawnstatic: model 2, frame, colormap, skin; z 2.
            .raw({20, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00})
            .updatestat(16, 22)
            .data();
    EXPECT_EQ(block_bytes(0), signon_out);
    // The client data of the frame: only the items (mask 0x0200), then health 50 and
    // the six ammunition and weapon bytes.
    const bytes client = {15,   0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x32,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    bytes first = {0x07, 0x00, 0x00, 0x80, 0x3f};
    first.insert(first.end(), client.begin(), client.end());
    // Entity 2 differs from its baseline in z only (0x08); entity 3, with no baseline,
    // in its model and x and y (0x0407: MOREBITS, then 0x04 in the second byte).
    first.insert(first.end(), {0x88, 0x02, 0x10, 0x00, //
                               0x87, 0x04, 0x03, 0x02, 0x08, 0x00, 0x10, 0x00});
    first.insert(first.end(), {3, 0x00, 0x32, 0x00, 0x00, 0x00}); // the stat as svc_updatestat
    EXPECT_EQ(block_bytes(1), first);
    bytes second = {0x07, 0x00, 0x00, 0x00, 0x40};
    second.insert(second.end(), client.begin(), client.end());
    second.insert(second.end(), {0x87, 0x04, 0x03, 0x02, 0x28, 0x00, 0x10, 0x00});
    EXPECT_EQ(block_bytes(2), second);
    const std::vector<std::pair<std::string, std::int64_t>> dropped = {
        {"extension command line", 1}};
    EXPECT_EQ(result.dropped, dropped);
}

TEST_F(ConvertTest, ABlockTheTargetCannotTakeIsRefused) {
    // A thousand entities from 256 up, each with MODEL and ORIGINXY (0x402): 9 bytes
    // each in the stream, and as fast updates (0x4407: the entity a short) too, 9000
    // bytes past protocol 15's 8000.
    bytes entries;
    for (int n = 256; n < 1256; ++n)
        entries.insert(entries.end(),
                       {static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8),
                        0x82, 0x04, 0x08, 0x00, 0x08, 0x00, 0x02});
    convert_result result;
    EXPECT_FALSE(convert({payload().prefixed_serverinfo(0x08), payload().entity_stream(1, entries)},
                         {}, result));
    // The time (5 bytes) and the client data come first: 16 bytes, its view height 0
    // (no stat 16 came) sent as the one byte that mask bit 0x0001 brings.
    EXPECT_EQ(result.error, "block 1: 9021 bytes, more than protocol 15 takes in a block (8000)");
}

TEST_F(ConvertTest, ProtocolArguments) {
    struct row {
        const char* text;
        bool ok;
        std::int32_t protocol;
        std::uint32_t flags;
    };
    const row rows[] = {
        {"15", true, 15, 0},           {"666", true, 666, 0},     {"999", true, 999, 0},
        {"999:0x82", true, 999, 0x82}, {"999:18", true, 999, 18}, {"999:0x01", false, 0, 0},
        {"15:2", false, 0, 0},         {"16", false, 0, 0},       {"999:", false, 0, 0},
        {"999:0x1x", false, 0, 0},
    };
    for (const row& r : rows) {
        convert_target target;
        EXPECT_EQ(parse_convert_target(r.text, target), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(target.protocol, r.protocol) << r.text;
            EXPECT_EQ(target.flags, r.flags) << r.text;
        }
    }
}

} // namespace
