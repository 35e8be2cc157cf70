// The edits on the shared recordings: each result is loaded again and compared with
// the original message by message, and the state after a cut with the state the
// original has at the same block.
#include "edit/state.h"

#include "cli/cli.h"
#include "console/console.h"
#include "load/load.h"

#include "capture.h"
#include "message/decoders.h"
#include "message/protocol.h"
#include "message/trace.h"
#include "recordings.h"
#include "store/bytes.h"
#include "store/store.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using demo::bytes;

// One block of a loaded demo, with its messages and its bound time.
struct block_copy {
    bytes data;
    float angles[2];
    std::vector<message_span> spans;
    bool timed;
    float time;
};

// The state left after a block: its values and the bytes of the carried messages.
struct state_copy {
    std::array<std::int32_t, 256> stats;
    std::int32_t cd_track;
    std::int32_t paused;
    std::int32_t screen;
    std::vector<bytes> carried;
    bool operator==(const state_copy&) const = default;
};

struct demo_copy {
    bool decodable = true; // every server info names a protocol this build decodes
    bool deltas = false;   // some level is behind replacement deltas
    std::vector<block_copy> blocks;
    std::vector<state_copy> states; // after each block
};

bytes message_bytes(const block_copy& block, const message_span& span) {
    return bytes(block.data.begin() + span.offset, block.data.begin() + span.offset + span.length);
}

// Loads a demo file as start-up does and copies out what the comparisons need.
demo_copy load_copy(const std::string& path, bool with_states) {
    demo_copy out;
    const std::int32_t count = load_recording(path);
    if (count < 0)
        return out;
    for (const level_record& level : levels_seen)
        out.decodable = out.decodable && protocol_decodable(level.protocol, level.flags);
    for (const level_record& level : levels_seen)
        out.deltas = out.deltas || (level.pext2 & 0x08U) != 0;
    game_state state;
    std::vector<message_span> spans;
    for (std::int32_t slot = 0; slot < count; ++slot) {
        const demo_block& block = net_message[slot];
        block_copy copy{bytes(block.data, block.data + block.cursize),
                        {block.angles[0], block.angles[1]},
                        {},
                        block.time_at >= 0,
                        block.time_at >= 0 ? get_le_float(block.data + block.time_at) : 0.0F};
        index_block(slot, copy.spans);
        if (with_states) {
            state_apply_block(state, slot, spans);
            state_copy s{state.stats, state.cd_track, state.paused, state.screen, {}};
            for (const message_ref& ref : state_carried(state))
                s.carried.emplace_back(net_message[ref.slot].data + ref.offset,
                                       net_message[ref.slot].data + ref.offset + ref.length);
            out.states.push_back(std::move(s));
        }
        out.blocks.push_back(std::move(copy));
    }
    reset_all();
    return out;
}

int run_cli(std::vector<std::string> args) {
    args.insert(args.begin(), "kelvane");
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int status = cli_main(static_cast<int>(args.size()), argv.data(),
                                [](const char* demo) { return kelvane_main(demo); });
    reset_all();
    return status;
}

bool holds(const block_copy& block, int code) {
    return std::any_of(block.spans.begin(), block.spans.end(),
                       [code](const message_span& s) { return s.code == code; });
}

// The output of the edits, in the test process's own folder.
std::string output_path() {
    return private_folder() + "/cut.dem";
}

// Checks the result of one cut of the positions marked in `deleted`.
void expect_cut(const demo_copy& original, const std::vector<bool>& deleted,
                const demo_copy& result, const std::string& what) {
    std::size_t r = 0;
    std::size_t p = 0;
    const std::size_t n = original.blocks.size();
    // A cut of the demo's end puts its final disconnect at the end of the last kept block.
    std::size_t last_kept = n;
    for (std::size_t q = 0; q < n; ++q)
        last_kept = deleted[q] ? last_kept : q;
    const bool restored = n > 0 && deleted[n - 1] && holds(original.blocks[n - 1], svc_disconnect);
    while (p < n) {
        if (!deleted[p]) {
            ASSERT_LT(r, result.blocks.size()) << what;
            bytes want = original.blocks[p].data;
            if (p == last_kept && restored)
                want.push_back(svc_disconnect);
            ASSERT_EQ(result.blocks[r].data, want) << what << " block " << p;
            ++r;
            ++p;
            continue;
        }
        const std::size_t first = p;
        while (p < n && deleted[p])
            ++p;
        if (p == n)
            break;
        // The carried messages: in blocks of their own before the kept block, or at
        // its start. Under replacement deltas its first entity stream is rewritten
        // (the entity tests check how), so what follows that stream is its own.
        bytes own = original.blocks[p].data;
        for (const message_span& span : original.blocks[p].spans)
            if (original.deltas && span.code == 86) {
                own.erase(own.begin(), own.begin() + span.offset + span.length);
                break;
            }
        const auto ends_with_own = [&own](const bytes& data) {
            return data.size() >= own.size() &&
                   std::equal(own.begin(), own.end(), data.end() - static_cast<long>(own.size()));
        };
        while (r < result.blocks.size() && !ends_with_own(result.blocks[r].data)) {
            EXPECT_FALSE(result.blocks[r].timed) << what << " carried block before " << p;
            EXPECT_EQ(result.blocks[r].angles[0], original.blocks[p].angles[0]) << what;
            EXPECT_EQ(result.blocks[r].angles[1], original.blocks[p].angles[1]) << what;
            ++r;
        }
        ASSERT_LT(r, result.blocks.size()) << what;
        // Every message of the kept block is still there, byte for byte, in order,
        // behind the carried ones (the loop above stops only there).
        // After the first kept block the state is the original's after the same block.
        ASSERT_EQ(result.states[r], original.states[p])
            << what << " block " << p << " after " << first;
        ++r;
        ++p;
    }
    EXPECT_EQ(r, result.blocks.size()) << what;
    // The result decodes to the end of every block.
    for (std::size_t k = 0; k < result.blocks.size(); ++k)
        if (!result.blocks[k].spans.empty()) {
            ASSERT_TRUE(result.blocks[k].spans.back().whole) << what << " result block " << k;
        }
}

