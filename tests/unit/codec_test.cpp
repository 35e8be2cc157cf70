// Tests of the message codec: every message of every recording written back to its
// own bytes, the encodings' rounding and ranges, and the bits a writer chooses.
#include "codec/codec.h"
#include "codec/wire.h"

#include "capture.h"
#include "demo_builder.h"
#include "generated.h"
#include "message/decoders.h"
#include "message/protocol.h"
#include "message/trace.h"
#include "recordings.h"
#include "store/store.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The blocks of a demo file: the header is the bytes up to the first line feed.
struct raw_block {
    // Offset of the block's 16-byte header in the file; the payload starts 16 bytes later.
    std::size_t at;
    std::vector<std::uint8_t> payload;
};

// Walks the file from header to header. The first four header bytes are the payload length, low
// byte first, and the other twelve are skipped. A tail shorter than a header gives no block, and a
// length running past the end of the file is cut there.
std::vector<raw_block> blocks_of(const demo::bytes& file) {
    std::vector<raw_block> blocks;
    std::size_t pos = 0;
    while (pos < file.size() && file[pos] != '\n')
        ++pos;
    // Steps over the line feed. Without one, the position is now past the end and the loop below
    // finds no blocks.
    ++pos;
    while (pos + 16 <= file.size()) {
        // The top byte is made unsigned before the shift, because a value of 0x80 or more shifted
        // by 24 would not fit a signed int.
        const std::uint32_t length = file[pos] | file[pos + 1] << 8 | file[pos + 2] << 16 |
                                     static_cast<std::uint32_t>(file[pos + 3]) << 24;
        const std::size_t end = std::min(file.size(), pos + 16 + length);
        blocks.push_back(
            {pos,
             {file.begin() + static_cast<long>(pos + 16), file.begin() + static_cast<long>(end)}});
        pos = end;
    }
    return blocks;
}

// The protocol state runs on from block to block within a recording and starts afresh for each
// file, since a message's layout depends on what came before it.
TEST(CodecRecordings, EveryMessageIsWrittenBackToItsBytes) {
    const std::vector<std::string> names = recordings();
    if (names.empty())
        GTEST_SKIP() << no_recordings();
    std::vector<codec_message> messages;
    for (const std::string& name : names) {
        codec_protocol state;
        const std::vector<raw_block> blocks = blocks_of(demo::read_file(name));
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            const std::vector<std::uint8_t>& payload = blocks[b].payload;
            // Copied before the read moves the state on. Each codec_write then advances the copy
            // by one message, so every message is written under the state in which it was read.
            codec_protocol writing = state;
            codec_read_block(payload.data(), static_cast<std::int32_t>(payload.size()), state,
                             messages);
            std::size_t at = 0;
            for (std::size_t m = 0; m < messages.size(); ++m) {
                const std::string what =
                    name + ": block " + std::to_string(b) + ", message " + std::to_string(m) +
                    " (" + codec_name(messages[m].code, writing) + ") at " + std::to_string(at);
                std::vector<std::uint8_t> out;
                codec_error error;
                ASSERT_TRUE(codec_write(messages[m], writing, out, error))
                    << what << ": " << error.reason;
                // Keeps the byte comparison below inside the payload.
                ASSERT_LE(at + out.size(), payload.size()) << what;
                for (std::size_t k = 0; k < out.size(); ++k)
                    ASSERT_EQ(out[k], payload[at + k]) << what << ", its byte " << k;
                at += out.size();
            }
            // Together the messages must cover the block exactly, with no bytes left over, and the
            // writer must end in the reader's state, or the next block would start from a wrong
            // one.
            ASSERT_EQ(at, payload.size()) << name << ": block " << b;
            ASSERT_EQ(writing, state) << name << ": block " << b;
        }
    }
}

std::vector<std::uint8_t> coord_bytes(double value, coord_form form) {
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(encode_coord(value, form, out)) << value;
    return out;
}

std::vector<std::uint8_t> angle_bytes(double value, angle_form form) {
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(encode_angle(value, form, out)) << value;
    return out;
}

