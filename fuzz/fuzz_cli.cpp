// libFuzzer target: the command line with arguments from the input.
//
// The input is split at its line feeds into the arguments after the program's name,
// every '/' turned into '_'. At start-up a fresh temporary folder is made, holding
// three demos that arguments can name: a.dem (protocol 15), b.dem (protocol 666) and
// c.dem (protocol 999 with flags); it becomes the working directory at the first
// input. Standard output and standard input are /dev/null. Files that an edit writes are removed
// after each input. The exit status must be 0, 1 or 2.
#include "cli/cli.h"

#include "console/console.h"
#include "demo_builder.h"
#include "input/input.h"
#include "load/load.h"

#include <algorithm>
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

std::string folder;
std::FILE* no_input;
const char* const demos[] = {"a.dem", "b.dem", "c.dem"};
demo::bytes demo_bytes[3];

void remove_folder() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// A small demo of `version` (with `flags` for 999): a sign-on block, then blocks
// with times, client data, updates and a sound.
demo::file make_demo(std::int32_t version, std::uint32_t flags) {
    demo::file f;
    f.track(3);
    demo::payload signon;
    signon.serverinfo(version, 4, 0, "start", {"maps/start.bsp", "progs/player.mdl"},
                      {"misc/null.wav"});
    if (version == 999)
        signon = demo::payload()
                     .byte(11)
                     .lng(version)
                     .lng(static_cast<std::int32_t>(flags))
                     .byte(4)
                     .byte(0)
                     .str("start")
                     .str("maps/start.bsp")
                     .str("")
                     .str("");
    f.block({0, 0, 0}, signon.signonnum(1));
    for (int i = 1; i < 40; ++i) {
        demo::payload p;
        p.time(0.25F * static_cast<float>(i)).clientdata(100 - i);
        if (version == 15)
            p.update(1 + i % 5, {static_cast<float>(i), 3, 4}, 90);
        if (i % 10 == 0)
            p.sound(1, 2, {0, 0, 0});
        f.block({static_cast<float>(i), 0, 0}, p);
    }
    return f;
}

// The folder becomes the working directory at the first input, not at start-up:
// libFuzzer's parent process of -jobs writes its workers' logs to its own.
void enter_folder() {
    static const bool entered = chdir(folder.c_str()) == 0;
    if (!entered)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (fs::temp_directory_path() / "kelvane-cli-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        return 1;
    folder = pattern;
    std::atexit(remove_folder);
    demo_bytes[0] = make_demo(15, 0).data();
    demo_bytes[1] = make_demo(666, 0).data();
    demo_bytes[2] = make_demo(999, 0x9A).data();
    for (int k = 0; k < 3; ++k) {
        demo::file f;
        if (!f.raw(demo_bytes[k]).save(folder + "/" + demos[k]))
            return 1;
    }
    no_input = std::fopen("/dev/null", "rb");
    // A demo named - is read from standard input.
    return no_input == nullptr || std::freopen("/dev/null", "rb", stdin) == nullptr ||
                   std::freopen("/dev/null", "w", stdout) == nullptr
               ? 1
               : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    enter_folder();
    std::vector<std::string> words(1, "kelvane");
    words.emplace_back();
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n')
            words.emplace_back();
        else
            words.back() += c == '/' ? '_' : c;
    }
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::clearerr(no_input);
    console_in = no_input;
    const int status = cli_main(static_cast<int>(words.size()), argv.data(),
                                [](const char* demo) { return kelvane_main(demo); });
    std::fflush(stdout);
    if (status < 0 || status > 2) {
        std::fprintf(stderr, "fuzz_cli: exit status %i\n", status);
        std::abort();
    }
    kelvane_reset();
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(".", ignored)) {
        const std::string name = entry.path().filename().string();
        if (std::find(std::begin(demos), std::end(demos), name) == std::end(demos))
            fs::remove_all(entry.path(), ignored);
    }
    // An edit may have written over one of the demos: the next input finds it as
    // it was.
    for (int k = 0; k < 3; ++k) {
        demo::file f;
        if (demo::read_file(demos[k]) != demo_bytes[k] && !f.raw(demo_bytes[k]).save(demos[k]))
            std::abort();
    }
    return 0;
}
