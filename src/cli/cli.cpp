// The command-line front end: options, the table of commands and the commands.
//
// Every command loads its demo through the same store, silent pass and editing code
// as the dialogue; only the way answers arrive differs. Results go to standard
// output, every diagnostic to standard error, and nothing prompts.
#include "cli/cli.h"

#include "console/console.h"
#include "edit/cuts.h"
#include "edit/edit.h"
#include "edit/runs.h"
#include "edit/state.h"
#include "message/decoders.h"
#include "message/protocol.h"
#include "message/trace.h"
#include "store/bytes.h"
#include "store/intscan.h"
#include "store/store.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr const char* program_version = KELVANE_VERSION; // the project's version, set by the build

// The help: the usage lines, the command table's rows, then the options.
constexpr const char* usage_text =
    "Usage: kelvane                      start the dialogue (prompts on standard input)\n"
    "       kelvane DEMO                 start the dialogue with DEMO opened\n"
    "       kelvane info [--json] DEMO...\n"
    "       kelvane trace DEMO [BLOCKS]\n"
    "       kelvane times DEMO [--all]\n"
    "       kelvane edit DEMO -o OUT [--delete BLOCKS]... [--delete-time T1-T2]...\n"
    "                    [--whole-blocks] [--remove NAME[:TEXT]]... [--remove-pauses]\n"
    "                    [--trim-intermission S] [--trim-finale S]\n"
    "                    [--cd N] [--roll STEP] [--continuous-time] [--dry-run]\n"
    "       kelvane join DEMO... -o OUT [--no-reconnect]\n"
    "       kelvane split DEMO -o PREFIX\n"
    "\n"
    "Commands:\n";

constexpr const char* options_text =
    "\n"
    "Options:\n"
    "  -j, --json              info: one JSON object per line\n"
    "  -a, --all               times: list every block\n"
    "  -o, --output OUT        edit, join: the demo to write, - for standard output;\n"
    "                          split: the prefix of the demos to write\n"
    "  -d, --delete BLOCKS     edit: delete blocks by number in the file as loaded\n"
    "  -t, --delete-time T1-T2 edit: delete the blocks whose time is from T1 to T2 s\n"
    "  -c, --cd N              edit: the CD track to write (default: the demo's own)\n"
    "  -r, --roll STEP         edit: the camera roll step in degrees (default 0)\n"
    "  -C, --continuous-time   edit: lower the times after each cut so they go on\n"
    "      --whole-blocks      edit: cut whole blocks only, carrying no state\n"
    "      --remove NAME[:TEXT]\n"
    "                          edit: drop the messages NAME (holding TEXT), such as\n"
    "                          centerprint:Grenade or svc_sound:misc/talk.wav\n"
    "      --remove-pauses     edit: cut every pause and drop the pause messages\n"
    "      --trim-intermission S\n"
    "                          edit: keep S seconds of each intermission\n"
    "      --trim-finale S     edit: keep S seconds of each finale\n"
    "  -n, --dry-run           edit: print the summary and write nothing\n"
    "  -R, --no-reconnect      join: blank each stuffed reconnect command with nops\n"
    "  -h, --help              this text\n"
    "  -V, --version           the program's name and version\n"
    "\n"
    "BLOCKS is a list of numbers and ranges such as 0-99,120,300- (300- runs to the end).\n"
    "Exit status: 0 done, 1 a demo could not be read or written, 2 a wrong argument.\n";

enum class opt : std::uint8_t {
    help,
    version,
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
    no_reconnect,
};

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
    {"whole-blocks", '\0', false, opt::whole},
    {"remove", '\0', true, opt::remove},
    {"remove-pauses", '\0', false, opt::pauses},
    {"trim-intermission", '\0', true, opt::trim_intermission},
    {"trim-finale", '\0', true, opt::trim_finale},
    {"dry-run", 'n', false, opt::dry_run},
    {"no-reconnect", 'R', false, opt::no_reconnect},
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

// The descriptor of standard output on every host.
constexpr int standard_output = 1;

bool output_is_terminal() {
#if defined(_WIN32)
    return _isatty(standard_output) != 0;
#else
    return isatty(standard_output) != 0;
#endif
}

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
            (long_name.empty() && short_name != '\0' && short_name == row.short_name))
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
enum class int_parse : std::uint8_t { number, not_a_number, out_of_range };

