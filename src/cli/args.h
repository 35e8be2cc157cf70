// The command line's arguments: the option table, the parser and the readers of
// option values. The table also prints the options part of the help.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class opt : std::uint8_t {
    json,
    all,
    output,
    del,
    del_time,
    cd,
    roll,
    cont,
    whole,
    remove,
    pauses,
    trim_intermission,
    trim_finale,
    dry_run,
    protocol,
    no_reconnect,
    force,
    help,
    version,
};

// A row of the option table: its names, the name of its value (null when it takes
// none), the commands that take it, their names separated by blanks (every command
// and the dialogue when null), the line of their usage that shows it (0: none, as
// for an option their operands name), whether it may be given again, each time
// adding to the others ("..." in the usage), and its text in the help (lines after
// the first begin at the text's column).
struct option_row {
    opt id;
    const char* long_name;
    char short_name;
    const char* value;
    const char* commands;
    std::uint8_t usage_line;
    bool repeats;
    const char* help;
};

struct given_option {
    const option_row* row;
    std::string value;
};

struct arguments {
    std::vector<given_option> options;
    std::vector<std::string> operands;
};

// Long options as --name, --name=VALUE or --name VALUE, short ones as -x, -xVALUE or
// -x VALUE; options and operands may be mixed, "--" ends the options and "-" is an
// operand. Reads argv[first] to argv[argc - 1]. False with `error` set on a wrong
// option.
bool parse_arguments(int argc, char** argv, int first, arguments& out, std::string& error);

bool has_option(const arguments& args, opt id);

// The value of the last option `id` given, or `fallback` when none is.
std::string option_value(const arguments& args, opt id, std::string fallback = {});

// True when the command `command` (null: the dialogue) takes the option.
bool option_applies(const option_row& row, const char* command);

// The options of `command` in its usage lines, from the option table: "[--NAME
// VALUE]" each, blanks between them and a line feed between usage lines.
std::string usage_options(const char* command);

// Prints the options part of the help from the option table.
void print_options();

// Prints "kelvane: TEXT" and the hint to --help on standard error; returns 2.
int usage_error(const std::string& text);

// Prints "kelvane: NAME: TEXT" on standard error; returns 1.
int file_error(const std::string& name, const std::string& text);

// A range of block numbers; `last` is empty for an open end ("300-").
struct block_range {
    std::int32_t first;
    std::optional<std::int32_t> last;
};

// BLOCKS: numbers and ranges joined by commas, such as 0-99,120,300-.
bool parse_blocks(const std::string& text, std::vector<block_range>& ranges);

// Seconds: a finite number without sign or leading blank.
bool parse_seconds(const std::string& text, double& value);

// T1-T2 or T1- (to the end), in seconds.
bool parse_time_range(const std::string& text, double& first, double& last);

// An integer as the prompts take it: sign, decimal, octal after 0, hex after 0x.
enum class int_parse : std::uint8_t { number, not_a_number, out_of_range };
int_parse parse_int(const std::string& text, std::int32_t& value);
