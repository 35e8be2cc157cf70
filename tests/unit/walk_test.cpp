// Tests of the quiet walk against the full decoders run quietly: the same message
// starts, the same cursor, flag and time binding at the end of every block.
#include "message/decoders.h"

#include "load/load.h"

#include "capture.h"
#include "message/protocol.h"
#include "message/reader.h"
#include "message/trace.h"
#include "store/store.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// What a quiet decoding of the current block leaves behind.
struct walk_result {
    std::vector<std::int32_t> starts;
    std::int32_t cursor;
    std::int32_t badread;
    std::int32_t time;
};

// The dispatcher, quiet, through the full decoders.
walk_result full_decoding() {
    walk_result r{};
    net_message[msg_blockcount].time_at = -1;
    no_show = 1;
    hacknet_message(&r.starts);
    r.cursor = msg_readcount;
    r.badread = msg_badread;
    r.time = net_message[msg_blockcount].time_at;
    no_show = 0;
    return r;
}

walk_result walk() {
    walk_result r{};
    net_message[msg_blockcount].time_at = -1;
    no_show = 1;
    msg_readcount = 12345;
    msg_badread = 0;
    quiet_message(&r.starts);
    r.cursor = msg_readcount;
    r.badread = msg_badread;
    r.time = net_message[msg_blockcount].time_at;
    no_show = 0;
    return r;
}

// Compares the walk with the full decoding of the current block.
void expect_same_walk(const std::string& what) {
    const walk_result full = full_decoding();
    const walk_result quick = walk();
    ASSERT_EQ(quick.starts, full.starts) << what;
    ASSERT_EQ(quick.cursor, full.cursor) << what;
    ASSERT_EQ(quick.badread, full.badread) << what;
    ASSERT_EQ(quick.time, full.time) << what;
}

using WalkTest = StoreTest;

// Payloads built to hit the fast paths and their edges: updates with every flag
// byte, time and client-data messages, cut at every length, and the rare codes
// that go to the full decoders.
// The protocol states a block can begin with, as the silent pass records them:
// every coord and angle size and both sets of layouts.
struct layout_case {
    std::int32_t protocol;
    std::uint32_t flags;
    std::uint32_t pext1 = 0;
    std::uint32_t pext2 = 0;
};
constexpr layout_case layouts[] = {
    {15, 0},
    {666, 0},
    {999, 0},
    {999, 0x82},
    {999, 0x08},
    {999, 0x10 | 0x04},
    {999, 0x10 | 0x80}, // FLOAT wins over INT32
    // Behind extension prefixes: every switch on, replacement deltas without PREDINFO,
    // a prefix on 15, and masks with only the non-delta switches.
    {999, 0x12, 0x40000000, 0xFF},
    {999, 0x12, 0, 0x08},
    {15, 0, 0x40000000, 0x6B},
    {666, 0, 0x40000000, 0x02},
};

TEST_F(WalkTest, AgreesWithTheFullDecodersOnGeneratedPayloads) {
    std::mt19937 random(20261222);
    const auto byte = [&random] { return static_cast<std::uint8_t>(random() & 0xFFU); };
    for (int round = 0; round < 20000; ++round) {
        demo::bytes payload;
        const int messages = static_cast<int>(random() % 6);
        for (int m = 0; m < messages; ++m) {
            switch (random() % 8) {
            case 0:
            case 1:
            case 2: // a fast update with random flag and field bytes
                payload.push_back(static_cast<std::uint8_t>(0x80U | byte()));
                for (int k = 0; k < 12; ++k)
                    payload.push_back(byte());
                break;
            case 3: // a time message
                payload.push_back(7);
                for (int k = 0; k < 4; ++k)
                    payload.push_back(byte());
                break;
            case 4: // client data with a random mask
                payload.push_back(15);
                for (int k = 0; k < 20; ++k)
                    payload.push_back(byte());
                break;
            case 5:
                payload.push_back(1);
                break;
            case 6: // an entity stream (legible behind a prefix) with random words
                payload.push_back(86);
                for (int k = 0; k < 16; ++k)
                    payload.push_back(random() % 4 == 0 ? 0 : byte());
                break;
            default: // any other byte, read as a command byte
                payload.push_back(byte());
                break;
            }
        }
        // Cut the payload at a random length so that messages run into its end.
        payload.resize(payload.empty() ? 0 : random() % (payload.size() + 1));
        load_block(payload);
        msg_blockcount = 0;
        for (const layout_case& layout : layouts) {
            levels_seen.assign(1, level_record{-1, layout.protocol, layout.flags, "", "",
                                               layout.pext1, layout.pext2});
            expect_same_walk("generated payload " + std::to_string(round) + " under protocol " +
                             std::to_string(layout.protocol) + " flags " +
                             std::to_string(layout.flags) + " masks " +
                             std::to_string(layout.pext1) + " " + std::to_string(layout.pext2));
            if (HasFatalFailure())
                return;
        }
    }
}

TEST_F(WalkTest, AgreesWithTheFullDecodersOnEveryRecording) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(KELVANE_DEMOS, error))
        if (entry.path().extension() == ".dem")
            names.push_back(entry.path().string());
    if (names.empty())
        GTEST_SKIP() << "no recordings in " << KELVANE_DEMOS
                     << " (set the cache variable KELVANE_DEMOS to their folder)";
    for (const std::string& name : names) {
        reset_all();
        demofile = std::fopen(name.c_str(), "rb");
        ASSERT_NE(demofile, nullptr) << name;
        ReadHeader(demofile);
        // The program's silent pass walks each block as it loads; the pass through the
        // full decoders must find the same server infos and bind the same times.
        ASSERT_EQ(processall(), load_result::ended) << name;
        ASSERT_TRUE(hold_blocks()) << name;
        const std::int32_t count = blocks_loaded;
        const std::vector<level_record> levels = levels_seen;
        std::vector<std::int32_t> times;
        for (std::int32_t slot = 0; slot < count; ++slot) {
            times.push_back(net_message[slot].time_at);
            net_message[slot].time_at = -1;
        }
        no_show = 1;
        begin_silent_pass();
        for (std::int32_t slot = 0; slot < count; ++slot) {
            msg_blockcount = slot;
            hacknet_message();
        }
        end_silent_pass();
        no_show = 0;
        ASSERT_EQ(levels_seen.size(), levels.size()) << name;
        for (std::size_t k = 0; k < levels.size(); ++k) {
            EXPECT_EQ(levels_seen[k].block, levels[k].block) << name;
            EXPECT_EQ(levels_seen[k].protocol, levels[k].protocol) << name;
            EXPECT_EQ(levels_seen[k].flags, levels[k].flags) << name;
        }
        for (std::int32_t slot = 0; slot < count; ++slot)
            ASSERT_EQ(net_message[slot].time_at, times[slot]) << name << " " << slot;
        // Each block from the state the server infos before it leave, message by
        // message.
        for (std::int32_t slot = 0; slot < count; ++slot) {
            msg_blockcount = slot;
            expect_same_walk(name + " block " + std::to_string(slot));
            if (HasFatalFailure())
                return;
        }
    }
}

} // namespace