int_parse parse_int(const std::string& text, std::int32_t& value) {
    int_scanner number;
    if (!scan_whole(text, number))
        return int_parse::not_a_number;
    value = number.value();
    return number.in_range() ? int_parse::number : int_parse::out_of_range;
}

/*
 * open_for_command: loads the demo of that name into the store (emptied first) and
 * runs the silent pass; with `header`, the header line's bytes as the file holds
 * them go there. False after the file's error line; a file that is no demo fails too.
 */
bool open_for_command(const std::string& name, std::int32_t& track, std::int32_t& count,
                      std::string* header = nullptr) {
    kelvane_reset();
    const std::string prefix = "kelvane: " + name + ": ";
    loaded_demo demo;
    const demo_opened opened = load_demo(name, prefix.c_str(), demo);
    silent_walk_wait();
    if (opened != demo_opened::loaded || demo.read_failed)
        return false;
    if (demo.not_a_demo != nullptr) {
        file_error(name, std::string("not a demo (") + demo.not_a_demo + ")");
        return false;
    }
    if (demo.store_full)
        file_error(name, "more than " + std::to_string(MAX_BLOCKS) + " blocks; only the first " +
                             std::to_string(MAX_BLOCKS) + " were loaded");
    track = demo.track;
    if (header != nullptr)
        *header = demo.header;
    count = demo.count;
    report_undecodable(stderr, prefix.c_str());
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
    std::vector<level_summary> levels;
};

demo_info summarise(const std::string& name, std::int32_t track, std::int32_t count) {
    demo_info info;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(name, error);
    if (!error)
        info.size = static_cast<std::int64_t>(size);
    info.track = track;
    info.blocks = count;
    info.levels = summarise_levels(count);
    for (std::int32_t p = 0; p < count; ++p) {
        if (!fetch_block(find_index(p)))
            break;
        const std::uint8_t* time = time_bytes(net_message[find_index(p)]);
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

// The sum of the levels' completed times, when every level has one.
std::optional<double> run_time(const std::vector<level_summary>& levels) {
    if (levels.empty())
        return std::nullopt;
    double sum = 0;
    for (const level_summary& level : levels) {
        if (!level.completed)
            return std::nullopt;
        sum += *level.completed;
    }
    return sum;
}

// A time of the level table in text: "%f", "-" when there is none.
std::string table_time(const std::optional<double>& value) {
    return value ? time_text("%f", *value) : std::string("-");
}

// A completed time in text: "%f" and the same as minutes:seconds.milliseconds.
std::string clock_time(const std::optional<double>& value) {
    if (!value)
        return "-";
    const std::string clock = clock_text(*value);
    return clock == "-" ? table_time(value) : table_time(value) + " (" + clock + ")";
}

/*
 * print_level_table: one row per level under a row of headings, each column as wide
 * as its widest cell and two blanks apart; the title, of any length, comes last.
 */
void print_level_table(const std::vector<level_summary>& levels) {
    if (levels.empty())
        return;
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"level", "map", "protocol", "flags", "blocks", "first time", "last time",
                    "completed", "kills", "secrets", "cd track", "title"});
    for (std::size_t k = 0; k < levels.size(); ++k) {
        const level_summary& level = levels[k];
        char flags[16];
        std::snprintf(flags, sizeof flags, "0x%02x", static_cast<unsigned>(level.flags));
        rows.push_back({std::to_string(k + 1), level.map.empty() ? "-" : level.map,
                        std::to_string(level.protocol), flags,
                        std::to_string(level.first_block) + "-" + std::to_string(level.last_block),
                        table_time(level.first_time), table_time(level.last_time),
                        clock_time(level.completed),
                        std::to_string(level.kills) + "/" + std::to_string(level.total_kills),
                        std::to_string(level.secrets) + "/" + std::to_string(level.total_secrets),
                        level.cd_track ? std::to_string(*level.cd_track) : "-",
                        level.title.empty() ? "-" : level.title});
    }
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c + 1 < row.size(); ++c)
            line += row[c] + std::string(widths[c] - row[c].size() + 2, ' ');
        line += row.back() + "\n";
        std::fputs(line.c_str(), stdout);
    }
    const std::optional<double> total = run_time(levels);
    if (total)
        std::printf("run time:   %s\n", clock_time(total).c_str());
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
    print_level_table(info.levels);
}

