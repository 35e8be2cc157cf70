// End-to-end test support: expected texts.
#include "e2e.h"

#include <cstdarg>
#include <cstdio>
#include <sstream>
#include <vector>

#include <unistd.h>

namespace e2e {

// Text beyond 255 characters is cut off by vsnprintf. The buffer is local, but the return builds a
// std::string from it.
std::string line(const char* format, ...) {
    char text[256];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string angles_line(demo::vec3 a) {
    // Nine decimals make a finite value at least 11 characters long, so the width 8 pads nothing:
    // 20 gives 20.000000000.
    return line("xyz: %8.9f %8.9f %8.9f\n", static_cast<double>(a[0]), static_cast<double>(a[1]),
                static_cast<double>(a[2]));
}

std::string name_line(const char* name, int offset) {
    return line("%s:%3i;\n", name, offset);
}

std::string end_line(int payload_size) {
    // The offset of the payload's last byte: 6 bytes give 5, which name_line pads to three places.
    return name_line("END OF MESSAGE", payload_size - 1);
}

std::string track_line(int track) {
    return line("#%i = Default CD TRACK.  Entering loop process.\n", track);
}

std::string opening(int track, int blocks) {
    return banner + name_prompt + track_line(track) + line("Total blocks: %i.\n", blocks);
}

std::string start_prompt(int count) {
    return line("STARTing block [-1=timeinfo, -2=cancel] (0 - %i): ", count);
}

std::string end_prompt(int count) {
    return line("ENDing block [-1=timeinfo, -2=cancel] (0 - %i): ", count);
}

std::string time_line(int slot, float time) {
    return line("Frame %i:  Time is %f;\n", slot, static_cast<double>(time));
}

std::string chosen(int value) {
    return line("%i chosen.\n", value);
}

bool windows_binary() {
    const std::string binary = KELVANE_BINARY;
    // The size is checked first: size() - 4 is unsigned and would wrap round for a shorter name.
    return binary.size() >= 4 && binary.compare(binary.size() - 4, 4, ".exe") == 0;
}

bool running_as_root() {
    return geteuid() == 0;
}

std::string unprivileged() {
    return running_as_root() ? "setpriv --reuid=nobody --regid=nogroup --clear-groups" : "";
}

namespace {

// Each line keeps its newline, so two texts that differ only in a missing last newline still have
// a differing line.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find('\n', begin);
        const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(begin, stop - begin));
        begin = stop;
    }
    return lines;
}

} // namespace

::testing::AssertionResult same_text(const std::string& expected, const std::string& actual) {
    if (expected == actual)
        return ::testing::AssertionSuccess();
    const std::vector<std::string> want = split_lines(expected);
    const std::vector<std::string> got = split_lines(actual);
    std::size_t first = 0;
    // When one text is the beginning of the other, this stops at the end of the shorter, and the
    // next line counts as the first difference.
    while (first < want.size() && first < got.size() && want[first] == got[first])
        ++first;
    constexpr std::size_t context = 3;
    // Guards the unsigned subtraction near the start. With first = 5 the report shows indexes 2 to
    // 8.
    const std::size_t from = first > context ? first - context : 0;
    std::ostringstream report;
    report << "texts differ at line " << first + 1 << " (expected " << want.size() << " lines, got "
           << got.size() << ")\n";
    const auto show = [&](const char* label, const std::vector<std::string>& lines) {
        report << label << ":\n";
        for (std::size_t i = from; i < lines.size() && i <= first + context; ++i)
            report << (i == first ? "> " : "  ") << ::testing::PrintToString(lines[i]) << "\n";
    };
    show("expected", want);
    show("actual", got);
    return ::testing::AssertionFailure() << report.str();
}

float block_time(int k) {
    // Quarters are exact in a float at these sizes, so the expected times print without rounding:
    // block 10 has 0.5 + 2.5 = 3.0.
    return 0.5F + static_cast<float>(k) * 0.25F;
}

demo::file timed_demo(int blocks, int track) {
    demo::file f;
    f.track(track);
    for (int k = 0; k < blocks; ++k) {
        demo::payload p;
        p.time(block_time(k)).nop();
        // The first angle is the block's number, which lets a test tell after a write which blocks
        // are left. Block 0 gets -0.0 as its second angle, which prints with a minus sign.
        f.block({static_cast<float>(k), -static_cast<float>(k), 45.0F}, p);
    }
    return f;
}

} // namespace e2e