// The positions a cut of first to last marks, the sign-on blocks left out.
std::vector<bool> cut_marks(const demo_copy& original, std::size_t first, std::size_t last) {
    std::vector<bool> deleted(original.blocks.size(), false);
    for (std::size_t p = first; p <= last; ++p)
        deleted[p] =
            !holds(original.blocks[p], svc_serverinfo) && !holds(original.blocks[p], svc_signonnum);
    return deleted;
}

using CutsRecordingsTest = StoreTest;

TEST_F(CutsRecordingsTest, ACutInTheMiddleKeepsTheStateAndEveryKeptMessage) {
    const std::vector<std::string> names = recordings();
    if (names.empty())
        GTEST_SKIP() << no_recordings();
    const std::string out = output_path();
    for (const std::string& name : names) {
        const demo_copy original = load_copy(name, true);
        if (!original.decodable) {
            std::printf("not cut: %s holds a server info this build does not decode\n",
                        name.c_str());
            continue;
        }
        const std::size_t n = original.blocks.size();
        ASSERT_GT(n, 300U) << name;
        // By blocks: a hundred blocks from the middle on.
        const std::size_t first = n / 2;
        const std::size_t last = first + 99;
        ASSERT_EQ(run_cli({"edit", name, "-o", out, "--delete",
                           std::to_string(first) + "-" + std::to_string(last)}),
                  0)
            << name;
        expect_cut(original, cut_marks(original, first, last), load_copy(out, true),
                   name + " by blocks");
        // By time: from the time of the block a third in to that of two thirds in;
        // a block without a time goes with the block before it.
        std::size_t from = n / 3;
        while (from < n && !original.blocks[from].timed)
            ++from;
        std::size_t to = 2 * n / 3;
        while (to < n && !original.blocks[to].timed)
            ++to;
        ASSERT_LT(to, n) << name;
        // In a demo of several levels the later time may be the lower one.
        const float t1 = std::min(original.blocks[from].time, original.blocks[to].time);
        const float t2 = std::max(original.blocks[from].time, original.blocks[to].time);
        char range[64];
        std::snprintf(range, sizeof range, "%.9g-%.9g", static_cast<double>(t1),
                      static_cast<double>(t2));
        // The range as the program reads it back.
        char* end = nullptr;
        const double lo = std::strtod(range, &end);
        const double hi = std::strtod(end + 1, nullptr);
        std::vector<bool> deleted(n, false);
        bool in = false;
        bool seen = false;
        for (std::size_t p = 0; p < n; ++p) {
            if (original.blocks[p].timed) {
                seen = true;
                const double value = original.blocks[p].time;
                in = value >= lo && value <= hi;
            }
            deleted[p] = seen && in && !holds(original.blocks[p], svc_serverinfo) &&
                         !holds(original.blocks[p], svc_signonnum);
        }
        ASSERT_EQ(run_cli({"edit", name, "-o", out, "--delete-time", range}), 0) << name;
        expect_cut(original, deleted, load_copy(out, true), name + " by time " + range);
    }
    std::filesystem::remove(out);
}

// Every kept block equals the original's with the messages of `dropped` left out.
void expect_removed(const demo_copy& original, const demo_copy& result,
                    bool (*dropped)(const bytes& message), std::size_t expected_removed,
                    const std::string& what) {
    ASSERT_EQ(result.blocks.size(), original.blocks.size()) << what;
    std::size_t removed = 0;
    for (std::size_t p = 0; p < original.blocks.size(); ++p) {
        bytes want;
        for (const message_span& span : original.blocks[p].spans) {
            const bytes message = message_bytes(original.blocks[p], span);
            if (dropped(message))
                ++removed;
            else
                want.insert(want.end(), message.begin(), message.end());
        }
        if (want.empty())
            want.push_back(svc_nop);
        ASSERT_EQ(result.blocks[p].data, want) << what << " block " << p;
    }
    EXPECT_EQ(removed, expected_removed) << what;
}

