// The command-line front end: info, trace, times, edit, join and split of demos
// without prompts.
#pragma once

// Runs the program with its arguments (argv[0] is the program's name, argc >= 2);
// returns the exit status: 0 done, 1 a file failed, 2 a wrong option or argument.
// A first argument that names no command opens its demo with `dialogue` (the
// dialogue front end, which the command line does not know).
int cli_main(int argc, char** argv, int (*dialogue)(const char* demo_name));
