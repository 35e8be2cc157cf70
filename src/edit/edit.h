// Editing and output: the time listing, the block deletion and the demo writer.
#pragma once

#include "file/output.h"

#include <cstdint>
#include <string>
#include <vector>

// The writer's running camera-roll angle, carried from one write to the next.
extern std::int32_t roll;

// Lists the time of every tenth block in display order, 25 lines a page.
void times(std::int32_t count);

// Prints the time listing's line for every `step`-th display position, without
// pages and prompts.
bool listtimes(std::int32_t count, std::int32_t step);

// Asks for a range of display positions and deletes it, lowering `count`.
void delblock(std::int32_t& count);

// Deletes display positions start to end, releasing their payloads and lowering
// `count`. False, with nothing changed, unless 0 <= start <= end < count.
bool deleteblocks(std::int32_t start, std::int32_t end, std::int32_t& count);

// Before deleting the positions marked in `deleted` (one flag per display position
// of `count`), lowers the time messages behind each run of marked positions so that
// the kept blocks' times go on without a jump.
void closetimegaps(const std::vector<bool>& deleted, std::int32_t count);

// Asks for a CD track, a file name and a roll step, and writes the blocks in
// display order to a new demo with the camera-roll effect. A failed write prints
// "not successful." on standard output and its reason on standard error.
void writefile(std::int32_t count, const file_calls& calls = system_calls);

// Writes the blocks in display order to `out` (opened) with the CD track and the
// roll step, and commits it; on success the roll and each written record's third
// angle take the values written. False when the write failed; then `out` has undone
// it, its reason() says why, and nothing else has changed.
bool writedemo(output_file& out, std::int32_t cd_track, std::int32_t count, std::int32_t step);

// The roll after one block's step: a 32-bit two's-complement addition, then 0 only
// when it lands exactly on 360.
std::int32_t roll_step(std::int32_t value, std::int32_t step);

// Prints "kelvane: NAME: cannot write: REASON" on standard error.
void report_write_failure(const std::string& name, const output_file& out);

// Returns the roll to its start state.
void edit_reset();
