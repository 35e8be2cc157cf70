// End-to-end test support: the program's fixed texts and a fixture that runs the
// real kelvane binary in a fresh folder with piped answers.
#pragma once

#include "demo_builder.h"
#include "run_program.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace e2e {

inline const std::string banner = "                                 .Kelvane     \n"
                                  "                QUAKE DEMO EDITOR WITH CAMERA EFFECTS\n"
                                  "\n\n\n"
                                  "                    This is an unsupported beta v0.0001\xe1\n"
                                  "\n\n\n\n\n\n\n";
inline const std::string name_prompt = "Enter .dem filename:";
inline const std::string block_prompt =
    "Enter block number (-1 abort, -2 write, -3 time, -4 del): ";
inline const std::string track_prompt = "Enter CD TRACK (-1 = no cd music): ";
inline const std::string file_prompt = "Enter filename WITH extension: ";
inline const std::string step_prompt =
    "Degree/camera (5 = rolls, 0 = normal-just for you PROCESS): ";
inline const std::string page_prompt = "continue?(enter/n): ";
inline const std::string end_of_input = "\nend of input.\n";

// printf into a string, for expected lines with values.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string
line(const char* format, ...);

// Lines of the trace frame and of start-up.
std::string angles_line(demo::vec3 angles);
std::string name_line(const char* name, int offset);
std::string end_line(int payload_size); // "END OF MESSAGE" at payload_size - 1
// The line that ends a message cut short by the end of its block.
inline const std::string cut_short_line = "  CUT SHORT: the block ends inside this message;\n";
std::string track_line(int track);

// Everything up to the first block prompt for a demo that opens and loads.
std::string opening(int track, int blocks);
// The two questions of the deletion, with the count.
std::string start_prompt(int count);
std::string end_prompt(int count);
// A line of the time listing.
std::string time_line(int slot, float time);
// "%i chosen.\n"
std::string chosen(int value);

// A demo of `blocks` blocks; block k has the angles k, -k, 45 and holds a time
// message with the value block_time(k) = 0.5 + k / 4, then a nop.
demo::file timed_demo(int blocks, int track = 3);
float block_time(int k);

// True when the program under test is a Windows program (run under wine), which
// has none of the POSIX file kinds, signals and limits.
bool windows_binary();

// True when the tests run as root.
bool running_as_root();

// Shell words that run the program as the user nobody when the tests run as root,
// so that permissions apply to it; empty otherwise. The folder must let it in.
std::string unprivileged();

// Success when the two texts are equal; otherwise the first differing line with a
// few lines of context on either side, instead of the two whole texts.
::testing::AssertionResult same_text(const std::string& expected, const std::string& actual);

class Session : public ::testing::Test {
  public:
    std::string path(const std::string& name) const { return folder + "/" + name; }

  protected:
    void SetUp() override { folder = make_folder(); }
    void TearDown() override { remove_folder(folder); }
    void save(const std::string& name, const demo::file& f) const {
        ASSERT_TRUE(f.save(path(name)));
    }
    program_run run(const std::string& input, const std::string& shell_prefix = "") const {
        return run_program(KELVANE_BINARY, folder, input, shell_prefix + " " KELVANE_RUNNER);
    }
    // Runs the program with arguments; standard input is empty unless given.
    program_run run_args(const std::vector<std::string>& args,
                         const std::string& input = "") const {
        return run_program(KELVANE_BINARY, folder, input, KELVANE_RUNNER, args);
    }
    std::string folder;
};

} // namespace e2e
