// Conversion between protocols: every block of the loaded demo re-encoded in the
// layouts of another protocol, and the extension prefix's streams turned into the
// messages that a plain client reads.
//
// Each message is read into its fields under the protocol state in effect where it
// stands and written under the target's (codec.h). A block whose state is the
// target's and that holds nothing to change keeps its bytes. Behind the extension
// prefix with replacement deltas, the entity table (entities.h) follows the stream,
// and every block that holds it gets, in place of code 86, an svc_time at its start
// with the stream's time, an svc_clientdata built from the stats and the prediction
// fields of the view entity, and one fast update for every live entity, carrying each
// field that differs from that entity's baseline. Baselines and statics become the
// plain ones; what a plain client does not read is dropped and counted by kind.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The protocol a conversion writes.
struct convert_target {
    bool given = false;        // false: each level's base protocol, its flags kept
    std::int32_t protocol = 0; // 15, 666 or 999
    std::uint32_t flags = 0;   // 999 only
};

struct convert_result {
    std::int32_t blocks = 0;    // blocks converted
    std::int64_t reencoded = 0; // messages written anew (not copied as bytes)
    std::int64_t copied = 0;    // messages kept byte for byte
    // The kinds dropped, with their counts, in the order first met.
    std::vector<std::pair<std::string, std::int64_t>> dropped;
    // Set when a value does not fit the target: the block (display position), the
    // message's name and what does not fit.
    std::string error;
};

// Converts the blocks at positions 0 to count - 1, rewriting their payloads in
// memory. False with result.error set when a value does not fit the target; the
// blocks are then partly converted and must not be written. Memory that cannot be
// had throws std::bad_alloc, with the same effect.
bool convert_blocks(const convert_target& target, std::int32_t count, convert_result& result);

// Reads "15", "666", "999" or "999:FLAGS" (FLAGS in decimal, or hexadecimal after
// 0x). False when it is none of them.
bool parse_convert_target(const std::string& text, convert_target& target);
