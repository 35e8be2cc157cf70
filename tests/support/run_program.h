// Test support: runs the kelvane binary with piped standard input.
#pragma once

#include <string>
#include <vector>

struct program_run {
    std::string out; // everything written to standard output
    std::string err; // everything written to standard error
    int status;      // exit status, or 128 + signal number
};

// Runs `binary` with the arguments `args` in folder `cwd` with `input` on its
// standard input. `shell_prefix` is run by /bin/sh in front of the program (for
// example "ulimit -f 1;").
program_run run_program(const std::string& binary, const std::string& cwd, const std::string& input,
                        const std::string& shell_prefix = "",
                        const std::vector<std::string>& args = {});

// A fresh empty folder for one test; removed again by remove_folder.
std::string make_folder();
void remove_folder(const std::string& path);