std::string json_time(const demo_info& info, double value) {
    return info.timed && std::isfinite(value) ? time_text("%.6f", value) : "null";
}

std::string json_time(const std::optional<double>& value) {
    return value && std::isfinite(*value) ? time_text("%.6f", *value) : "null";
}

// The level table as a JSON array of objects.
std::string json_levels(const std::vector<level_summary>& levels) {
    std::string text = "[";
    for (std::size_t k = 0; k < levels.size(); ++k) {
        const level_summary& level = levels[k];
        if (k > 0)
            text += ",";
        text += "{\"level\":" + std::to_string(k + 1);
        text += ",\"map\":" + (level.map.empty() ? "null" : json_string(level.map));
        text += ",\"title\":" + json_string(level.title);
        text += ",\"protocol\":" + std::to_string(level.protocol);
        text += ",\"flags\":" + std::to_string(level.flags);
        text += ",\"first_block\":" + std::to_string(level.first_block);
        text += ",\"last_block\":" + std::to_string(level.last_block);
        text += ",\"first_time\":" + json_time(level.first_time);
        text += ",\"last_time\":" + json_time(level.last_time);
        text += ",\"completed\":" + json_time(level.completed);
        text += ",\"kills\":" + std::to_string(level.kills);
        text += ",\"total_kills\":" + std::to_string(level.total_kills);
        text += ",\"secrets\":" + std::to_string(level.secrets);
        text += ",\"total_secrets\":" + std::to_string(level.total_secrets);
        text += ",\"cd_track\":" + (level.cd_track ? std::to_string(*level.cd_track) : "null");
        text += "}";
    }
    return text + "]";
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
    line += ",\"levels\":" + json_levels(info.levels);
    line += ",\"first_time\":" + json_time(info, info.first_time);
    line += ",\"last_time\":" + json_time(info, info.last_time);
    line += ",\"duration\":" + json_time(info, info.duration);
    line += ",\"untimed_blocks\":" + std::to_string(info.untimed);
    line += ",\"run_time\":" + json_time(run_time(info.levels)) + "}\n";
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
        if (!open_for_command(name, track, count)) {
            status = 1;
            continue;
        }
        const demo_info info = summarise(name, track, count);
        if (demo_changed()) {
            status = 1;
            continue;
        }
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
    if (!open_for_command(name, track, count))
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
            if (!fetch_block(msg_blockcount))
                return 1;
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
    if (!open_for_command(args.operands[0], track, count))
        return 1;
    return listtimes(count, has_option(args, opt::all) ? 1 : 10) ? 0 : 1;
}