TEST(CodecEncodings, ValuesRoundToTheNearestStep) {
    using bytes = std::vector<std::uint8_t>;
    // Eighths: 1.07 is 8.56 of them; -1.06 is -8.48.
    EXPECT_EQ(coord_bytes(1.07, coord_form::short8), (bytes{0x09, 0x00}));
    // Rounded to -8, which is 0xFFF8 in two's complement, stored low byte first.
    EXPECT_EQ(coord_bytes(-1.06, coord_form::short8), (bytes{0xF8, 0xFF}));
    // 4095.875 is 32767 eighths, the largest signed 16-bit value.
    EXPECT_EQ(coord_bytes(4095.875, coord_form::short8), (bytes{0xFF, 0x7F}));
    // Whole units and 255ths: 1.5 is 1 and 127.5 → 128; 2.999 is 2 and 254.7 → 255,
    // which is the next whole unit.
    EXPECT_EQ(coord_bytes(1.5, coord_form::int24), (bytes{0x01, 0x00, 0x80}));
    EXPECT_EQ(coord_bytes(2.999, coord_form::int24), (bytes{0x03, 0x00, 0x00}));
    // The whole part is rounded down, not toward zero: -0.5 is -1 and a fraction of 0.5, whose
    // 127.5 steps round to 128, or 0x80.
    EXPECT_EQ(coord_bytes(-0.5, coord_form::int24), (bytes{0xFF, 0xFF, 0x80}));
    // Sixteenths: 1.03125 is 16.5, away from zero 17.
    EXPECT_EQ(coord_bytes(1.03125, coord_form::int32), (bytes{0x11, 0x00, 0x00, 0x00}));
    // The IEEE single for -2.5 is 0xC0200000; no rounding to steps takes place.
    EXPECT_EQ(coord_bytes(-2.5, coord_form::float32), (bytes{0x00, 0x00, 0x20, 0xC0}));
    // Angles go round: 359 degrees is 255.3 steps, 370 is 263.1 steps, 263 & 255 = 7.
    EXPECT_EQ(angle_bytes(90, angle_form::char8), (bytes{0x40}));
    // -180 degrees is -128 steps, whose low byte is 0x80, the same as for 180 degrees.
    EXPECT_EQ(angle_bytes(-180, angle_form::char8), (bytes{0x80}));
    EXPECT_EQ(angle_bytes(359, angle_form::char8), (bytes{0xFF}));
    EXPECT_EQ(angle_bytes(370, angle_form::char8), (bytes{0x07}));
    EXPECT_EQ(angle_bytes(90, angle_form::short16), (bytes{0x00, 0x40}));
    // About -16522 steps of 360/65536 degrees; 65536 - 16522 is 49014, or 0xBF76.
    EXPECT_EQ(angle_bytes(-90.758, angle_form::short16), (bytes{0x76, 0xBF}));
}

TEST(CodecEncodings, ValuesOutsideTheEncodingAreRefused) {
    std::vector<std::uint8_t> out;
    // 32768 eighths, one more than a signed 16-bit number holds.
    EXPECT_FALSE(encode_coord(4096.0, coord_form::short8, out));
    // The limit applies after rounding: this is -32768.56 eighths, which rounds to -32769, one
    // below the lowest value.
    EXPECT_FALSE(encode_coord(-4096.07, coord_form::short8, out));
    EXPECT_FALSE(encode_coord(32768.0, coord_form::int24, out));
    // Times 16 this is 2147483648, one above the largest signed 32-bit value.
    EXPECT_FALSE(encode_coord(134217728.0, coord_form::int32, out));
    EXPECT_FALSE(encode_coord(std::nan(""), coord_form::short8, out));
    EXPECT_FALSE(encode_angle(HUGE_VAL, angle_form::char8, out));
    // All the calls share one buffer, so this shows that no refused value left bytes behind.
    EXPECT_TRUE(out.empty());
}

