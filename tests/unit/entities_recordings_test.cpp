// The entity stream of the FTE-prefixed recordings: every code 86 read entry by entry
// and written back gives its own bytes, and the entity table tracks every block.
#include "edit/entities.h"

#include "capture.h"
#include "console/console.h"
#include "edit/state.h"
#include "message/codes.h"
#include "message/decoders.h"
#include "message/protocol.h"
#include "message/reader.h"
#include "message/trace.h"
#include "recordings.h"
#include "store/store.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Loads a recording as start-up does; the block count, or -1 when it cannot be read.
std::int32_t load_recording(const std::string& path) {
    reset_all();
    demofile = std::fopen(path.c_str(), "rb");
    if (demofile == nullptr)
        return -1;
    ReadHeader(demofile);
    loadall();
    hold_blocks();
    processall(blocks_loaded);
    return blocks_loaded;
}

using EntityRecordings = StoreTest;

TEST_F(EntityRecordings, EveryStreamWrittenBackGivesItsBytes) {
    const std::vector<std::string> names = recordings();
    if (names.empty())
        GTEST_SKIP() << "no recordings in " << KELVANE_DEMOS;
    std::int64_t streams = 0;
    for (const std::string& name : names) {
        const std::int32_t count = load_recording(name);
        ASSERT_GE(count, 0) << name;
        entity_table table;
        std::vector<message_span> spans;
        std::vector<entity_entry> entries;
        for (std::int32_t slot = 0; slot < count; ++slot) {
            entities_apply_block(table, slot, spans);
            msg_blockcount = slot;
            no_show = 1;
            begin_block_protocol();
            for (const message_span& span : spans) {
                if (span.code == svc_serverinfo) {
                    msg_readcount = span.offset + 1;
                    decode_message(span.code);
                }
                if (span.code != svcfte_updateentities || !fte_deltas())
                    continue;
                ASSERT_TRUE(read_entity_stream(span.offset, entries)) << name << " block " << slot;
                const std::uint8_t* data = net_message[slot].data + span.offset;
                const std::int32_t head = fte_predinfo() ? 7 : 5;
                std::vector<std::uint8_t> bytes(data, data + head);
                for (const entity_entry& entry : entries) {
                    write_entity_word(bytes, entry.delta.number,
                                      entry.kind != entity_entry_kind::delta);
                    if (entry.kind == entity_entry_kind::delta)
                        write_entity_delta(bytes, entry.delta);
                }
                write_entity_word(bytes, 0, false);
                ASSERT_EQ(bytes, std::vector<std::uint8_t>(data, data + span.length))
                    << name << " block " << slot << " offset " << span.offset;
                ++streams;
            }
            no_show = 0;
        }
    }
    if (streams == 0)
        GTEST_SKIP() << "no FTE-prefixed recording in " << KELVANE_DEMOS;
}

} // namespace
