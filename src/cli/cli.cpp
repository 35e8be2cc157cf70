// The command line: the table of commands, from which the help is printed, and the
// choice of the command.
//
// Every command loads its demo through the same loader, silent pass and editing
// code as the dialogue; only the way answers arrive differs. Results go to standard
// output, every diagnostic to standard error, and nothing prompts.
#include "cli/cli.h"

#include "cli/args.h"
#include "cli/command.h"

#include <cstdio>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr const char* program_version = KELVANE_VERSION; // the project's version, set by the build

// A row of the command table: its name, its operands in the usage lines ("{}"
// stands for its options, which the option table gives; null: no usage line), its
// line in the help and its handler.
struct command_row {
    const char* name;
    const char* usage;
    const char* description;
    int (*run)(const arguments&);
};

int run_help(const arguments& args);

constexpr command_row command_rows[] = {
    {"info", "{} DEMO...", "one summary per demo: size, CD track, blocks, protocol, map, times",
     run_info},
    {"trace", "DEMO [BLOCKS]", "the decoded trace of the given blocks (all when none)", run_trace},
    {"times", "DEMO {}", "the time listing without pages (every tenth block; every one with --all)",
     run_times},
    {"edit", "DEMO -o OUT {}", "cut, clean and write a new demo (-o - writes to standard output)",
     run_edit},
    {"join", "DEMO... -o OUT {}",
     "one demo of the blocks of each demo in turn, the disconnects of all\n"
     "but the last removed",
     run_join},
    {"split", "DEMO -o PREFIX {}", "one demo per level, PREFIX-1.dem, PREFIX-2.dem, ...",
     run_split},
    {"help", nullptr, "this text, as --help", run_help},
};

// The usage lines of the program without a command: the dialogue.
struct dialogue_row {
    const char* operands;
    const char* description;
};

constexpr dialogue_row dialogue_rows[] = {
    {"", "start the dialogue (prompts on standard input)"},
    {" DEMO", "start the dialogue with DEMO opened"},
};

// `text` with every line after the first indented by `indent` blanks.
std::string indented(const char* text, std::size_t indent) {
    std::string out;
    for (; *text != '\0'; ++text) {
        out += *text;
        if (*text == '\n')
            out += std::string(indent, ' ');
    }
    return out;
}

// The usage lines, the commands and the options, each from its table.
void print_help() {
    const char* lead = "Usage: ";
    const std::string margin(std::strlen(lead), ' ');
    for (const dialogue_row& row : dialogue_rows) {
        std::printf("%s%-28s %s\n", lead, ("kelvane" + std::string(row.operands)).c_str(),
                    row.description);
        lead = margin.c_str();
    }
    for (const command_row& row : command_rows) {
        if (row.usage == nullptr)
            continue;
        const std::string head = margin + "kelvane " + row.name + " ";
        std::string usage = row.usage;
        if (const std::size_t at = usage.find("{}"); at != std::string::npos)
            usage.replace(at, 2, usage_options(row.name));
        std::printf("%s%s\n", head.c_str(), indented(usage.c_str(), head.size()).c_str());
    }
    std::printf("\nCommands:\n");
    for (const command_row& row : command_rows)
        std::printf("  %-7s %s\n", row.name, indented(row.description, 10).c_str());
    print_options();
    std::printf("\n"
                "BLOCKS is a list of numbers and ranges such as 0-99,120,300- (300- runs to the "
                "end).\n"
                "DEMO may be - for standard input.\n"
                "info: \"cd track:\" is the header line's track (-1: no CD music), which edit\n"
                "keeps unless --cd gives another; the level table's \"cd track\" is the track\n"
                "that the level's last CD track message plays. \"untimed:\" counts the blocks\n"
                "that hold no time message (the sign-on's, for one).\n"
                "Exit status: 0 done, 1 a demo could not be read or written, 2 a wrong "
                "argument.\n");
}

int run_help(const arguments& /*args*/) {
    print_help();
    return 0;
}

// The names of the commands, for the error of a wrong first argument.
std::string command_names() {
    std::string names;
    for (const command_row& row : command_rows)
        names += (names.empty() ? "" : ", ") + std::string(row.name);
    return names;
}

} // namespace

/*
 * cli_main: a command name first selects the command; any other first operand is a
 * demo to open in the dialogue. --help and --version win over everything else.
 */
int cli_main(int argc, char** argv, int (*dialogue)(const char* demo_name)) {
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
    const char* name = command != nullptr ? command->name : nullptr;
    for (const given_option& given : args.options)
        if (!option_applies(*given.row, name))
            return usage_error(std::string("option '--") + given.row->long_name +
                               "' does not apply to " + (name != nullptr ? name : "the dialogue"));
    if (command != nullptr)
        return command->run(args);
    if (args.operands.size() != 1)
        return usage_error("give one demo to open, or a command (" + command_names() + ")");
    return dialogue(args.operands[0].c_str());
}
