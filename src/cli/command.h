// What the commands of the command line share: their handlers, the loading of a
// demo for a command, the checks of block ranges and the one write path.
#pragma once

#include "cli/args.h"
#include "edit/pipeline.h"
#include "file/output.h"
#include "message/protocol.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// The commands, one file each; each returns the exit status.
int run_info(const arguments& args);
int run_trace(const arguments& args);
int run_times(const arguments& args);
int run_edit(const arguments& args);
int run_join(const arguments& args);
int run_split(const arguments& args);
int run_dump(const arguments& args);
int run_build(const arguments& args);
int run_convert(const arguments& args);

// The plan of a dry run of the edit of `name`: each removal with its count, each
// pause and trim, and each run of the cut with what is carried over it, as lines of
// text or as one JSON object on standard output; `bytes` are those a write gives.
void print_plan(const std::string& name, const edit_request& request, const edit_result& done,
                std::int64_t bytes, bool json);

// Before a split into `prefix`: the files named as its parts are (PREFIX-N.dem, N
// one or more decimal digits; folders left alone) refuse the split, after an error
// line that names them, or with `force` are removed. False when the split must stop.
bool clear_old_parts(const std::string& prefix, bool force);

// The descriptor of standard output on every host.
constexpr int standard_output = 1;

bool output_is_terminal();

// Loads the demo of that name into the store (emptied first) with its silent pass;
// with `header`, the header line's bytes as the file holds them go there. False
// after the file's error line; a file that is no demo fails too. With `digest` the
// silent pass makes the blocks' digests too (block_digests); with `hold`, it reads the
// blocks into the memory that hold_blocks then takes.
bool open_for_command(const std::string& name, std::int32_t& track, std::int32_t& count,
                      std::string* header = nullptr, block_digest digest = nullptr,
                      bool hold = false);

// The ranges checked against the demo's count, as positions first to last; false
// after the usage error naming the first block that is not there.
bool resolve_ranges(const std::vector<block_range>& ranges, std::int32_t count,
                    const std::string& name, std::vector<position_range>& out);

// Writes a demo into the open output and commits it; false when a write failed.
using demo_writer = std::function<bool(output_file& out)>;

// The one place where a command hands a demo to the safe write, to the file
// `output` or to standard output for "-". When `write` fails and `failed_input` is
// set (a demo it read failed, its error line printed) the output is undone
// silently; any other failure is reported. The status is 0, or 1.
int write_output(const std::string& output, const demo_writer& write, const bool& failed_input);

// Runs the command `body`; memory it cannot have fails it with the one line
// "kelvane: NAME: out of memory while DOING" (NAME: its first operand, else
// `command`), status 1, an output begun undone as its write goes out of scope.
int within_memory(const arguments& args, const char* command, const char* doing,
                  int (*body)(const arguments&));

// Appends the rest of `file` to `bytes`; false when a read failed.
bool read_rest(std::FILE* file, std::string& bytes);

// `text` for a line of text output: every control byte and every byte outside
// printable ASCII as \xNN (two lower-case hex digits), so a name stays one line.
std::string printable(const std::string& text);

// A demo's name in diagnostics: "standard input" for "-", otherwise printable.
std::string shown_name(const std::string& name);

// `text` as a JSON string, quotes included: quote, backslash and control bytes are
// escaped, and every byte above 0x7F is taken as a Latin-1 character (\u00XX).
std::string json_string(const std::string& text);
