// Editing and output: the time listing, the block deletion and the demo writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The writer's running camera-roll angle, carried from one write to the next.
extern std::int32_t roll;

// Lists the time of every tenth block in display order, 25 lines a page.
void times(std::int32_t count);

// Asks for a range of display positions and deletes it, lowering `count`.
void delblock(std::int32_t& count);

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
bool writedemo_stream(std::FILE* out, std::int32_t cd_track, std::int32_t count,
                      std::int32_t step);

// Returns the roll to its start state.
void edit_reset();
