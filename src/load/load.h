// The loader below both front ends: opening and loading a demo with its silent
// pass, the end-of-program check of standard output, and the reset of every module.
#pragma once

#include "message/protocol.h"
#include "store/store.h"

#include <cstdint>
#include <string>

// What loading a demo found, for the caller to report in its own way.
struct loaded_demo {
    std::int32_t track = 0; // the header line's CD track
    std::int32_t count = 0; // blocks loaded
    // The header line's bytes as the file holds them (for writers that keep it as
    // read); the line "%i\n" of the track when the file cannot go back (a pipe).
    std::string header;
    // Why the bytes are no demo (the first line is no number, no whole block, ...),
    // or null. The blocks loaded stay usable.
    const char* not_a_demo = nullptr;
    bool read_failed = false; // a read failed; the blocks before it are loaded
    // A refused length ended the blocks before the end of the file: the blocks
    // loaded are not all the file holds.
    bool stopped_early = false;
};

enum class demo_opened : std::uint8_t { loaded, not_opened, out_of_memory };

// Opens the demo `name` ("-": standard input), reads its header line and loads its
// blocks into the empty store with the silent pass (processall). Every failure and
// warning goes to standard error behind `prefix` (the front end's way of naming the
// demo; when it is empty, failures begin "kelvane: NAME: " and warnings nothing);
// the rest is left in `demo`. not_opened and out_of_memory load nothing usable; a
// refused length (negative, or above MAX_BLOCK_SIZE) ends the blocks with a warning,
// and those before it stay usable. Without `wait` the silent pass of a loaded demo
// still goes on, on other threads, when it returns: the caller waits for it
// (silent_walk_wait) before it reads the blocks or the levels. With `digest` the
// silent pass makes the blocks' digests (block_digests). With `hold`, a caller that
// holds the blocks once loaded (hold_blocks) has the pass read them into that memory.
demo_opened load_demo(const std::string& name, const char* prefix, loaded_demo& demo,
                      bool wait = true, block_digest digest = nullptr, bool hold = false);

// The silent pass, run while the blocks load: loads the rest of demofile (its header
// line read) into the empty store and decodes each block with output off on other
// threads as its piece of the file arrives, binding it to the time value of its last
// time message and gathering the levels. Returns how loading ended (loadall), the
// pass done.
load_result processall();

// Flushes standard output at the end of the program. When anything written to it
// failed, prints why on standard error and returns 1; otherwise returns `status`.
int checkstdout(int status);

// Returns every module's process-wide state to its start, releasing the payloads,
// so that the program can run again in the same process (tests, fuzzing).
void kelvane_reset();
