// Editing and output: the time listing, the block deletion and the demo writer.
#pragma once

#include <cstdint>

// The writer's running camera-roll angle, carried from one write to the next.
extern std::int32_t roll;

// Lists the time of every tenth block in display order, 25 lines a page.
void times(std::int32_t count);

// Asks for a range of display positions and deletes it, lowering `count`.
void delblock(std::int32_t& count);

// Asks for a CD track, a file name and a roll step, and writes the blocks in
// display order to a new demo with the camera-roll effect.
void writefile(std::int32_t count);

// Returns the roll to its start state.
void edit_reset();
