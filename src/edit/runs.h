// Runs of levels: the summary of each level of the loaded demo, and the block
// edits that joining demos into one run makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One level of the loaded demo: a server info and the blocks up to the next one
// (the blocks before the first server info go with the first level). Blocks are
// display positions; times are the blocks' bound time values.
struct level_summary {
    std::string map;   // the first model name of the server info, empty when none
    std::string title; // the server info's level name
    std::int32_t protocol = 0;
    std::uint32_t flags = 0;
    std::int32_t first_block = 0;
    std::int32_t last_block = 0;
    std::optional<double> first_time;
    std::optional<double> last_time;
    // The last time read before the level's first intermission, finale or cutscene.
    std::optional<double> completed;
    std::int32_t kills = 0; // stats 14, 12, 13 and 11 at the level's end
    std::int32_t total_kills = 0;
    std::int32_t secrets = 0;
    std::int32_t total_secrets = 0;
    std::optional<std::int32_t> cd_track; // the first byte of its last CD track message
};

// The levels of the `count` loaded blocks, after a silent pass that made the blocks'
// digests with level_digest (and filled levels_seen); empty when the demo holds no
// server info. Read before any edit: the digests are of the blocks as loaded. With
// `times`, the bound time value of each block too, from the same reading.
std::vector<level_summary> summarise_levels(std::int32_t count,
                                            std::vector<std::optional<float>>* times = nullptr);

// The silent pass's digest of a block for summarise_levels (a block_digest).
void level_digest(std::int32_t slot, bool extended_at_start,
                  const std::vector<std::int32_t>& starts, const std::vector<std::int32_t>& times,
                  std::vector<std::uint8_t>& out);

// The display positions at which each level's blocks begin, one per server info of
// levels_seen: the first is 0, each further one the position of its block.
std::vector<std::int32_t> level_starts(std::int32_t count);

// Where the bytes of a demo go: takes `size` bytes, false when they cannot be
// written.
using byte_sink = std::function<bool(const std::uint8_t* bytes, std::size_t size)>;

// Writes the block at display position `position` as the file holds it, its head
// and payload as read.
bool write_block(const byte_sink& out, std::int32_t position);

// Writes the block at display position `position` as write_block does, ending its
// payload with svc_disconnect when none of its messages is one: the last block of a
// demo that is to end where the engine stops playing. A block already at the
// engine's size limit is written as read and the disconnect follows in a block of
// its own.
bool write_ending_block(const byte_sink& out, std::int32_t position);

// True when the block at `position` is such a block of its own: a lone disconnect
// with the view angles of the block before it, which is at the size limit and holds
// no disconnect. A join leaves it out.
bool is_ending_of_its_own(std::int32_t position);

// Writes the block at display position `position` with every disconnect message
// removed when `drop_disconnects` is set, and every stuffed "reconnect\n" command
// turned into nop bytes of the message's length when `drop_reconnects` is set. A
// block that is left with no message gets one nop. Every other byte is written as
// read.
bool write_joined_block(const byte_sink& out, std::int32_t position, bool drop_disconnects,
                        bool drop_reconnects);

// Seconds as minutes:seconds.milliseconds ("1:23.456"), rounded to the millisecond.
std::string clock_text(double seconds);