// The options of the edit command, checked before the demo is loaded.
struct edit_request {
    std::string output;
    std::vector<block_range> blocks;
    std::vector<time_range> times;
    std::optional<std::int32_t> cd;
    std::int32_t roll_step = 0;
    bool continuous = false;
    bool whole_blocks = false;
    std::vector<message_filter> filters;
    std::vector<std::string> filter_texts; // as given, for the warnings
    std::vector<std::string> time_texts;
    std::vector<std::string> block_texts;
    bool remove_pauses = false;
    std::optional<double> trim_intermission;
    std::optional<double> trim_finale;
    bool dry_run = false;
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
            request.block_texts.resize(request.blocks.size(), value);
            break;
        case opt::del_time:
            if (!parse_time_range(value, range))
                return usage_error("edit: bad time range '" + value + "'");
            request.times.push_back(range);
            request.time_texts.push_back(value);
            break;
        case opt::remove: {
            message_filter filter;
            const filter_parse parsed = parse_filter(value, filter);
            if (parsed == filter_parse::unknown)
                return usage_error("edit: no message is named '" + value + "'");
            if (parsed == filter_parse::refused)
                return usage_error("edit: '" + value + "' cannot be removed");
            request.filters.push_back(filter);
            request.filter_texts.push_back(value);
            break;
        }
        case opt::trim_intermission:
        case opt::trim_finale: {
            double seconds = 0;
            if (!parse_seconds(value, seconds))
                return usage_error("edit: bad number of seconds '" + value + "'");
            (given.row->id == opt::trim_finale ? request.trim_finale : request.trim_intermission) =
                seconds;
            break;
        }
        case opt::whole:
            request.whole_blocks = true;
            break;
        case opt::pauses:
            request.remove_pauses = true;
            break;
        case opt::dry_run:
            request.dry_run = true;
            break;
        case opt::cd:
        case opt::roll:
            if (const int_parse parsed = parse_int(value, number); parsed != int_parse::number)
                return usage_error("edit: '" + value + "' " +
                                   (parsed == int_parse::not_a_number
                                        ? "is not a number"
                                        : "is outside the 32-bit range"));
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
    if ((!has_output || request.output.empty()) && !(request.dry_run && !has_output))
        return usage_error("edit: no output named (-o OUT, or -o - for standard output)");
    if (request.output == "-" && output_is_terminal())
        return usage_error("edit: a demo is not written to a terminal (redirect standard output, "
                           "or give -o OUT)");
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
        const std::uint8_t* time = time_bytes(net_message[find_index(p)]);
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

void warn(const std::string& name, const std::string& what) {
    std::fprintf(stderr, "kelvane: %s: warning: %s\n", name.c_str(), what.c_str());
}

// The positions one range of block numbers or of times marks, the blocks that hold
// the sign-on left out unless whole blocks are cut. False when it marks none.
bool mark_range(std::vector<bool>& marks, std::int32_t count, bool whole,
                std::vector<bool>& deleted) {
    if (!whole)
        protect_signon(count, marks);
    bool any = false;
    for (std::size_t p = 0; p < marks.size(); ++p) {
        if (!marks[p])
            continue;
        any = true;
        deleted[p] = true;
    }
    return any;
}

/*
 * run_edit: the edits in their fixed order (removals, pauses, trims, cuts, then
 * the times, then the writer), after the repair of a cut-short end.
 */
int run_edit(const arguments& args) {
    if (args.operands.size() != 1)
        return usage_error("edit: give one demo");
    edit_request request;
    if (const int status = read_edit_request(args, request); status != 0)
        return status;
    const std::string& name = args.operands[0];
    std::int32_t track = 0;
    std::int32_t count = 0;
    // The edits rewrite payloads in memory and may write over the demo itself.
    if (!open_for_command(name, track, count) || !hold_blocks())
        return 1;
    std::vector<block_range> positions;
    if (!resolve_ranges(request.blocks, count, name, positions))
        return 2;
    // Loading keeps only the bytes the file holds of a cut-short last block.
    if (cut_slot >= 0 && count > 0 && find_index(count - 1) == cut_slot) {
        const std::int32_t dropped = repair_block(cut_slot);
        std::fprintf(stderr,
                     "kelvane: %s: the last block is cut short by the end of the file; %i bytes "
                     "of an incomplete message dropped\n",
                     name.c_str(), dropped);
    }
    std::int64_t removed = 0;
    if (!request.filters.empty()) {
        std::vector<std::int64_t> matched;
        removed += remove_messages(request.filters, count, matched);
        for (std::size_t f = 0; f < matched.size(); ++f)
            if (matched[f] == 0)
                warn(name, "--remove " + request.filter_texts[f] + " matches no message");
    }
    std::vector<bool> deleted(static_cast<std::size_t>(count), false);
    std::vector<bool> marks;
    const auto fresh = [&marks, count]() {
        marks.assign(static_cast<std::size_t>(count), false);
        return &marks;
    };
    if (request.remove_pauses) {
        std::vector<bool>& pause_marks = *fresh();
        if (mark_pauses(count, pause_marks, removed) == 0)
            warn(name, "--remove-pauses finds no pause");
        mark_range(pause_marks, count, request.whole_blocks, deleted);
    }
    const std::pair<const std::optional<double>*, int> trims[] = {
        {&request.trim_intermission, svc_intermission}, {&request.trim_finale, svc_finale}};
    for (const auto& [seconds, code] : trims) {
        if (!seconds->has_value())
            continue;
        std::vector<bool>& trim_marks = *fresh();
        if (mark_trim(code, **seconds, count, trim_marks) == 0)
            warn(name,
                 std::string(code == svc_intermission ? "--trim-intermission" : "--trim-finale") +
                     " finds no " + (code == svc_intermission ? "intermission" : "finale"));
        mark_range(trim_marks, count, request.whole_blocks, deleted);
    }
    for (std::size_t r = 0; r < positions.size(); ++r) {
        std::vector<bool>& range_marks = *fresh();
        for (std::int32_t p = positions[r].first; p <= *positions[r].last; ++p)
            range_marks[static_cast<std::size_t>(p)] = true;
        if (!mark_range(range_marks, count, request.whole_blocks, deleted))
            warn(name, "--delete " + request.block_texts[r] + " leaves every block it names");
    }
    for (std::size_t r = 0; r < request.times.size(); ++r) {
        std::vector<bool>& range_marks = *fresh();
        mark_times({request.times[r]}, count, range_marks);
        if (!mark_range(range_marks, count, request.whole_blocks, deleted))
            warn(name, "--delete-time " + request.time_texts[r] + " matches no block");
    }
    const cut_plan plan = plan_cut(deleted, count, !request.whole_blocks);
    if (request.continuous)
        closetimegaps(deleted, count);
    make_cut(plan, deleted, count);
    const std::int32_t cd = request.cd.value_or(track);
    const std::int64_t bytes = written_size(cd, count);
    const auto summary = [&](const char* written) {
        std::fprintf(stderr,
                     "kelvane: edit: %i blocks deleted, %.3f seconds removed, %lld messages "
                     "removed, %lld messages carried, %lld bytes %s\n",
                     plan.result.blocks_deleted, plan.result.seconds_removed,
                     static_cast<long long>(removed),
                     static_cast<long long>(plan.result.messages_carried),
                     static_cast<long long>(bytes), written);
    };
    if (request.dry_run) {
        summary("to write (dry run: nothing written)");
        return 0;
    }
    const bool to_stdout = request.output == "-";
    const std::string shown = to_stdout ? "standard output" : request.output;
    output_file out;
    std::fflush(stdout);
    if (!(to_stdout ? out.attach(standard_output) : out.open(request.output)) ||
        !writedemo(out, cd, count, request.roll_step)) {
        report_write_failure(shown, out);
        return 1;
    }
    summary("written");
    return 0;
}

// The output named by -o; false with the usage error printed when there is none.
bool output_option(const arguments& args, const char* command, std::string& output) {
    bool given = false;
    for (const given_option& option : args.options)
        if (option.row->id == opt::output) {
            output = option.value;
            given = true;
        }
    if (given && !output.empty())
        return true;
    usage_error(std::string(command) + ": no output named (-o OUT, or -o - for standard output)");
    return false;
}

// Writes a demo's bytes to the sink it is given; false when a write failed.
using demo_producer = std::function<bool(const byte_sink&)>;

/*
 * write_output: the one place where join and split hand a demo to the safe write,
 * to the file `output` or to standard output for "-". `produce` writes the bytes and
 * sets `failed_input` when a demo it reads fails (its error line printed); then the
 * output is undone. The status is 0, or 1 after the error line.
 */
int write_output(const std::string& output, const demo_producer& produce,
                 const bool& failed_input) {
    const bool to_stdout = output == "-";
    output_file out;
    std::fflush(stdout);
    if (!(to_stdout ? out.attach(standard_output) : out.open(output))) {
        report_write_failure(to_stdout ? "standard output" : output, out);
        return 1;
    }
    const bool produced = produce(
        [&out](const std::uint8_t* bytes, std::size_t size) { return out.write(bytes, size); });
    if (failed_input) {
        out.abort();
        return 1;
    }
    if (!produced || !out.commit()) {
        report_write_failure(to_stdout ? "standard output" : output, out);
        return 1;
    }
    return 0;
}

bool write_header(const byte_sink& out, const std::string& header) {
    return out(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
}

// True when `output` is the file of one of the demos (so writing it would change a
// demo still to be read).
bool output_is_input(const std::string& output, const std::vector<std::string>& demos) {
    std::error_code error;
    for (const std::string& demo : demos)
        if (std::filesystem::equivalent(output, demo, error))
            return true;
    return false;
}

/*
 * run_join: loads each demo in turn into the emptied store and writes its blocks
 * behind those of the demos before it, so only one demo is held at a time.
 */
int run_join(const arguments& args) {
    if (args.operands.empty())
        return usage_error("join: no demo named");
    std::string output;
    if (!output_option(args, "join", output))
        return 2;
    if (output == "-" && output_is_terminal())
        return usage_error("join: a demo is not written to a terminal (redirect standard output, "
                           "or give -o OUT)");
    if (output != "-" && output_is_input(output, args.operands))
        return usage_error("join: the output " + output + " is one of the demos to join");
    const bool no_reconnect = has_option(args, opt::no_reconnect);
    bool failed_input = false;
    const demo_producer produce = [&](const byte_sink& out) {
        for (std::size_t k = 0; k < args.operands.size(); ++k) {
            std::int32_t track = 0;
            std::int32_t count = 0;
            std::string header;
            if (!open_for_command(args.operands[k], track, count, &header)) {
                failed_input = true;
                return false;
            }
            if (k == 0 && !write_header(out, header))
                return false;
            const bool last = k + 1 == args.operands.size();
            for (std::int32_t p = 0; p < count; ++p)
                if (!write_joined_block(out, p, !last, no_reconnect))
                    return false;
        }
        return true;
    };
    return write_output(output, produce, failed_input);
}

// The name of level `number` of `total` in a split: PREFIX-N.dem, the number
// zero-padded to the width of the total when there are ten or more levels.
std::string part_name(const std::string& prefix, std::size_t number, std::size_t total) {
    std::string digits = std::to_string(number);
    if (total >= 10)
        digits.insert(0, std::to_string(total).size() - digits.size(), '0');
    return prefix + "-" + digits + ".dem";
}

int run_split(const arguments& args) {
    if (args.operands.size() != 1)
        return usage_error("split: give one demo");
    std::string prefix;
    if (!output_option(args, "split", prefix))
        return 2;
    const std::string& name = args.operands[0];
    std::int32_t track = 0;
    std::int32_t count = 0;
    std::string header;
    if (!open_for_command(name, track, count, &header))
        return 1;
    const std::vector<std::int32_t> starts = level_starts(count);
    if (starts.empty())
        return file_error(name, "holds no server info, so no level to split");
    // A part written over the demo itself would change blocks still to be read.
    for (std::size_t k = 0; k < starts.size(); ++k)
        if (same_file_as_demo(part_name(prefix, k + 1, starts.size())) && !hold_blocks())
            return 1;
    const bool failed_input = false;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::int32_t end = k + 1 < starts.size() ? starts[k + 1] : count;
        const demo_producer produce = [&](const byte_sink& out) {
            if (!write_header(out, header))
                return false;
            for (std::int32_t p = starts[k]; p < end; ++p)
                if (!write_block(out, p))
                    return false;
            return true;
        };
        const std::string part = part_name(prefix, k + 1, starts.size());
        if (const int status = write_output(part, produce, failed_input); status != 0)
            return status;
        const std::string& map = levels_seen[k].map;
        std::printf("%s %s\n", part.c_str(), map.empty() ? "-" : map.c_str());
    }
    return 0;
}

// A row of the command table: its name, its line in the help, its handler and the
// options it takes.
struct command_row {
    const char* name;
    const char* description;
    int (*run)(const arguments&);
    unsigned options;
};

constexpr command_row command_rows[] = {
    {"info", "one summary per demo: size, CD track, blocks, protocol, map, times", run_info,
     bit(opt::json)},
    {"trace", "the decoded trace of the given blocks (all when none)", run_trace, 0},
    {"times", "the time listing without pages (every tenth block; every one with --all)", run_times,
     bit(opt::all)},
    {"edit", "cut, clean and write a new demo (-o - writes to standard output)", run_edit,
     bit(opt::output) | bit(opt::del) | bit(opt::del_time) | bit(opt::cd) | bit(opt::roll) |
         bit(opt::cont) | bit(opt::whole) | bit(opt::remove) | bit(opt::pauses) |
         bit(opt::trim_intermission) | bit(opt::trim_finale) | bit(opt::dry_run)},
    {"join",
     "one demo of the blocks of each demo in turn, the disconnects of all\n"
     "          but the last removed",
     run_join, bit(opt::output) | bit(opt::no_reconnect)},
    {"split", "one demo per level, PREFIX-1.dem, PREFIX-2.dem, ...", run_split, bit(opt::output)},
};

void print_help() {
    std::fputs(usage_text, stdout);
    for (const command_row& row : command_rows)
        std::printf("  %-7s %s\n", row.name, row.description);
    std::fputs(options_text, stdout);
}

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
        print_help();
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
        return usage_error(
            "give one demo to open, or a command (info, trace, times, edit, join, split)");
    return kelvane_main(args.operands[0].c_str());
}
