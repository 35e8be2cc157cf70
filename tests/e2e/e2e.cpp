// End-to-end test support: expected texts.
#include "e2e.h"

#include <cstdio>

namespace e2e {

namespace {

std::string format(const char* f, int a) {
    char line[256];
    std::snprintf(line, sizeof line, f, a);
    return line;
}

} // namespace

std::string opening(int track, int blocks) {
    return banner + name_prompt +
           format("#%i = Default CD TRACK.  Entering loop process.\n", track) +
           format("Total blocks: %i.\n", blocks);
}

std::string start_prompt(int count) {
    return format("STARTing block [-1=timeinfo, -2=cancel] (0 - %i): ", count);
}

std::string end_prompt(int count) {
    return format("ENDing block [-1=timeinfo, -2=cancel] (0 - %i): ", count);
}

std::string time_line(int slot, float time) {
    char line[256];
    std::snprintf(line, sizeof line, "Frame %i:  Time is %f;\n", slot, static_cast<double>(time));
    return line;
}

std::string chosen(int value) {
    return format("%i chosen.\n", value);
}

float block_time(int k) {
    return 0.5F + static_cast<float>(k) * 0.25F;
}

demo::file timed_demo(int blocks, int track) {
    demo::file f;
    f.track(track);
    for (int k = 0; k < blocks; ++k) {
        demo::payload p;
        p.time(block_time(k)).nop();
        f.block({static_cast<float>(k), -static_cast<float>(k), 45.0F}, p);
    }
    return f;
}

} // namespace e2e