// Writes `m` under `state`; the bytes, or empty with the reason in `why`.
std::vector<std::uint8_t> written(const codec_message& m, codec_protocol state,
                                  std::string* why = nullptr) {
    std::vector<std::uint8_t> out;
    codec_error error;
    // The state was passed by value, so a call does not change the caller's copy and two calls
    // with one state start alike.
    if (!codec_write(m, state, out, error) && why != nullptr)
        *why = error.reason;
    return out;
}

TEST(CodecWriters, BitsFollowTheFieldsPresent) {
    using bytes = std::vector<std::uint8_t>;
    // A sound with a volume and a large entity under 666: mask 0x01 | 0x08.
    codec_message sound;
    sound.code = 6;
    codec_add_int(sound, "soundvol", 200);
    codec_add_int(sound, "entity", 9000);
    codec_add_int(sound, "channel", 1);
    codec_add_int(sound, "soundnum", 3);
    for (const char* axis : {"origin_x", "origin_y", "origin_z"})
        codec_add_real(sound, axis, field_kind::coord, 0.5);
    // After the code and the mask come the volume 0xC8, the entity 9000 as 0x2328, the channel,
    // the sound number and three coords of 4 eighths each.
    EXPECT_EQ(written(sound, {666, 0, 0, 0}), (bytes{0x06, 0x09, 0xC8, 0x28, 0x23, 0x01, 0x03, 0x04,
                                                     0x00, 0x04, 0x00, 0x04, 0x00}));
    // Under 15 the entity must fit the thirteen bits beside the channel.
    std::string why;
    EXPECT_TRUE(written(sound, {}, &why).empty());
    EXPECT_EQ(why, "entity=9000 is outside 0 to 8191");

    // Client data: health and the five ammunition bytes always, the weapon model's
    // bit 0x4000 when given, onground 0x400 as a field of its own.
    codec_message client;
    client.code = 15;
    codec_add_int(client, "onground", 1);
    codec_add_int(client, "weaponmodel", 2);
    for (const char* name : {"health", "currentammo", "ammo_shells", "ammo_nails", "ammo_rockets",
                             "ammo_cells", "weapon"})
        codec_add_int(client, name, 1);
    // The mask 0x4400 is 0x4000 for the weapon model with 0x0400 for onground. The weapon model 2
    // follows, then health in two bytes and six single bytes.
    EXPECT_EQ(written(client, {}),
              (bytes{0x0F, 0x00, 0x44, 0x02, 0x01, 0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}));
}

// A NaN is written from the bits in the integer member, so its low bits survive; other values are
// written from the real member.
TEST(CodecWriters, FloatsKeepTheirBits) {
    codec_message stat;
    stat.code = 79;
    codec_add_int(stat, "index", 1);
    codec_field& value = stat.fields.emplace_back();
    value.name = "value";
    value.kind = field_kind::real;
    value.real = std::nan("");
    // A quiet NaN with 0x123 in its low bits, which the first expected bytes must show unchanged.
    value.integer = 0x7FC00123;
    const codec_protocol fte{999, 0x12, 0, 0x08};
    EXPECT_EQ(written(stat, fte), (std::vector<std::uint8_t>{0x4F, 0x01, 0x23, 0x01, 0xC0, 0x7F}));
    value.real = -0.0;
    // With the integer cleared, the final 0x80 can only come from the sign of the real -0.0.
    value.integer = 0;
    EXPECT_EQ(written(stat, fte), (std::vector<std::uint8_t>{0x4F, 0x01, 0x00, 0x00, 0x00, 0x80}));
}

// Writing the tag entity as 04 00 would make the message 15 bytes instead of 16. Keeping it as raw
// bytes is what lets every block be written back exactly.
TEST(CodecRegressions, ANumberInThreeBytesThatFitsTwoIsKeptAsBytes) {
    // An entity delta whose tag entity 4 comes in the three-byte form (00 80 04): its
    // writer takes two bytes, so the message stays as it was read.
    const std::vector<std::uint8_t> payload = {0x56, 0x00, 0x00, 0x80, 0x3F, 0x05, 0x00, 0x80,
                                               0x80, 0x10, 0x00, 0x80, 0x04, 0x00, 0x00, 0x00};
    codec_protocol state{999, 0x12, 0, 0x08};
    std::vector<codec_message> messages;
    codec_read_block(payload.data(), static_cast<std::int32_t>(payload.size()), state, messages);
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0].code, raw_code);
    EXPECT_EQ(written(messages[0], state), payload);
}

