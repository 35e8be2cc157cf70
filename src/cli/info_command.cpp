// The info command: one summary per demo, as text or as JSON Lines, with its table
// of levels.
#include "cli/command.h"

#include "edit/runs.h"
#include "message/protocol.h"
#include "store/store.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

// `format` must take exactly one double. The result is cut at 63 characters, which a float's value
// in "%f" never reaches: at most a sign, 39 digits, the point and 6 decimals, 47 in all.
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
    // Counts the blocks for which the pass over the levels gave no time.
    std::int32_t untimed = 0;
    // Set by the first block that has a time. Until then the three values below are placeholders,
    // so the printers test this flag before showing them.
    bool timed = false;
    double first_time = 0;
    double last_time = 0;
    double duration = 0; // the sum of the forward steps from one time to the next
    std::vector<level_summary> levels;
    // The last block when the end of the file cut it short: its position, the
    // payload bytes present and the length its head declares; block -1 when whole.
    std::int32_t cut_block = -1;
    std::int32_t cut_present = 0;
    std::int32_t cut_declared = 0;
};

// Works on the demo opened last, since the block table and the cut marks it reads are the store's
// globals. It must run before the next demo is opened.
demo_info summarise(const std::string& name, std::int32_t track, std::int32_t count) {
    demo_info info;
    std::error_code error;
    // The overload with an error code does not throw. On failure its return value is no size, so
    // it is dropped and the field keeps its -1, shown as "-" in text and null in JSON.
    const std::uintmax_t size = std::filesystem::file_size(name, error);
    if (!error)
        info.size = static_cast<std::int64_t>(size);
    info.track = track;
    info.blocks = count;
    // Only the last block can be the one cut short. The test of the count comes first so that an
    // empty demo never looks up position -1.
    if (count > 0 && find_index(count - 1) == cut_slot) {
        info.cut_block = count - 1;
        info.cut_present = net_message[cut_slot].cursize;
        // The field and the store's global share a name; the leading colons pick the global.
        info.cut_declared = ::cut_declared;
    }
    std::vector<std::optional<float>> times;
    // One call fills both results: the level table, and one entry per block in `times`, empty
    // where the block has no time.
    info.levels = summarise_levels(count, &times);
    // A step backwards adds nothing to the duration but still becomes the point the next step is
    // measured from. Times 1, 3, 2, 5 give 2 + 0 + 3 = 5, where last minus first would give 4. A
    // NaN compares false, so the steps into and out of it add nothing either.
    for (const std::optional<float>& time : times) {
        if (!time) {
            ++info.untimed;
            continue;
        }
        const double value = *time;
        if (!info.timed)
            info.first_time = value;
        else if (value > info.last_time)
            info.duration += value - info.last_time;
        // Must follow the comparison above, which needs the previous block's time.
        info.last_time = value;
        info.timed = true;
    }
    return info;
}

