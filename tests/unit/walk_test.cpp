// Tests of the quiet walk against the full decoders run quietly: the same message
// starts, the same cursor, flag and time binding at the end of every block.
#include "message/decoders.h"

#include "load/load.h"

#include "capture.h"
#include "message/codes.h"
#include "message/protocol.h"
#include "message/reader.h"
#include "message/silent_walk.h"
#include "message/trace.h"
#include "recordings.h"
#include "store/store.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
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

// The walk, with the message starts noted or not (runs of nops are then stepped
// over in bulk).
walk_result walk(bool with_starts = true) {
    walk_result r{};
    net_message[msg_blockcount].time_at = -1;
    no_show = 1;
    msg_readcount = 12345;
    msg_badread = 0;
    quiet_message(with_starts ? &r.starts : nullptr);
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
    const walk_result bulk = walk(false);
    ASSERT_EQ(bulk.cursor, full.cursor) << what << " (starts not noted)";
    ASSERT_EQ(bulk.badread, full.badread) << what << " (starts not noted)";
    ASSERT_EQ(bulk.time, full.time) << what << " (starts not noted)";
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
            case 5: // a run of nops, long enough at times for every step of the run's scan
                payload.insert(payload.end(), 1 + random() % 80, 1);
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

namespace {

// Compares what the program's silent pass (on its threads, the demo loaded with it
// and held) found with a pass in file order through the full decoders: the same
// server infos and the same time bindings.
void expect_pass_in_order(const std::string& name) {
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
}

// A server info of `version` with the 999 flags `flags`, and one model, the map.
demo::payload server_info(std::int32_t version, std::uint32_t flags) {
    demo::payload p;
    p.byte(svc_serverinfo).lng(version);
    if (version == PROTOCOL_RMQ)
        p.lng(static_cast<std::int32_t>(flags));
    return p.byte(1).byte(0).str("Level").str("maps/level.bsp").str("").str("").signonnum(1);
}

// Code 37, a skybox under 666 and 999 whose name hides a time message, and under 15
// an illegible byte before that time message: the time is bound under 15 only.
const demo::bytes hidden_time = {37, 0x41, svc_time, 0xCD, 0xCC, 0x8C, 0x3F, 0};

} // namespace

TEST_F(WalkTest, ThePassOnThreadsAgreesWithOneInOrderAcrossProtocols) {
    // Levels of three protocols whose updates differ in size, each read in several
    // pieces, so that the threads start pieces in states that the pieces before them
    // have yet to give; and a stat whose bytes look like a server info of 15 to the
    // guess of a piece's starting state, so that some guesses are wrong; the hidden
    // time in each block tells a walk in the wrong state.
    const struct {
        std::int32_t version;
        std::uint32_t flags;
    } levels[] = {{15, 0}, {PROTOCOL_RMQ, 0x82}, {666, 0}, {15, 0}, {PROTOCOL_RMQ, 0x12}, {666, 0}};
    demo::file f;
    f.track(2);
    for (const auto& level : levels) {
        f.block({0, 0, 0}, server_info(level.version, level.flags));
        for (int k = 0; k < 600; ++k) {
            // The time behind the updates: read in another state, they end elsewhere
            // and the time is bound elsewhere or not at all.
            demo::payload p;
            for (int e = 1; e <= 60; ++e) {
                p.update(e, {static_cast<float>(e) * 8.0F, static_cast<float>(k), 16.0F}, 90.0F);
                // Decoded in full, slowly, so that the threads walk pieces side by side.
                p.sound(1, e, {0, 0, 0});
            }
            p.time(1.0F + static_cast<float>(k) * 0.05F).clientdata().raw(hidden_time);
            if (k % 50 == 7)
                p.updatestat(11, 15);
            f.block({0, 0, 0}, p);
        }
    }
    ASSERT_EQ(load_demo_file(f), load_result::ended);
    ASSERT_EQ(levels_seen.size(), std::size(levels));
    expect_pass_in_order("levels of three protocols");
}

TEST_F(WalkTest, ChunksBegunInAWrongStateAreWalkedAgainFromTheTrueOne) {
    // Every chunk of levels of 15 and 999 first walked from a state chosen wrong on
    // purpose; settling must give what the walk in file order gives, walking the wrong
    // ones again. Each block holds the hidden time, bound under 15 only.
    const std::uint32_t flags[] = {0, 0x82, 0x10};
    demo::file f;
    f.track(2);
    for (int level = 0; level < 6; ++level) {
        const std::uint32_t flag = flags[level % 3];
        f.block({0, 0, 0}, server_info(flag == 0 ? 15 : PROTOCOL_RMQ, flag));
        for (int k = 0; k < 40; ++k)
            f.block({0, 0, 0}, demo::payload().nop().raw(hidden_time));
    }
    ASSERT_EQ(load_demo_file(f), load_result::ended);
    const std::int32_t count = blocks_loaded;
    const std::vector<level_record> levels = levels_seen;
    std::vector<std::int32_t> times;
    for (std::int32_t slot = 0; slot < count; ++slot)
        times.push_back(net_message[slot].time_at);
    ASSERT_EQ(levels.size(), 6U);
    ASSERT_EQ(times[1], 4);   // a block of the first level, under 15
    ASSERT_EQ(times[42], -1); // one of the second, under 999

    silent_pass::silent_walk w;
    const protocol_state wrong[] = {
        {PROTOCOL_RMQ, 0x10, 0, 0}, {15, 0, 0, 0}, {PROTOCOL_RMQ, 0x82, 0, 0}};
    // Chunks of 7 blocks, so that some begin inside a level and some at its server info.
    for (std::int32_t first = 0; first < count; first += 7) {
        silent_pass::walk_chunk& chunk = w.chunks.emplace_back();
        chunk.first = first;
        chunk.end = std::min(count, first + 7);
        silent_pass::walk_blocks(chunk, wrong[w.chunks.size() % 3], false, nullptr);
        chunk.walked = true;
    }
    silent_pass::settle_here(w);
    std::vector<level_record> found;
    for (const silent_pass::walk_chunk& chunk : w.chunks)
        found.insert(found.end(), chunk.levels.begin(), chunk.levels.end());
    ASSERT_EQ(found.size(), levels.size());
    for (std::size_t k = 0; k < levels.size(); ++k) {
        EXPECT_EQ(found[k].block, levels[k].block);
        EXPECT_EQ(found[k].protocol, levels[k].protocol);
        EXPECT_EQ(found[k].flags, levels[k].flags);
    }
    for (std::int32_t slot = 0; slot < count; ++slot)
        EXPECT_EQ(net_message[slot].time_at, times[static_cast<std::size_t>(slot)]) << slot;
    put_state(silent_pass::first_state);
}

namespace {

// What loading left of a demo: every record but its payload pointer, and how it ended.
struct loaded_blocks {
    load_result result;
    std::int32_t count;
    bool last_cut;
    std::int32_t cut_declared;
    std::int32_t left_over;
    std::int32_t stop_length;
    std::vector<std::int64_t> offsets;
    std::vector<std::int32_t> sizes;
    std::vector<float> angles;
};

// Loads `bytes` as a demo file, in file order on this thread (no pieces given) or as
// the program does, hopped ahead on several threads and walked.
// With `hold`, the walk reads the blocks into the memory that hold_blocks then takes.
loaded_blocks load_bytes(const demo::bytes& bytes, bool walking, bool hold = false) {
    reset_all();
    demofile = std::tmpfile();
    EXPECT_NE(demofile, nullptr);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), demofile), bytes.size());
    EXPECT_EQ(std::fseek(demofile, 0, SEEK_SET), 0);
    ReadHeader(demofile);
    loaded_blocks r{};
    if (hold) {
        silent_walk_begin(nullptr, true);
        r.result = loadall(nullptr, &silent_walk_pieces);
        silent_walk_wait();
    } else {
        r.result = walking ? processall() : loadall();
    }
    r.count = blocks_loaded;
    r.last_cut = last_block_cut();
    r.cut_declared = cut_slot >= 0 ? cut_declared : 0;
    r.left_over = load_left_over;
    r.stop_length = load_stop_length;
    for (std::int32_t slot = 0; slot < blocks_loaded; ++slot) {
        const demo_block& block = net_message[slot];
        r.offsets.push_back(block.offset);
        r.sizes.push_back(block.cursize);
        r.angles.insert(r.angles.end(), std::begin(block.angles), std::end(block.angles));
        EXPECT_EQ(vtable[slot], slot);
    }
    return r;
}

} // namespace

