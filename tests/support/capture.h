// Test support: loads payloads into the store and captures the trace they print.
#pragma once

#include "demo_builder.h"
#include "store/store.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The line that ends a message cut short by the end of its block.
inline const std::string cut_short = "  CUT SHORT: the block ends inside this message;\n";

// Returns every module's process-wide state to its start.
void reset_all();

// A folder of this test process's own for the files its tests write (the suite runs
// its tests in parallel processes, and once more shuffled beside them): made at the
// first call, removed with everything in it when the process ends.
const std::string& private_folder();

// The names in `folder`, sorted.
std::vector<std::string> names_in(const std::string& folder);

// Puts `data` into slot `slot` as a loaded block (the slot is not counted).
void load_block(const demo::bytes& data, std::int32_t slot = 0, demo::vec3 angles = {0, 0, 0});

// Loads `file` as start-up loads a demo, through the program's silent pass
// (processall), then holds every payload in memory; returns how loading ended.
load_result load_demo_file(const demo::file& file);

// Loads the demo file at `path` as start-up does (after reset_all), then holds every
// payload in memory; its block count, or -1 when it does not load.
std::int32_t load_recording(const std::string& path);

// The payloads as the blocks of a demo file (zero angles), loaded as above.
load_result load_demo_blocks(const std::vector<demo::payload>& blocks);

// Runs `work` with the trace going to a memory stream; returns what it printed.
std::string capture_trace(const std::function<void()>& work);

// Decodes slot 0 holding `data` with output on; returns the trace.
std::string trace_block(const demo::bytes& data);

// Result of a decoder called on its own.
struct decoded {
    std::string text;          // lines printed with output on
    std::int32_t cursor;       // msg_readcount after the decoder
    std::int32_t quiet_cursor; // msg_readcount after the same decoder with no_show up
    std::string quiet_text;    // what the quiet run printed (must be empty)
};

// Puts `data` into slot 0 with the cursor at 0 and calls `decoder` twice, once
// traced and once quiet.
decoded run_decoder(const std::function<void()>& decoder, const demo::bytes& data);

// Runs `decoder` on `data` and checks that the traced run prints exactly `trace`,
// and that both runs stop at `cursor`, the quiet one printing nothing.
void expect_decoded(const std::function<void()>& decoder, const demo::bytes& data,
                    const std::string& trace, std::int32_t cursor, const std::string& what);

// One row of a decoder's table: the bytes after the command byte, the exact trace
// and the cursor after the message.
struct decoder_row {
    const char* what; // the fault the row catches
    demo::bytes payload;
    std::string trace;
    std::int32_t cursor;
};

// Checks every row with expect_decoded.
template <std::size_t N> void expect_rows(void (*decoder)(), const decoder_row (&rows)[N]) {
    for (const decoder_row& row : rows)
        expect_decoded(decoder, row.payload, row.trace, row.cursor, row.what);
}

// Fixture that resets every module before each test.
class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override { reset_all(); }
    void TearDown() override { reset_all(); }
};
