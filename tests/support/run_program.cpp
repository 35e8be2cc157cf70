// Test support: runs a program under /bin/sh with piped input and captured output.
#include "run_program.h"

#include "demo_builder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/wait.h>

namespace {

std::string quote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

} // namespace

program_run run_program(const std::string& binary, const std::string& cwd, const std::string& input,
                        const std::string& shell_prefix) {
    const std::string in_path = cwd + "/.stdin";
    const std::string out_path = cwd + "/.stdout";
    {
        std::ofstream in(in_path, std::ios::binary);
        in << input;
    }
    const std::string command = "cd " + quote(cwd) + " && " + shell_prefix + " " + quote(binary) +
                                " <" + quote(in_path) + " >" + quote(out_path);
    const int raw = std::system(command.c_str());
    program_run run;
    const demo::bytes out = demo::read_file(out_path);
    run.out.assign(out.begin(), out.end());
    if (WIFEXITED(raw))
        run.status = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw))
        run.status = 128 + WTERMSIG(raw);
    else
        run.status = -1;
    std::filesystem::remove(in_path);
    std::filesystem::remove(out_path);
    return run;
}

std::string make_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvane-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern;
}

void remove_folder(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}
