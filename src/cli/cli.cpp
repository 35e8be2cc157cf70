// The command-line front end: options, the table of commands and the commands.
//
// Every command loads its demo through the same store, silent pass and editing code
// as the dialogue; only the way answers arrive differs. Results go to standard
// output, every diagnostic to standard error, and nothing prompts.
#include "cli/cli.h"

#include "console/console.h"
#include "edit/edit.h"
#include "message/decoders.h"
#include "message/protocol.h"
#include "message/trace.h"
#include "store/bytes.h"
#include "store/intscan.h"
#include "store/store.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr const char* program_version = KELVANE_VERSION; // the project's version, set by the build

constexpr const char* usage_text =
    "Usage: kelvane                      start the dialogue (prompts on standard input)\n"
    "       kelvane DEMO                 start the dialogue with DEMO opened\n"
    "       kelvane info [--json] DEMO...\n"
    "       kelvane trace DEMO [BLOCKS]\n"
    "       kelvane times DEMO [--all]\n"
    "       kelvane edit DEMO -o OUT [--delete BLOCKS]... [--delete-time T1-T2]...\n"
    "                    [--cd N] [--roll STEP] [--continuous-time]\n"
    "\n"
    "Commands:\n"
    "  info    one summary per demo: size, CD track, blocks, protocol, map, times\n"
    "  trace   the decoded trace of the given blocks (all when none)\n"
    "  times   the time listing without pages (every tenth block; every one with --all)\n"
    "  edit    delete blocks and write a new demo (-o - writes to standard output)\n"
    "\n"
    "Options:\n"
    "  -j, --json              info: one JSON object per line\n"
    "  -a, --all               times: list every block\n"
    "  -o, --output OUT        edit: the demo to write, - for standard output\n"
    "  -d, --delete BLOCKS     edit: delete blocks by number in the file as loaded\n"
    "  -t, --delete-time T1-T2 edit: delete the blocks whose time is from T1 to T2 s\n"
    "  -c, --cd N              edit: the CD track to write (default: the demo's own)\n"
    "  -r, --roll STEP         edit: the camera roll step in degrees (default 0)\n"
    "  -C, --continuous-time   edit: lower the times after each cut so they go on\n"
    "  -h, --help              this text\n"
    "  -V, --version           the program's name and version\n"
    "\n"
    "BLOCKS is a list of numbers and ranges such as 0-99,120,300- (300- runs to the end).\n"
    "Exit status: 0 done, 1 a demo could not be read or written, 2 a wrong argument.\n";

enum class opt : std::uint8_t { help, version, json, all, output, del, del_time, cd, roll, cont };

constexpr unsigned bit(opt o) {
    return 1U << static_cast<unsigned>(o);
}

// A row of the option table: its long and short names and whether it takes a value.
struct option_row {
    const char* long_name;
    char short_name;
    bool takes_value;
    opt id;
};

constexpr option_row option_rows[] = {
    {"help", 'h', false, opt::help},
    {"version", 'V', false, opt::version},
    {"json", 'j', false, opt::json},
    {"all", 'a', false, opt::all},
    {"output", 'o', true, opt::output},
    {"delete", 'd', true, opt::del},
    {"delete-time", 't', true, opt::del_time},
    {"cd", 'c', true, opt::cd},
    {"roll", 'r', true, opt::roll},
    {"continuous-time", 'C', false, opt::cont},
};

struct given_option {
    const option_row* row;
    std::string value;
};

struct arguments {
    std::vector<given_option> options;
    std::vector<std::string> operands;
};

// A range of block numbers; `last` is empty for an open end ("300-").
struct block_range {
    std::int32_t first;
    std::optional<std::int32_t> last;
};

struct time_range {
    double first;
    double last;
};

int usage_error(const std::string& text) {
    std::fprintf(stderr, "kelvane: %s\nTry 'kelvane --help' for more information.\n", text.c_str());
    return 2;
}

int file_error(const std::string& name, const std::string& text) {
    std::fprintf(stderr, "kelvane: %s: %s\n", name.c_str(), text.c_str());
    return 1;
}

const option_row* find_option(const std::string& long_name, char short_name) {
    for (const option_row& row : option_rows)
        if ((!long_name.empty() && long_name == row.long_name) ||
            (long_name.empty() && short_name == row.short_name))
            return &row;
    return nullptr;
}