TEST_F(WalkTest, ALargeDemoHoppedInPartsLoadsAsInFileOrder) {
    // More than 4 MiB, so that its parts are hopped on several threads. Every payload
    // ends in 512 zero bytes, a chain of empty blocks to a part's guess of its first
    // head, and a block of 1 MiB of zeros lies across parts: the guesses are wrong and
    // the parts must be hopped again from where the part before them ends. A second
    // level of another protocol makes the walk's starting states matter.
    demo::file f;
    f.track(3);
    const int per_level = 2000;
    int block = 0;
    for (const auto& level :
         {std::pair<std::int32_t, std::uint32_t>{15, 0}, {PROTOCOL_RMQ, 0x82}}) {
        f.block({0, 0, 0}, server_info(level.first, level.second));
        for (int k = 0; k < per_level; ++k, ++block) {
            demo::payload p;
            p.time(1.0F + static_cast<float>(k) * 0.05F).clientdata();
            for (int e = 1; e <= 40; ++e)
                p.update(e, {static_cast<float>(e), static_cast<float>(k), 8.0F}, 45.0F);
            p.raw(hidden_time).raw(demo::bytes(512, 0));
            f.block({static_cast<float>(block), 1.5F, -2.0F}, p);
            if (block == per_level / 2)
                f.block({0, 0, 0}, demo::bytes(std::size_t{1} << 20, 0));
        }
    }
    const demo::bytes whole = f.data();
    ASSERT_GT(whole.size(), hop_ahead_from);
    // A block of the second level declaring a negative length, the end cut inside the
    // last payload, and three bytes behind the last block.
    demo::bytes refused = whole;
    const std::size_t middle = whole.size() / 2 + 1000;
    const loaded_blocks plain = load_bytes(whole, false);
    ASSERT_GT(plain.count, per_level);
    std::size_t head = 0;
    for (std::int32_t slot = 0; slot < plain.count; ++slot)
        if (static_cast<std::size_t>(plain.offsets[static_cast<std::size_t>(slot)]) > middle) {
            head = static_cast<std::size_t>(plain.offsets[static_cast<std::size_t>(slot)]) -
                   BLOCK_HEAD_SIZE;
            break;
        }
    ASSERT_GT(head, 0U);
    put_le_long(refused.data() + head, -5);
    const struct {
        const char* what;
        demo::bytes bytes;
    } rows[] = {
        {"whole", whole},
        {"a refused length", refused},
        {"cut short", demo::bytes(whole.begin(), whole.end() - 7)},
        {"three bytes behind",
         [&whole] {
             demo::bytes more = whole;
             more.insert(more.end(), {1, 2, 3});
             return more;
         }()},
    };
    for (const auto& row : rows) {
        const loaded_blocks in_order = load_bytes(row.bytes, false);
        const loaded_blocks hopped = load_bytes(row.bytes, true);
        EXPECT_EQ(hopped.result, in_order.result) << row.what;
        EXPECT_EQ(hopped.count, in_order.count) << row.what;
        EXPECT_EQ(hopped.last_cut, in_order.last_cut) << row.what;
        EXPECT_EQ(hopped.cut_declared, in_order.cut_declared) << row.what;
        EXPECT_EQ(hopped.left_over, in_order.left_over) << row.what;
        EXPECT_EQ(hopped.stop_length, in_order.stop_length) << row.what;
        EXPECT_EQ(hopped.offsets, in_order.offsets) << row.what;
        EXPECT_EQ(hopped.sizes, in_order.sizes) << row.what;
        EXPECT_EQ(hopped.angles, in_order.angles) << row.what;
        ASSERT_TRUE(hold_blocks()) << row.what;
        expect_pass_in_order(row.what);
        // Held as read by the walk: every payload as the file holds it.
        const loaded_blocks held = load_bytes(row.bytes, true, true);
        EXPECT_EQ(held.offsets, in_order.offsets) << row.what;
        EXPECT_EQ(held.sizes, in_order.sizes) << row.what;
        ASSERT_TRUE(hold_blocks()) << row.what;
        for (std::int32_t slot = 0; slot < held.count; ++slot) {
            const demo_block& record = net_message[slot];
            ASSERT_NE(record.data, nullptr) << row.what;
            ASSERT_TRUE(std::equal(record.data, record.data + record.cursize,
                                   row.bytes.begin() + record.offset))
                << row.what << " " << slot;
        }
    }
    EXPECT_EQ(load_bytes(refused, false).result, load_result::negative_length);
    EXPECT_TRUE(load_bytes(demo::bytes(whole.begin(), whole.end() - 7), false).last_cut);
}

TEST_F(WalkTest, AgreesWithTheFullDecodersOnEveryRecording) {
    const std::vector<std::string> names = recordings();
    if (names.empty())
        GTEST_SKIP() << no_recordings();
    for (const std::string& name : names) {
        reset_all();
        demofile = std::fopen(name.c_str(), "rb");
        ASSERT_NE(demofile, nullptr) << name;
        ReadHeader(demofile);
        // The program's silent pass walks each block as it loads; the pass through the
        // full decoders must find the same server infos and bind the same times.
        ASSERT_EQ(processall(), load_result::ended) << name;
        ASSERT_TRUE(hold_blocks()) << name;
        expect_pass_in_order(name);
        if (HasFatalFailure())
            return;
        const std::int32_t count = blocks_loaded;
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
