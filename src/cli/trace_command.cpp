// The trace command: the decoded trace of the given blocks, or of all.
#include "cli/command.h"

#include "message/decoders.h"
#include "message/trace.h"
#include "store/store.h"

#include <cstdint>
#include <string>
#include <vector>

int run_trace(const arguments& args) {
    if (args.operands.empty() || args.operands.size() > 2)
        return usage_error("trace: give one demo and at most one list of blocks");
    std::vector<block_range> ranges;
    if (args.operands.size() == 2 && !parse_blocks(args.operands[1], ranges))
        return usage_error("trace: bad list of blocks '" + args.operands[1] + "'");
    const std::string& name = args.operands[0];
    std::int32_t track = 0;
    std::int32_t count = 0;
    if (!open_for_command(name, track, count))
        return 1;
    std::vector<position_range> positions;
    if (args.operands.size() == 1)
        positions.push_back({0, count - 1}); // every block, none in an empty demo
    else if (!resolve_ranges(ranges, count, name, positions))
        return 2;
    // More than one block: a line names each block before its trace.
    std::int64_t traced = 0;
    for (const position_range& range : positions)
        traced += range.last - range.first + 1;
    // Nothing but the traces goes to standard output here, so their text is written
    // in large pieces rather than once per block.
    const trace_batch batch;
    for (const position_range& range : positions) {
        for (std::int32_t p = range.first; p <= range.last; ++p) {
            if (traced > 1)
                show("block %i\n", p);
            msg_blockcount = find_index(p);
            if (!fetch_block(msg_blockcount))
                return 1;
            hacknet_message();
        }
    }
    return 0;
}