using CodecGenerated = StoreTest;

// The message starts of the current block as the decoders find them, with the state
// they leave; under `state` from the block's first byte.
std::vector<std::int32_t> decoder_starts(const codec_protocol& state, codec_protocol& after) {
    // The decoders take no state argument, so the starting state reaches them through this single
    // level record, which also replaces what an earlier call left behind.
    levels_seen.assign(
        1, level_record{-1, state.protocol, state.flags, "", "", state.pext1, state.pext2});
    std::vector<std::int32_t> starts;
    // A global flag, raised for this call alone and put back to 0 so that later code does not run
    // with it set.
    no_show = 1;
    hacknet_message(&starts);
    no_show = 0;
    // The decoders leave their state in globals; the order here is that of codec_protocol's
    // members.
    after = {protocol, protocol_flags, protocol_pext1, protocol_pext2};
    return starts;
}

// Three checks on each payload under each starting state: the codec writes back the same bytes,
// its writer ends in its reader's state, and its message boundaries agree with those of the
// separate decoders.
TEST_F(CodecGenerated, MessagesEndWhereTheDecodersEndThemAndWriteBackTheirBytes) {
    // The fixed seed starts the engine alike on each run, so the round named in a failure can be
    // reached again.
    std::mt19937 random(20261225);
    std::vector<codec_message> messages;
    for (int round = 0; round < 20000; ++round) {
        const demo::bytes payload = generated::random_payload(random);
        load_block(payload);
        msg_blockcount = 0;
        for (const codec_protocol& start : generated::states) {
            const std::string what =
                "round " + std::to_string(round) + " under " + std::to_string(start.protocol) +
                " flags " + std::to_string(start.flags) + " masks " + std::to_string(start.pext1) +
                " " + std::to_string(start.pext2);
            codec_protocol read_state = start;
            codec_read_block(payload.data(), static_cast<std::int32_t>(payload.size()), read_state,
                             messages);
            // Reader and writer each advance a copy of their own, leaving the start state
            // unchanged for the comparison with the decoders below.
            codec_protocol write_state = start;
            std::vector<std::uint8_t> out;
            codec_error error;
            std::size_t failed = 0;
            ASSERT_TRUE(codec_write_block(messages, write_state, out, error, failed))
                << what << ": message " << failed << ": " << error.reason;
            ASSERT_EQ(out, payload) << what;
            ASSERT_EQ(write_state, read_state) << what;
            // Up to the first message kept raw, the messages are the decoders' ones.
            codec_protocol decoded{};
            const std::vector<std::int32_t> starts = decoder_starts(start, decoded);
            std::size_t at = 0;
            std::size_t m = 0;
            codec_protocol s = start;
            // Writing each message again gives its length, and the running sum is where the next
            // one starts. The whole block has already matched the payload, so these sums are
            // offsets in it.
            for (; m < messages.size(); ++m) {
                ASSERT_LT(m, starts.size()) << what;
                ASSERT_EQ(static_cast<std::int32_t>(at), starts[m]) << what << ", message " << m;
                // The start of a raw message is still compared, but nothing after it, as the codec
                // has not split those bytes into fields.
                if (messages[m].code == raw_code)
                    break;
                std::vector<std::uint8_t> one;
                ASSERT_TRUE(codec_write(messages[m], s, one, error));
                at += one.size();
            }
            // Reached only when no message was raw; then the two must also agree on the number of
            // messages and on the final state.
            if (m == messages.size()) {
                ASSERT_EQ(starts.size(), messages.size()) << what;
                ASSERT_EQ(decoded, read_state) << what;
            }
        }
    }
}

} // namespace
