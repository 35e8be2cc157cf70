// The command-line front end: info, trace, times and edit of demos without prompts.
#pragma once

#include <string>

// Runs the program with its arguments (argv[0] is the program's name, argc >= 2);
// returns the exit status: 0 done, 1 a file failed, 2 a wrong option or argument.
int cli_main(int argc, char** argv);

// `text` as a JSON string, quotes included: quote, backslash and control bytes are
// escaped, and every byte above 0x7F is taken as a Latin-1 character (\u00XX).
std::string json_string(const std::string& text);