std::string recording(const char* file) {
    const std::string path = std::string(KELVANE_DEMOS) + "/" + file;
    return std::filesystem::exists(path) ? path : std::string();
}

TEST_F(CutsRecordingsTest, RemovalsDropExactlyTheMessagesNamed) {
    const std::string demo1 = recording("demo1.dem");
    const std::string demo3 = recording("lq-demo3-999.dem");
    if (demo1.empty() || demo3.empty())
        GTEST_SKIP() << "demo1.dem or lq-demo3-999.dem not in " << KELVANE_DEMOS;
    const std::string out = output_path();
    const demo_copy one = load_copy(demo1, false);
    // svc_sound: 420 in demo1 (the recordings' README).
    ASSERT_EQ(run_cli({"edit", demo1, "-o", out, "--remove", "svc_sound"}), 0);
    expect_removed(
        one, load_copy(out, false), [](const bytes& m) { return m[0] == svc_sound; }, 420,
        "svc_sound");
    // Prints that hold "ou": counted from the messages themselves.
    const auto print_ou = [](const bytes& m) {
        const std::string text(m.begin() + 1, m.end());
        return m[0] == svc_print && text.find("ou") != std::string::npos;
    };
    std::size_t prints = 0;
    for (const block_copy& block : one.blocks)
        for (const message_span& span : block.spans)
            prints += print_ou(message_bytes(block, span)) ? 1 : 0;
    ASSERT_GT(prints, 0U);
    ASSERT_LT(prints, 27U); // not every print of the 27
    ASSERT_EQ(run_cli({"edit", demo1, "-o", out, "--remove", "print:ou"}), 0);
    expect_removed(one, load_copy(out, false), print_ou, prints, "print:ou");
    // lq-demo3-999 holds one svc_setpause, of 0 in its sign-on: no pause to cut, the
    // message dropped, everything else as it was.
    const demo_copy three = load_copy(demo3, false);
    ASSERT_EQ(run_cli({"edit", demo3, "-o", out, "--remove-pauses"}), 0);
    expect_removed(
        three, load_copy(out, false), [](const bytes& m) { return m[0] == svc_setpause; }, 1,
        "--remove-pauses");
    std::filesystem::remove(out);
}

TEST_F(CutsRecordingsTest, TrimIntermissionKeepsItsSecondsAndTheLastBlock) {
    const std::string speedrun = recording("lq-speedrun-666.dem");
    if (speedrun.empty())
        GTEST_SKIP() << "lq-speedrun-666.dem not in " << KELVANE_DEMOS;
    const std::string out = output_path();
    const demo_copy original = load_copy(speedrun, true);
    const std::size_t n = original.blocks.size();
    std::size_t at = 0;
    while (at < n && !holds(original.blocks[at], svc_intermission))
        ++at;
    ASSERT_LT(at, n);
    std::size_t timed = at;
    while (!original.blocks[timed].timed)
        --timed;
    for (const char* seconds : {"2", "0.5"}) {
        const double until = original.blocks[timed].time + std::stod(seconds);
        std::vector<bool> deleted(n, false);
        for (std::size_t p = at + 1; p + 1 < n; ++p)
            deleted[p] =
                deleted[p - 1] || (original.blocks[p].timed && original.blocks[p].time > until);
        ASSERT_EQ(run_cli({"edit", speedrun, "-o", out, "--trim-intermission", seconds}), 0);
        expect_cut(original, deleted, load_copy(out, true),
                   std::string("--trim-intermission ") + seconds);
    }
    std::filesystem::remove(out);
}

} // namespace

// The offsets of the time values that continuous time lowers, taken from the index
// (walked, or kept by an edit), are those the full decoders note for every block.
TEST_F(CutsRecordingsTest, TheIndexGivesTheTimeValuesTheDecodersNote) {
    const std::vector<std::string> names = recordings();
    if (names.empty())
        GTEST_SKIP() << no_recordings();
    for (const std::string& name : names) {
        const std::int32_t count = load_recording(name);
        ASSERT_GE(count, 0) << name;
        std::vector<std::int32_t> decoded;
        std::vector<std::int32_t> walked;
        std::vector<std::int32_t> marked;
        std::vector<std::int32_t> kept;
        std::vector<message_span> spans;
        for (std::int32_t slot = 0; slot < count; ++slot) {
            decoded.clear();
            time_offsets = &decoded;
            no_show = 1;
            {
                const current_block current(slot);
                hacknet_message();
            }
            no_show = 0;
            time_offsets = nullptr;
            summaries_reset();
            block_time_offsets(slot, walked);
            block_time_offsets(slot, marked); // from the marks the walk left, where they tell
            keep_indexes(true);
            summaries_reset();
            index_block(slot, spans);
            summaries_reset();
            block_time_offsets(slot, kept);
            keep_indexes(false);
            ASSERT_EQ(walked, decoded) << name << " block " << slot;
            ASSERT_EQ(marked, decoded) << name << " block " << slot;
            ASSERT_EQ(kept, decoded) << name << " block " << slot;
        }
    }
}
