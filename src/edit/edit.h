// Editing and output: the time listing, the block deletion and the demo writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// The writer's running camera-roll angle, carried from one write to the next.
extern std::int32_t roll;

// Lists the time of every tenth block in display order, 25 lines a page.
void times(std::int32_t count);

// Prints the time listing's line for every `step`-th display position, without
// pages and prompts.
void listtimes(std::int32_t count, std::int32_t step);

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
// display order to a new demo with the camera-roll effect.
void writefile(std::int32_t count);

// Writes the blocks in display order to the file `name` with the CD track and the
// roll step; on success the roll and each written record's third angle take the
// values written. False when the write failed; then nothing has changed.
bool writedemo(const std::string& name, std::int32_t cd_track, std::int32_t count,
               std::int32_t step);

// The same onto a stream that is open for writing (standard output, a device),
// with no temporary file.
bool writedemo_stream(std::FILE* out, std::int32_t cd_track, std::int32_t count, std::int32_t step);

// Writes the bytes of a demo onto the stream it is given; false at a failed write.
using demo_body = std::function<bool(std::FILE*)>;

// Writes what `body` produces to the file `name` along the same safe paths as
// writedemo (a fresh file renamed over the name, the old bytes put back when the
// write fails); nothing in the store changes. False when the write failed.
bool writebody(const std::string& name, const demo_body& body);

// The same onto a stream that is open for writing, with no temporary file.
bool writebody_stream(std::FILE* out, const demo_body& body);

// Steps of writedemo that its seam sees.
enum class write_step : std::uint8_t { begin, write, flush, close, rename, succeeded, failed };

// Test-only seam of writedemo, null in the program. Called with begin when a write
// of `count` blocks to `name` starts and with succeeded or failed when it ends (the
// result is ignored then), and before each write, flush, close and rename of the
// demo's file (name null), where true makes that step fail as a failing system call
// would.
extern bool (*write_hook)(write_step step, const char* name, std::int32_t count);

// Returns the roll and the seam to their start state.
void edit_reset();
