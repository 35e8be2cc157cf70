// The option table, the argument parser and the readers of option values.
#include "cli/args.h"

#include "store/intscan.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace {

// The options in the order of the help.
constexpr option_row option_rows[] = {
    {opt::json, "json", 'j', nullptr, "info edit", 5, false,
     "info: one JSON object per line;\n"
     "edit: the plan of --dry-run as one JSON object"},
    {opt::all, "all", 'a', nullptr, "times", 1, false, "times: list every block"},
    {opt::output, "output", 'o', "OUT", "edit join split dump build convert", 0, false,
     "edit, join, build, convert: the demo to write, -\n"
     "for standard output;\n"
     "split: the prefix of the demos to write;\n"
     "dump: the text to write (default: standard output)"},
    {opt::del, "delete", 'd', "BLOCKS", "edit", 1, true,
     "edit: delete blocks by number in the file as loaded"},
    {opt::del_time, "delete-time", 't', "T1-T2", "edit", 1, true,
     "edit: delete the blocks whose time is from T1 to T2 s"},
    {opt::cd, "cd", 'c', "N", "edit", 4, false,
     "edit: the CD track to write (default: the demo's own)"},
    {opt::roll, "roll", 'r', "STEP", "edit", 4, false,
     "edit: the camera roll step in degrees (default 0)"},
    {opt::cont, "continuous-time", 'C', nullptr, "edit", 4, false,
     "edit: lower the times after each cut so they go on"},
    {opt::whole, "whole-blocks", '\0', nullptr, "edit", 2, false,
     "edit: cut whole blocks only, carrying no state"},
    {opt::remove, "remove", '\0', "NAME[:TEXT]", "edit", 2, true,
     "edit: drop the messages NAME (holding TEXT), such as\n"
     "centerprint:Grenade or svc_sound:misc/talk.wav"},
    {opt::pauses, "remove-pauses", '\0', nullptr, "edit", 2, false,
     "edit: cut every pause and drop the pause messages"},
    {opt::trim_intermission, "trim-intermission", '\0', "S", "edit", 3, false,
     "edit: keep S seconds of each intermission"},
    {opt::trim_finale, "trim-finale", '\0', "S", "edit", 3, false,
     "edit: keep S seconds of each finale"},
    {opt::dry_run, "dry-run", 'n', nullptr, "edit convert", 4, false,
     "edit: print the plan (each cut, removal, pause and\n"
     "trim, what is carried) and the summary; write nothing;\n"
     "convert: print the summary and write nothing"},
    {opt::protocol, "protocol", 'p', "P[:FLAGS]", "convert", 4, false,
     "convert: the protocol to write, 15, 666 or 999 (with\n"
     "its flags; default: the demo's own without prefixes)"},
    {opt::no_reconnect, "no-reconnect", 'R', nullptr, "join", 1, false,
     "join: blank each stuffed reconnect command with nops"},
    {opt::force, "force", 'f', nullptr, "split", 1, false,
     "split: remove the parts of an earlier split first"},
    {opt::help, "help", 'h', nullptr, nullptr, 0, false, "this text"},
    {opt::version, "version", 'V', nullptr, nullptr, 0, false, "the program's name and version"},
};

// The column at which the options' texts begin.
constexpr std::size_t help_column = 26;

// Exactly one of the two keys counts: a non-empty long name is compared in full, so abbreviations
// do not match, and otherwise the short letter is used. The test for '\0' keeps a lookup with
// neither key, as "--=x" causes, from matching the rows that have no short letter. The pointer
// returned is into the static table, so it stays valid for the whole run.
const option_row* find_option(const std::string& long_name, char short_name) {
    for (const option_row& row : option_rows)
        if ((!long_name.empty() && long_name == row.long_name) ||
            (long_name.empty() && short_name != '\0' && short_name == row.short_name))
            return &row;
    return nullptr;
}

// std::from_chars skips no blanks and takes no '+', so " 5" and "+5" fail, as do empty text and a
// number too large for 32 bits. Comparing `stop` with `end` refuses trailing characters such as
// "5x". A minus sign is parsed, so "-5" fails only at the last test, after `value` has been set to
// -5; use `value` only when the result is true.
bool parse_count(const std::string& text, std::int32_t& value) {
    const char* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, value);
    return failure == std::errc() && stop == end && value >= 0;
}

} // namespace

// Operands and options may be mixed in any order, and each list keeps the order of the command
// line. Whether an option suits the command is not checked here; option_applies answers that. On
// failure `error` is set and `out` keeps what was read before the bad argument.
bool parse_arguments(int argc, char** argv, int first, arguments& out, std::string& error) {
    bool options_end = false;
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" is an operand, and so is an empty argument; the size test also guards the
        // reads of arg[1] below.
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
        // Without a '=' the count is npos - 2, which substr cuts to the rest of the argument. With
        // "--cd=4", `equals` is 4 and the name is the two characters "cd".
        const std::string name = is_long ? arg.substr(2, equals - 2) : std::string();
        const option_row* row = find_option(name, is_long ? '\0' : arg[1]);
        const std::string shown = is_long ? "--" + name : arg.substr(0, 2);
        if (row == nullptr) {
            error = "unknown option '" + shown + "'";
            return false;
        }
        given_option given{row, ""};
        // Anything after a short letter is its value, so "-oout.dem" gives "out.dem" and short
        // flags cannot be joined: "-jn" is refused because -j takes no value. "--cd=" counts as
        // having a value, the empty one, and does not consume the next argument.
        const bool inline_value = is_long ? equals != std::string::npos : arg.size() > 2;
        if (row->value == nullptr) {
            if (inline_value) {
                error = "option '" + shown + "' takes no value";
                return false;
            }
        } else if (inline_value) {
            given.value = is_long ? arg.substr(equals + 1) : arg.substr(2);
        } else if (i + 1 < argc) {
            // The next argument is taken whatever it looks like, so "-r -7" gives "-7" and "-o -"
            // gives "-". Advancing `i` keeps it from being read again as an option or operand.
            given.value = argv[++i];
        } else {
            error = "option '" + shown + "' needs a value";
            return false;
        }
        out.options.push_back(given);
    }
    return true;
}

