// What the edits inside blocks share: putting and rebuilding payloads, and finding
// messages, levels, times and the size limit of a block. Positions are display
// positions, slots are the store's.
#pragma once

#include "edit/state.h"

#include <cstdint>
#include <vector>

using byte_vector = std::vector<std::uint8_t>;

// Makes `bytes` the payload of `slot`, with the time bound at `time_at` (-1: none).
void put_bytes(std::int32_t slot, const byte_vector& bytes, std::int32_t time_at);

// Rewrites the block in `slot` with only the spans marked in `keep`, moving them
// forward inside its own payload (the block only shrinks, so nothing is allocated);
// a block left with no message gets one svc_nop.
void rebuild(std::int32_t slot, const std::vector<message_span>& all,
             const std::vector<bool>& keep);

bool holds_code(const std::vector<message_span>& all, int code);

// The largest payload an engine accepts under the protocol where `slot` begins.
std::int32_t block_limit(std::int32_t slot);

// Positions where each level begins: 0, then every block holding a server info but
// the first (the blocks before the first server info belong to the first level).
// Read from the blocks as they stand, as earlier edits of the same run left them,
// where levels_seen holds the blocks as loaded.
std::vector<std::int32_t> indexed_level_starts(std::int32_t count);

// The four bytes of the time bound in the block at `position`, or null.
const std::uint8_t* bound_time(std::int32_t position);
