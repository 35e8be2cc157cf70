// The program's console dialogue: banner, demo name, loading and the command loop.
#pragma once

#include "file/output.h"

#include <cstdint>
#include <string>

// Appends `extension` to `name` unless the name already has one: a full stop met
// before any forward slash, searching from the end, that is not the first character.
void SetExtension(const char* extension, std::string& name);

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
    bool store_full = false;  // more blocks follow the last slot
};

enum class demo_opened : std::uint8_t { loaded, not_opened, out_of_memory };

// Opens the demo `name`, reads its header line and loads its blocks into the empty
// store, then closes it. Every failure and warning goes to standard error, failures
// as "kelvane: NAME: ..." and warnings behind `warning_prefix`; the rest is left in
// `demo`. not_opened and out_of_memory (a negative length included) load nothing
// usable. The silent pass of a loaded demo goes on on other threads: the caller waits
// for it (silent_walk_wait) before it reads the blocks.
demo_opened load_demo(const std::string& name, const char* warning_prefix, loaded_demo& demo);

// Decodes every block in display order with output off, binding each block to the
// time value of its last time message.
void processall(std::int32_t count);

// Runs the whole dialogue; returns its exit status. With `demo_name` the demo of
// that name (extension added as at the prompt) is opened without the name prompt.
// Writes go through `calls` (a test's table makes them fail).
int kelvane_main(const char* demo_name = nullptr, const file_calls& calls = system_calls);

// Flushes standard output at the end of the program. When anything written to it
// failed, prints why on standard error and returns 1; otherwise returns `status`.
int checkstdout(int status);

// Returns every module's process-wide state to its start, releasing the payloads,
// so that the program can run again in the same process (tests, fuzzing).
void kelvane_reset();