bool has_option(const arguments& args, opt id) {
    for (const given_option& given : args.options)
        if (given.row->id == id)
            return true;
    return false;
}

std::string option_value(const arguments& args, opt id, std::string fallback) {
    for (const given_option& given : args.options)
        if (given.row->id == id)
            fallback = given.value;
    return fallback;
}

// A row without a command list applies everywhere, even when `command` is null; the other rows
// need a command.
bool option_applies(const option_row& row, const char* command) {
    if (row.commands == nullptr)
        return true;
    if (command == nullptr)
        return false;
    const std::size_t length = std::strlen(command);
    for (const char* word = row.commands; *word != '\0';) {
        const std::size_t size = std::strcspn(word, " ");
        // The lengths are compared first so that a mere prefix of a listed word does not match.
        if (size == length && std::strncmp(word, command, length) == 0)
            return true;
        word += size;
        word += std::strspn(word, " ");
    }
    return false;
}

std::string usage_options(const char* command) {
    std::string text;
    std::uint8_t line = 0;
    std::uint8_t lines = 0;
    for (const option_row& row : option_rows)
        lines = std::max(lines, row.usage_line);
    for (std::uint8_t at = 1; at <= lines; ++at) {
        for (const option_row& row : option_rows) {
            if (row.usage_line != at || row.commands == nullptr || !option_applies(row, command))
                continue;
            if (!text.empty())
                text += line == at ? " " : "\n";
            line = at;
            text.append("[--").append(row.long_name);
            if (row.value != nullptr)
                text.append(" ").append(row.value);
            text += row.repeats ? "]..." : "]";
        }
    }
    return text;
}

/*
 * print_options: one entry per row, "-x, --name VALUE" (four blanks where there is
 * no short name) and the text at the help column, or on the next line when the
 * names reach it.
 */
void print_options() {
    std::fputs("\nOptions:\n", stdout);
    for (const option_row& row : option_rows) {
        std::string line(2, ' ');
        if (row.short_name != '\0') {
            line += '-';
            line += row.short_name;
            line += ", ";
        } else {
            line.append(4, ' ');
        }
        line.append("--").append(row.long_name);
        if (row.value != nullptr)
            line.append(" ").append(row.value);
        // The comparison is strict so that at least one blank parts the names from the text:
        // "--delete-time T1-T2" ends at column 25 and gets one blank, while "--remove NAME[:TEXT]"
        // fills all 26 and sends its text to the next line.
        if (line.size() < help_column) {
            line.append(help_column - line.size(), ' ');
        } else {
            line += '\n';
            line.append(help_column, ' ');
        }
        for (const char* text = row.help; *text != '\0'; ++text) {
            line += *text;
            if (*text == '\n')
                line.append(help_column, ' ');
        }
        line += '\n';
        std::fputs(line.c_str(), stdout);
    }
}

// Returns 2, where file_error returns 1, so the two kinds of failure can be told apart.
int usage_error(const std::string& text) {
    std::fprintf(stderr, "kelvane: %s\nTry 'kelvane --help' for more information.\n", text.c_str());
    return 2;
}

int file_error(const std::string& name, const std::string& text) {
    std::fprintf(stderr, "kelvane: %s: %s\n", name.c_str(), text.c_str());
    return 1;
}

// "1-5,9,38-" gives 1 to 5, 9 to 9, and 38 with no last block. Ranges are appended as written,
// neither sorted nor merged, and those before a bad item stay in `ranges` when the result is
// false.
bool parse_blocks(const std::string& text, std::vector<block_range>& ranges) {
    std::size_t begin = 0;
    for (;;) {
        const std::size_t comma = text.find(',', begin);
        const std::string item = text.substr(begin, comma - begin);
        const std::size_t dash = item.find('-');
        block_range range{0, std::nullopt};
        // An empty item fails here, which refuses empty text, "1,," and a trailing comma; so does
        // "-5", whose part before the dash is empty.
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

// strtod itself would skip leading blanks and accept a sign, so both are refused first. The finite
// test then drops "inf", "nan" and overflowing values such as "1e999".
bool parse_seconds(const std::string& text, double& value) {
    if (text.empty() || text[0] == '+' || text[0] == '-' ||
        std::isspace(static_cast<unsigned char>(text[0])) != 0)
        return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(value);
}

bool parse_time_range(const std::string& text, double& first, double& last) {
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos || !parse_seconds(text.substr(0, dash), first))
        return false;
    // An open end, as in "2-", becomes infinity, so the closing comparison holds for any finite
    // start. A start is required, and equal bounds are allowed.
    last = HUGE_VAL;
    if (dash + 1 < text.size() && !parse_seconds(text.substr(dash + 1), last))
        return false;
    return first <= last;
}

// `value` is left alone when the text is not a number, but is set from the scanner even when the
// result is out_of_range, so check the result before using it.
int_parse parse_int(const std::string& text, std::int32_t& value) {
    int_scanner number;
    if (!scan_whole(text, number))
        return int_parse::not_a_number;
    value = number.value();
    return number.in_range() ? int_parse::number : int_parse::out_of_range;
}