/*
 * parse_arguments: long options as --name, --name=VALUE or --name VALUE, short ones
 * as -x, -xVALUE or -x VALUE; options and operands may be mixed, "--" ends the
 * options and "-" is an operand. False with `error` set on a wrong option.
 */
bool parse_arguments(int argc, char** argv, int first, arguments& out, std::string& error) {
    bool options_end = false;
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_end || arg == "-" || arg.size() < 2 || arg[0] != '-') {
            out.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        const bool is_long = arg[1] == '-';
        const std::size_t equals = is_long ? arg.find('=') : std::string::npos;
        const std::string name = is_long ? arg.substr(2, equals - 2) : std::string();
        const option_row* row = find_option(name, is_long ? '\0' : arg[1]);
        const std::string shown = is_long ? "--" + name : arg.substr(0, 2);
        if (row == nullptr) {
            error = "unknown option '" + shown + "'";
            return false;
        }
        given_option given{row, ""};
        const bool inline_value = is_long ? equals != std::string::npos : arg.size() > 2;
        if (!row->takes_value) {
            if (inline_value) {
                error = "option '" + shown + "' takes no value";
                return false;
            }
        } else if (inline_value) {
            given.value = is_long ? arg.substr(equals + 1) : arg.substr(2);
        } else if (i + 1 < argc) {
            given.value = argv[++i];
        } else {
            error = "option '" + shown + "' needs a value";
            return false;
        }
        out.options.push_back(given);
    }
    return true;
}

bool parse_count(const std::string& text, std::int32_t& value) {
    const char* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, value);
    return failure == std::errc() && stop == end && value >= 0;
}

// BLOCKS: numbers and ranges joined by commas, such as 0-99,120,300-.
bool parse_blocks(const std::string& text, std::vector<block_range>& ranges) {
    std::size_t begin = 0;
    for (;;) {
        const std::size_t comma = text.find(',', begin);
        const std::string item = text.substr(begin, comma - begin);
        const std::size_t dash = item.find('-');
        block_range range{0, std::nullopt};
        if (!parse_count(item.substr(0, dash), range.first))
            return false;
        if (dash == std::string::npos) {
            range.last = range.first;
        } else if (dash + 1 < item.size()) {
            std::int32_t last = 0;
            if (!parse_count(item.substr(dash + 1), last) || last < range.first)
                return false;
            range.last = last;
        }
        ranges.push_back(range);
        if (comma == std::string::npos)
            return true;
        begin = comma + 1;
    }
}

bool parse_seconds(const std::string& text, double& value) {
    if (text.empty() || text[0] == '+' || text[0] == '-' ||
        std::isspace(static_cast<unsigned char>(text[0])) != 0)
        return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(value);
}

// T1-T2 or T1- (to the end), in seconds.
bool parse_time_range(const std::string& text, time_range& range) {
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos || !parse_seconds(text.substr(0, dash), range.first))
        return false;
    range.last = HUGE_VAL;
    if (dash + 1 < text.size() && !parse_seconds(text.substr(dash + 1), range.last))
        return false;
    return range.first <= range.last;
}

// An integer as the prompts take it: sign, decimal, octal after 0, hex after 0x.
bool parse_int(const std::string& text, std::int32_t& value) {
    int_scanner number;
    std::size_t taken = 0;
    while (taken < text.size() && number.feed(text[taken]))
        ++taken;
    value = number.value();
    return taken == text.size() && number.has_digits();
}

/*
 * load_demo: loads the demo of that name into the store (emptied first) and runs the
 * silent pass. False after the file's error line.
 */
bool load_demo(const std::string& name, std::int32_t& track, std::int32_t& count) {
    kelvane_reset();
    std::error_code error;
    if (std::filesystem::is_directory(name, error)) {
        file_error(name, "is a directory");
        return false;
    }
    demofile = std::fopen(name.c_str(), "rb");
    if (demofile == nullptr) {
        file_error(name, std::string("cannot open: ") + std::strerror(errno));
        return false;
    }
    track = ReadHeader(demofile);
    const load_result loaded = loadall();
    const bool failed = std::ferror(demofile) != 0;
    std::fclose(demofile);
    demofile = nullptr;
    if (failed) {
        file_error(name, "read error");
        return false;
    }
    if (loaded == load_result::out_of_memory) {
        file_error(name, "out of memory (or a negative block length) while loading");
        return false;
    }
    if (loaded == load_result::store_full)
        file_error(name, "more than " + std::to_string(MAX_BLOCKS) + " blocks; only the first " +
                             std::to_string(MAX_BLOCKS) + " were loaded");
    count = msg_blockcount_fake;
    processall(count);
    report_undecodable(stderr, ("kelvane: " + name + ": ").c_str());
    return true;
}