// The sum of the levels' completed times, when every level has one.
std::optional<double> run_time(const std::vector<level_summary>& levels) {
    // No levels means no total, rather than a run time of zero.
    if (levels.empty())
        return std::nullopt;
    double sum = 0;
    for (const level_summary& level : levels) {
        // One level without a completed time withholds the whole sum, as a partial sum would pass
        // for the time of the full run.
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
    // Where the clock form has nothing to show, the plain number stands alone instead of being
    // followed by "(-)".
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
    // The headings are a row like the others, so they count towards the widths. Each row below
    // must give its 12 cells in this same order, because the widths are sized from this row and
    // indexed by cell.
    rows.push_back({"level", "map", "protocol", "flags", "blocks", "first time", "last time",
                    "completed", "kills", "secrets", "cd track", "title"});
    for (std::size_t k = 0; k < levels.size(); ++k) {
        const level_summary& level = levels[k];
        char flags[16];
        std::snprintf(flags, sizeof flags, "0x%02x", static_cast<unsigned>(level.flags));
        rows.push_back({std::to_string(k + 1), level.map.empty() ? "-" : printable(level.map),
                        std::to_string(level.protocol), flags,
                        std::to_string(level.first_block) + "-" + std::to_string(level.last_block),
                        table_time(level.first_time), table_time(level.last_time),
                        clock_time(level.completed),
                        std::to_string(level.kills) + "/" + std::to_string(level.total_kills),
                        std::to_string(level.secrets) + "/" + std::to_string(level.total_secrets),
                        level.cd_track ? std::to_string(*level.cd_track) : "-",
                        level.title.empty() ? "-" : printable(level.title)});
    }
    // Widths are counted in bytes of the text as it will be printed.
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    for (const auto& row : rows) {
        std::string line;
        // Stops before the last cell, so the title gets no trailing blanks. With a widest cell of
        // 5, a cell of 4 gets 5 - 4 + 2 = 3 blanks; the subtraction cannot wrap, as the width is
        // the column's maximum.
        for (std::size_t c = 0; c + 1 < row.size(); ++c)
            line += row[c] + std::string(widths[c] - row[c].size() + 2, ' ');
        line += row.back() + "\n";
        std::fputs(line.c_str(), stdout);
    }
    const std::optional<double> total = run_time(levels);
    if (total)
        std::printf("run time:   %s\n", clock_time(total).c_str());
}

// The lines at the top describe the first level only, taken from `levels_seen`; the table at the
// end covers them all from `info`. Both must still belong to the same demo.
void print_info_text(const std::string& name, const demo_info& info, bool first) {
    const level_record* level = levels_seen.empty() ? nullptr : &levels_seen.front();
    if (!first)
        std::printf("\n");
    std::printf("file:       %s\n", printable(name).c_str());
    std::printf("size:       %s\n", info.size < 0 ? "-" : std::to_string(info.size).c_str());
    std::printf("cd track:   %i\n", info.track);
    std::printf("blocks:     %i\n", info.blocks);
    // Blocks are numbered from 0, so in a demo of 42 blocks the cut one is 41. Levels in the table
    // are numbered from 1.
    if (info.cut_block >= 0)
        std::printf("cut short: block %i holds %i of its %i bytes\n", info.cut_block,
                    info.cut_present, info.cut_declared);
    if (level == nullptr) {
        std::printf("protocol:   -\nflags:      -\nlevel:      -\nmap:        -\n");
    } else {
        std::printf("protocol:   %i\nflags:      0x%02x\n", level->protocol,
                    static_cast<unsigned>(level->flags));
        std::printf("level:      %s\n", printable(level->level).c_str());
        std::printf("map:        %s\n", level->map.empty() ? "-" : printable(level->map).c_str());
    }
    std::printf("levels:     %zu\n", levels_seen.size());
    // Without any timed block the zeros in `info` would read as real times, so "-" is shown.
    const auto shown = [&info](double value) {
        return info.timed ? time_text("%f", value) : std::string("-");
    };
    std::printf("first time: %s\n", shown(info.first_time).c_str());
    std::printf("last time:  %s\n", shown(info.last_time).c_str());
    std::printf("duration:   %s\n", shown(info.duration).c_str());
    std::printf("untimed:    %i\n", info.untimed);
    print_level_table(info.levels);
}

// JSON has no NaN or infinity, and printing them with "%f" would spoil the line, so they become
// null just as a missing time does.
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
        // A missing map is null, while a missing title stays an empty string.
        text += ",\"map\":" + (level.map.empty() ? "null" : json_string(level.map));
        text += ",\"title\":" + json_string(level.title);
        text += ",\"protocol\":" + std::to_string(level.protocol);
        // Decimal, as JSON has no hexadecimal numbers; the text form shows the same value in hex.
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

// The object is built as one line with a single newline at its end, which is what JSON Lines
// needs. Line breaks within names are left to `json_string` to escape.
void print_info_json(const std::string& name, const demo_info& info) {
    const level_record* level = levels_seen.empty() ? nullptr : &levels_seen.front();
    std::string line = "{\"file\":" + json_string(name);
    line += ",\"size\":" + (info.size < 0 ? "null" : std::to_string(info.size));
    line += ",\"cd_track\":" + std::to_string(info.track);
    line += ",\"blocks\":" + std::to_string(info.blocks);
    // This key is present only for a cut demo, unlike the others, which are always written and may
    // be null.
    if (info.cut_block >= 0)
        line += ",\"truncated\":{\"block\":" + std::to_string(info.cut_block) +
                ",\"present\":" + std::to_string(info.cut_present) +
                ",\"declared\":" + std::to_string(info.cut_declared) + "}";
    line += ",\"protocol\":" + (level ? std::to_string(level->protocol) : "null");
    line += ",\"flags\":" + (level ? std::to_string(level->flags) : "null");
    line += ",\"level\":" + (level ? json_string(level->level) : "null");
    // Null both when there is no level and when the level names no map; the level's own name above
    // is null only in the first case.
    line += ",\"map\":" + (level && !level->map.empty() ? json_string(level->map) : "null");
    line += ",\"levels\":" + json_levels(info.levels);
    line += ",\"first_time\":" + json_time(info, info.first_time);
    line += ",\"last_time\":" + json_time(info, info.last_time);
    line += ",\"duration\":" + json_time(info, info.duration);
    line += ",\"untimed_blocks\":" + std::to_string(info.untimed);
    line += ",\"run_time\":" + json_time(run_time(info.levels)) + "}\n";
    std::fputs(line.c_str(), stdout);
}

} // namespace

// A demo that fails is skipped and the rest are still summarised; the status stays 1 once any has
// failed.
int run_info(const arguments& args) {
    if (args.operands.empty())
        return usage_error("info: no demo named");
    const bool json = has_option(args, opt::json);
    int status = 0;
    bool first = true;
    for (const std::string& name : args.operands) {
        std::int32_t track = 0;
        std::int32_t count = 0;
        // Puts the earlier summaries out first, so that anything reported on standard error while
        // opening this demo comes after them when both streams share one destination.
        std::fflush(stdout);
        if (!open_for_command(name, track, count, nullptr, level_digest)) {
            status = 1;
            continue;
        }
        const demo_info info = summarise(name, track, count);
        // Asked after the summary is gathered and before any of it is printed, so a demo that
        // changed meanwhile leaves no output.
        if (demo_changed()) {
            status = 1;
            continue;
        }
        if (json)
            print_info_json(name, info);
        else
            print_info_text(name, info, first);
        // Reached only after a summary was printed, so a failed first demo does not cause a blank
        // line at the top.
        first = false;
    }
    return status;
}
