// The entity stream of the FTE-prefixed recordings: every code 86 read entry by entry
// and written back gives its own bytes, and the entity table tracks every block.
#include "edit/entities.h"

#include "capture.h"
#include "edit/cuts.h"
#include "edit/state.h"
#include "load/load.h"
#include "message/codes.h"
#include "message/protocol.h"
#include "message/reader.h"
#include "message/trace.h"
#include "recordings.h"
#include "store/store.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace {

using EntityRecordings = StoreTest;

// Every code 86 read into entries and written back from them through the codec.
TEST_F(EntityRecordings, EveryStreamWrittenBackFromItsEntriesGivesItsBytes) {
    // Counts the streams actually compared, so a run that found none is reported as skipped and
    // not as passed.
    std::int64_t streams = 0;
    for (const std::string& name : recordings()) {
        const std::int32_t count = load_recording(name);
        ASSERT_GE(count, 0) << name;
        // Lives as long as one recording: the layout set by an earlier message governs the blocks
        // after it, and the next recording starts afresh.
        codec_protocol state;
        std::vector<entity_entry> entries;
        for (std::int32_t slot = 0; slot < count; ++slot) {
            const demo_block& block = net_message[slot];
            codec_message m;
            for (std::int32_t at = 0; at < block.cursize;) {
                // Reading may change the state, so the copy keeps the layout this message was read
                // under; the write below must use that one.
                codec_protocol before = state;
                const std::int32_t next = codec_read(block.data, block.cursize, at, state, m);
                if (m.code == svcfte_updateentities && (before.pext2 & 0x08U) != 0) {
                    stream_entries(m, entries);
                    codec_message back;
                    back.code = m.code;
                    // These two fields belong to the stream and not to an entry, so they are
                    // copied from the message read, ahead of the entries.
                    for (const codec_field& f : m.fields)
                        if (std::string_view(f.name) == "input_ack" ||
                            std::string_view(f.name) == "Time")
                            back.fields.push_back(f);
                    for (const entity_entry& entry : entries) {
                        // A reset of all is also written as a removal, with entity number 0; a
                        // removal carries no fields after its number.
                        const bool remove = entry.kind != entity_entry_kind::delta;
                        codec_add_int(back, remove ? "remove" : "entity", entry.delta.number, true);
                        if (!remove)
                            add_delta_fields(back, entry.delta);
                    }
                    std::vector<std::uint8_t> bytes;
                    codec_error error;
                    ASSERT_TRUE(codec_write(back, before, bytes, error))
                        << name << " " << error.reason;
                    // Compares the whole message, from its command byte at the old offset up to
                    // where the next one begins.
                    ASSERT_EQ(bytes, std::vector<std::uint8_t>(block.data + at, block.data + next))
                        << name << " block " << slot << " offset " << at;
                    ++streams;
                }
                at = next;
            }
        }
    }
    if (streams == 0)
        GTEST_SKIP() << "no FTE-prefixed recording in " << KELVANE_DEMOS;
}

// What a client draws after each block: the live entities and their states.
struct drawn {
    // The two vectors run in parallel: states[i] belongs to entity live[i]. What the table still
    // holds for entities no longer live is left out and cannot cause a difference.
    std::vector<std::int32_t> live;
    std::vector<entity_values> states;
    bool operator==(const drawn&) const = default;
};

std::vector<drawn> drawn_per_block(std::int32_t count, std::vector<bool>* streams = nullptr) {
    std::vector<drawn> out;
    // One table serves all blocks, since a delta changes only its own fields and builds on the
    // blocks before it.
    entity_table table;
    std::vector<message_span> spans;
    for (std::int32_t p = 0; p < count; ++p) {
        // Goes by position through find_index, so the walk also follows the order left by a cut. A
        // negative result is taken as a block without an entity stream.
        const bool stream = entities_apply_block(table, find_index(p), spans) >= 0;
        if (streams != nullptr)
            streams->push_back(stream);
        drawn d{live_entities(table), {}};
        for (const std::int32_t n : d.live)
            d.states.push_back(table.current[static_cast<std::size_t>(n)]);
        out.push_back(std::move(d));
    }
    return out;
}

TEST_F(EntityRecordings, AfterACutEveryBlockFromTheNextStreamOnDrawsTheOriginals) {
    std::int32_t cut = 0;
    for (const std::string& name : recordings()) {
        const std::int32_t count = load_recording(name);
        ASSERT_GE(count, 0) << name;
        std::vector<bool> streams;
        // Must be taken before the cut, which changes the blocks in the store.
        const std::vector<drawn> original = drawn_per_block(count, &streams);
        if (std::find(streams.begin(), streams.end(), true) == streams.end())
            continue;
        // A third of the demo from its middle on; the sign-on blocks stay.
        std::vector<bool> deleted(static_cast<std::size_t>(count), false);
        // Integer division comes first: with 100 blocks this marks positions 33 to 65.
        for (std::int32_t p = count / 3; p < count / 3 * 2; ++p)
            deleted[static_cast<std::size_t>(p)] = true;
        // Clears marks, so it must run before the kept positions are collected.
        protect_signon(count, deleted);
        std::vector<std::int32_t> kept; // the original position of each kept block
        for (std::int32_t p = 0; p < count; ++p)
            if (!deleted[static_cast<std::size_t>(p)])
                kept.push_back(p);
        std::int32_t left = count;
        // The last argument of plan_cut asks for the entity rewrites; with false none are planned
        // and the comparison below could fail.
        make_cut(plan_cut(deleted, count, true), deleted, left);
        ASSERT_EQ(left, static_cast<std::int32_t>(kept.size())) << name;
        const std::vector<drawn> after = drawn_per_block(left);
        bool synced = true;
        for (std::size_t k = 0; k < kept.size(); ++k) {
            const auto p = static_cast<std::size_t>(kept[k]);
            // A gap between neighbouring kept positions marks a deleted run. With 9 blocks and 3
            // to 5 deleted, the gap shows at k = 3, position 6.
            if (k > 0 && kept[k - 1] + 1 != kept[k])
                synced = false; // behind a run: equal again from its first stream on
            // The block holding the stream is itself compared. Kept blocks between the run and
            // that stream are not, as they may still draw the state from before the run.
            synced = synced || streams[p];
            if (synced) {
                ASSERT_EQ(after[k], original[p]) << name << " block " << p;
            }
        }
        ++cut;
    }
    if (cut == 0)
        GTEST_SKIP() << "no FTE-prefixed recording in " << KELVANE_DEMOS;
}

} // namespace