// The ranges checked against the demo's count, as positions first to last.
bool resolve_ranges(const std::vector<block_range>& ranges, std::int32_t count,
                    const std::string& name, std::vector<block_range>& out) {
    for (const block_range& range : ranges) {
        const std::int32_t last = range.last.value_or(count - 1);
        if (range.first >= count || last >= count) {
            usage_error(name + ": no block " +
                        std::to_string(range.first >= count ? range.first : last) + " (it has " +
                        std::to_string(count) + " blocks)");
            return false;
        }
        out.push_back({range.first, last});
    }
    return true;
}

std::string time_text(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// One demo's summary for the info command.
struct demo_info {
    std::int64_t size = -1; // unknown when the file is no regular file
    std::int32_t track = 0;
    std::int32_t blocks = 0;
    std::int32_t untimed = 0;
    bool timed = false;
    double first_time = 0;
    double last_time = 0;
    double duration = 0; // the sum of the forward steps from one time to the next
};

demo_info summarise(const std::string& name, std::int32_t track, std::int32_t count) {
    demo_info info;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(name, error);
    if (!error)
        info.size = static_cast<std::int64_t>(size);
    info.track = track;
    info.blocks = count;
    for (std::int32_t p = 0; p < count; ++p) {
        const std::uint8_t* time = net_message[find_index(p)].time;
        if (time == nullptr) {
            ++info.untimed;
            continue;
        }
        const double value = get_le_float(time);
        if (!info.timed)
            info.first_time = value;
        else if (value > info.last_time)
            info.duration += value - info.last_time;
        info.last_time = value;
        info.timed = true;
    }
    return info;
}

void print_info_text(const std::string& name, const demo_info& info, bool first) {
    const level_record* level = levels_seen.empty() ? nullptr : &levels_seen.front();
    if (!first)
        std::printf("\n");
    std::printf("file:       %s\n", name.c_str());
    std::printf("size:       %s\n", info.size < 0 ? "-" : std::to_string(info.size).c_str());
    std::printf("cd track:   %i\n", info.track);
    std::printf("blocks:     %i\n", info.blocks);
    if (level == nullptr) {
        std::printf("protocol:   -\nflags:      -\nlevel:      -\nmap:        -\n");
    } else {
        std::printf("protocol:   %i\nflags:      0x%02x\n", level->protocol,
                    static_cast<unsigned>(level->flags));
        std::printf("level:      %s\n", level->level.c_str());
        std::printf("map:        %s\n", level->map.empty() ? "-" : level->map.c_str());
    }
    std::printf("levels:     %zu\n", levels_seen.size());
    const auto shown = [&info](double value) {
        return info.timed ? time_text("%f", value) : std::string("-");
    };
    std::printf("first time: %s\n", shown(info.first_time).c_str());
    std::printf("last time:  %s\n", shown(info.last_time).c_str());
    std::printf("duration:   %s\n", shown(info.duration).c_str());
    std::printf("untimed:    %i\n", info.untimed);
}

std::string json_time(const demo_info& info, double value) {
    return info.timed && std::isfinite(value) ? time_text("%.6f", value) : "null";
}

void print_info_json(const std::string& name, const demo_info& info) {
    const level_record* level = levels_seen.empty() ? nullptr : &levels_seen.front();
    std::string line = "{\"file\":" + json_string(name);
    line += ",\"size\":" + (info.size < 0 ? "null" : std::to_string(info.size));
    line += ",\"cd_track\":" + std::to_string(info.track);
    line += ",\"blocks\":" + std::to_string(info.blocks);
    line += ",\"protocol\":" + (level ? std::to_string(level->protocol) : "null");
    line += ",\"flags\":" + (level ? std::to_string(level->flags) : "null");
    line += ",\"level\":" + (level ? json_string(level->level) : "null");
    line += ",\"map\":" + (level && !level->map.empty() ? json_string(level->map) : "null");
    line += ",\"levels\":" + std::to_string(levels_seen.size());
    line += ",\"first_time\":" + json_time(info, info.first_time);
    line += ",\"last_time\":" + json_time(info, info.last_time);
    line += ",\"duration\":" + json_time(info, info.duration);
    line += ",\"untimed_blocks\":" + std::to_string(info.untimed) + "}\n";
    std::fputs(line.c_str(), stdout);
}

bool has_option(const arguments& args, opt id) {
    for (const given_option& given : args.options)
        if (given.row->id == id)
            return true;
    return false;
}

int run_info(const arguments& args) {
    if (args.operands.empty())
        return usage_error("info: no demo named");
    const bool json = has_option(args, opt::json);
    int status = 0;
    bool first = true;
    for (const std::string& name : args.operands) {
        std::int32_t track = 0;
        std::int32_t count = 0;
        std::fflush(stdout);
        if (!load_demo(name, track, count)) {
            status = 1;
            continue;
        }
        const demo_info info = summarise(name, track, count);
        if (json)
            print_info_json(name, info);
        else
            print_info_text(name, info, first);
        first = false;
    }
    return status;
}

int run_trace(const arguments& args) {
    if (args.operands.empty() || args.operands.size() > 2)
        return usage_error("trace: give one demo and at most one list of blocks");
    std::vector<block_range> ranges;
    if (args.operands.size() == 2 && !parse_blocks(args.operands[1], ranges))
        return usage_error("trace: bad list of blocks '" + args.operands[1] + "'");
    const std::string& name = args.operands[0];
    std::int32_t track = 0;
    std::int32_t count = 0;
    if (!load_demo(name, track, count))
        return 1;
    std::vector<block_range> positions;
    if (args.operands.size() == 1)
        positions.push_back({0, count - 1}); // every block, none in an empty demo
    else if (!resolve_ranges(ranges, count, name, positions))
        return 2;
    // Nothing but the traces goes to standard output here, so their text is written
    // in large pieces rather than once per block.
    const trace_batch batch;
    for (const block_range& range : positions) {
        for (std::int32_t p = range.first; p <= *range.last; ++p) {
            msg_blockcount = find_index(p);
            hacknet_message();
        }
    }
    return 0;
}

int run_times(const arguments& args) {
    if (args.operands.size() != 1)
        return usage_error("times: give one demo");
    std::int32_t track = 0;
    std::int32_t count = 0;
    if (!load_demo(args.operands[0], track, count))
        return 1;
    listtimes(count, has_option(args, opt::all) ? 1 : 10);
    return 0;
}

// The options of the edit command, checked before the demo is loaded.
struct edit_request {
    std::string output;
    std::vector<block_range> blocks;
    std::vector<time_range> times;
    std::optional<std::int32_t> cd;
    std::int32_t roll_step = 0;
    bool continuous = false;
};

int read_edit_request(const arguments& args, edit_request& request) {
    bool has_output = false;
    for (const given_option& given : args.options) {
        const std::string& value = given.value;
        std::int32_t number = 0;
        time_range range{};
        switch (given.row->id) {
        case opt::output:
            request.output = value;
            has_output = true;
            break;
        case opt::del:
            if (!parse_blocks(value, request.blocks))
                return usage_error("edit: bad list of blocks '" + value + "'");
            break;
        case opt::del_time:
            if (!parse_time_range(value, range))
                return usage_error("edit: bad time range '" + value + "'");
            request.times.push_back(range);
            break;
        case opt::cd:
        case opt::roll:
            if (!parse_int(value, number))
                return usage_error("edit: '" + value + "' is not a number");
            if (given.row->id == opt::cd)
                request.cd = number;
            else
                request.roll_step = number;
            break;
        case opt::cont:
            request.continuous = true;
            break;
        default:
            break;
        }
    }
    if (!has_output || request.output.empty())
        return usage_error("edit: no output named (-o OUT, or -o - for standard output)");
    return 0;
}

/*
 * mark_times: marks the blocks whose time lies in a range. A block without a time
 * goes with the block before it; those before the first time (the sign-on) stay.
 */
void mark_times(const std::vector<time_range>& ranges, std::int32_t count,
                std::vector<bool>& deleted) {
    if (ranges.empty())
        return;
    bool seen_time = false;
    bool previous = false;
    for (std::int32_t p = 0; p < count; ++p) {
        const std::uint8_t* time = net_message[find_index(p)].time;
        if (time != nullptr) {
            seen_time = true;
            const double value = get_le_float(time);
            previous = false;
            for (const time_range& range : ranges)
                previous = previous || (value >= range.first && value <= range.last);
        }
        if (seen_time && previous)
            deleted[static_cast<std::size_t>(p)] = true;
    }
}

// Deletes every run of marked positions, the last run first so that the earlier
// positions stay where they are.
void delete_marked(const std::vector<bool>& deleted, std::int32_t& count) {
    std::int32_t p = count;
    while (p > 0) {
        if (!deleted[static_cast<std::size_t>(p - 1)]) {
            --p;
            continue;
        }
        const std::int32_t end = p - 1;
        while (p > 0 && deleted[static_cast<std::size_t>(p - 1)])
            --p;
        deleteblocks(p, end, count);
    }
}

int run_edit(const arguments& args) {
    if (args.operands.size() != 1)
        return usage_error("edit: give one demo");
    edit_request request;
    if (const int status = read_edit_request(args, request); status != 0)
        return status;
    const std::string& name = args.operands[0];
    std::int32_t track = 0;
    std::int32_t count = 0;
    if (!load_demo(name, track, count))
        return 1;
    std::vector<block_range> positions;
    if (!resolve_ranges(request.blocks, count, name, positions))
        return 2;
    std::vector<bool> deleted(static_cast<std::size_t>(count), false);
    for (const block_range& range : positions)
        for (std::int32_t p = range.first; p <= *range.last; ++p)
            deleted[static_cast<std::size_t>(p)] = true;
    mark_times(request.times, count, deleted);
    if (request.continuous)
        closetimegaps(deleted, count);
    delete_marked(deleted, count);
    const std::int32_t cd = request.cd.value_or(track);
    if (request.output == "-") {
        const bool written = writedemo_stream(stdout, cd, count, request.roll_step);
        if (!written || std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
            return file_error("standard output", "the demo could not be written");
        return 0;
    }
    if (!writedemo(request.output, cd, count, request.roll_step))
        return file_error(request.output, "the demo could not be written");
    return 0;
}

// A row of the command table: its name, its handler and the options it takes.
struct command_row {
    const char* name;
    int (*run)(const arguments&);
    unsigned options;
};

constexpr command_row command_rows[] = {
    {"info", run_info, bit(opt::json)},
    {"trace", run_trace, 0},
    {"times", run_times, bit(opt::all)},
    {"edit", run_edit,
     bit(opt::output) | bit(opt::del) | bit(opt::del_time) | bit(opt::cd) | bit(opt::roll) |
         bit(opt::cont)},
};

} // namespace

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(byte));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

/*
 * cli_main: a command name first selects the command; any other first operand is a
 * demo to open in the dialogue. --help and --version win over everything else.
 */
int cli_main(int argc, char** argv) {
#if defined(_WIN32)
    // A demo written to standard output goes out byte for byte, and diagnostics
    // end their lines with LF as on every other host.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    const command_row* command = nullptr;
    for (const command_row& row : command_rows)
        if (std::strcmp(argv[1], row.name) == 0)
            command = &row;
    arguments args;
    std::string error;
    if (!parse_arguments(argc, argv, command != nullptr ? 2 : 1, args, error))
        return usage_error(error);
    if (has_option(args, opt::help)) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (has_option(args, opt::version)) {
        std::printf("kelvane %s\n", program_version);
        return 0;
    }
    for (const given_option& given : args.options)
        if (command == nullptr || (command->options & bit(given.row->id)) == 0)
            return usage_error(std::string("option '--") + given.row->long_name +
                               "' does not apply to " +
                               (command != nullptr ? command->name : "the dialogue"));
    if (command != nullptr)
        return command->run(args);
    if (args.operands.size() != 1)
        return usage_error("give one demo to open, or a command (info, trace, times, edit)");
    return kelvane_main(args.operands[0].c_str());
}
