// libFuzzer target: arbitrary bytes as the console input of the whole dialogue, over a
// small fixed demo.
//
// At start-up the demo is built in a fresh temporary folder T as T/demo/fuzz.dem,
// standard output goes to /dev/null, and at the first input the working directory
// becomes T/work, where the writer puts its files; T/work is emptied after every input. Each input
// runs as "../demo/fuzz.dem" and a line feed followed by the input, with every '/'
// of the input turned into '_', so no file name that the writer is given can leave
// T/work.
#include "console/console.h"
#include "demo_builder.h"
#include "input/input.h"
#include "load/load.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const std::string demo_name = "../demo/fuzz.dem\n";
std::string folder;

// 300 blocks, so that the time listing reaches its page prompt, each with a time
// message and a few other messages; block 0 is a sign-on block.
demo::file fixed_demo() {
    demo::file f;
    f.track(2);
    demo::payload signon;
    signon.print("fuzz\n")
        .serverinfo(15, 4, 0, "start", {"maps/start.bsp", "progs/player.mdl"}, {"misc/null.wav"})
        .cdtrack(2, 2)
        .signonnum(1);
    f.block({0, 0, 0}, signon);
    for (int i = 1; i < 300; ++i) {
        demo::payload p;
        p.time(0.1F * static_cast<float>(i)).clientdata(100 - i / 3);
        p.update(1 + i % 7, {static_cast<float>(i), 2.0F * static_cast<float>(i), 24.0F},
                 static_cast<float>(i % 180));
        if (i % 50 == 0)
            p.sound(1, 2, {0, 0, 0}).print("tick\n");
        f.block({static_cast<float>(i % 30), static_cast<float>(i % 360), 0}, p);
    }
    return f;
}

void remove_folder() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// T/work becomes the working directory at the first input, not at start-up:
// libFuzzer's parent process of -jobs writes its workers' logs to its own.
void enter_folder() {
    static const bool entered = chdir((folder + "/work").c_str()) == 0;
    if (!entered)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (fs::temp_directory_path() / "kelvane-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        return 1;
    folder = pattern;
    std::atexit(remove_folder);
    fs::create_directory(folder + "/demo");
    fs::create_directory(folder + "/work");
    if (!fixed_demo().save(folder + "/demo/fuzz.dem"))
        return 1;
    return std::freopen("/dev/null", "w", stdout) == nullptr ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    enter_folder();
    std::vector<char> input(demo_name.begin(), demo_name.end());
    for (std::size_t i = 0; i < size; ++i)
        input.push_back(data[i] == '/' ? '_' : static_cast<char>(data[i]));
    console_in = fmemopen(input.data(), input.size(), "rb");
    if (console_in == nullptr)
        return 0;
    kelvane_main();
    std::fflush(stdout);
    std::fclose(console_in);
    kelvane_reset();
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(".", ignored))
        fs::remove_all(entry.path(), ignored);
    return 0;
}
