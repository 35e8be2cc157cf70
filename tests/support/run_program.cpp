// Test support: runs a program under /bin/sh with piped input and captured output.
#include "run_program.h"

#include "demo_builder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/wait.h>

namespace {

// Inside single quotes /bin/sh treats nothing as special except the closing quote, so each quote
// in the text ends the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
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

// The folder has to be an absolute path: the input file is created before the cd, while the shell
// opens the same path after it. The prefix goes in unquoted so that its shell syntax takes effect.
program_run run_program(const std::string& binary, const std::string& cwd, const std::string& input,
                        const std::string& shell_prefix, const std::vector<std::string>& args) {
    const std::string in_path = cwd + "/.stdin";
    const std::string out_path = cwd + "/.stdout";
    const std::string err_path = cwd + "/.stderr";
    {
        // The inner scope closes the stream, so the input is on disk before the shell opens it.
        std::ofstream in(in_path, std::ios::binary);
        in << input;
    }
    // Built by appending: a chain of + here trips a false -Wrestrict in g++ 12.
    std::string command = "cd ";
    command.append(quote(cwd)).append(" && ").append(shell_prefix).append(" ");
    command.append(quote(binary));
    for (const std::string& arg : args)
        command.append(" ").append(quote(arg));
    command.append(" <").append(quote(in_path)).append(" >").append(quote(out_path));
    command.append(" 2>").append(quote(err_path));
    const int raw = std::system(command.c_str());
    program_run run;
    const demo::bytes out = demo::read_file(out_path);
    run.out.assign(out.begin(), out.end());
    const demo::bytes err = demo::read_file(err_path);
    run.err.assign(err.begin(), err.end());
    // A program ended by signal 11 gives 139.
    if (WIFEXITED(raw))
        run.status = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw))
        run.status = 128 + WTERMSIG(raw);
    else
        run.status = -1;
    std::filesystem::remove(in_path);
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);
    return run;
}

std::string make_folder() {
    // mkdtemp overwrites the X's in place, so the string must be writable and afterwards holds the
    // real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvane-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern;
}

void remove_folder(const std::string& path) {
    // With an error_code, remove_all reports a failure there instead of throwing it.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}
