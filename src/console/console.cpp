// The command loop: start-up, loading, the silent pass and the numbered prompt.
#include "console/console.h"

#include "edit/edit.h"
#include "input/input.h"
#include "message/decoders.h"
#include "message/protocol.h"
#include "message/reader.h"
#include "message/trace.h"
#include "store/store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

void print_banner() {
    std::printf("                                 .Kelvane     \n");
    std::printf("                QUAKE DEMO EDITOR WITH CAMERA EFFECTS\n\n\n\n");
    std::printf("                    This is an unsupported beta v0.0001\xe1\n\n\n\n\n\n\n\n");
}

// A name holding a NUL byte cannot be handed to the system whole, and a folder
// opens for reading on some hosts but holds no demo.
bool openable_demo(const std::string& name) {
    std::error_code error;
    return name.find('\0') == std::string::npos && !std::filesystem::is_directory(name, error);
}

// Opens and loads the demo, asking for its name unless `given` names it; returns
// the block count, or -1 after printing why the program must end (the exit status
// goes to `status`).
std::int32_t open_demo(const char* given, int& status) {
    std::string name;
    if (given != nullptr) {
        name = given;
    } else if (!read_word("Enter .dem filename:", name)) {
        status = 0;
        return -1;
    }
    SetExtension(".dem", name);
    demofile = openable_demo(name) ? std::fopen(name.c_str(), "rb") : nullptr;
    if (demofile == nullptr) {
        // The name as typed, a NUL byte included.
        std::fputs("ERROR: couldn't open ", stdout);
        std::fwrite(name.data(), 1, name.size(), stdout);
        std::fputs("!\n", stdout);
        status = 1;
        return -1;
    }
    std::printf("#%i = Default CD TRACK.  Entering loop process.\n", ReadHeader(demofile));
    const load_result loaded = loadall();
    // Nothing reads the demo file after loading; closing it lets a write replace it
    // on hosts that refuse to rename over an open file.
    std::fclose(demofile);
    demofile = nullptr;
    if (loaded == load_result::out_of_memory) {
        std::printf("out of mem\n");
        status = 1;
        return -1;
    }
    if (loaded == load_result::store_full)
        std::printf("The demo holds more than %i blocks; only the first %i were loaded.\n",
                    MAX_BLOCKS, MAX_BLOCKS);
    return msg_blockcount_fake;
}

} // namespace

void SetExtension(const char* extension, std::string& name) {
    for (std::size_t i = name.size(); i-- > 0;) {
        if (name[i] == '/' || i == 0)
            break;
        if (name[i] == '.')
            return;
    }
    name += extension;
}

void processall(std::int32_t count) {
    no_show = 1;
    begin_silent_pass();
    for (std::int32_t p = 0; p < count; ++p) {
        msg_blockcount = find_index(p);
        quiet_message();
    }
    end_silent_pass();
    no_show = 0;
}

/*
 * kelvane_main: start-up, then one command per iteration until -1 or the end of
 * input. Every command but -1 is followed by its chosen line. A demo named on the
 * command line is opened without the name prompt.
 */
int kelvane_main(const char* demo_name) {
#if defined(_WIN32)
    // Output is byte for byte what the program prints: no LF to CR LF translation,
    // on standard error too.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    print_banner();
    int status = 0;
    std::int32_t count = open_demo(demo_name, status);
    if (count < 0)
        return status;
    std::printf("Total blocks: %i.\n", count);
    processall(count);
    report_undecodable(stderr);
    for (;;) {
        std::int32_t value = 0;
        if (!read_number("Enter block number (-1 abort, -2 write, -3 time, -4 del): ", value))
            return 0;
        if (value == -1) {
            std::printf("ABORTING\n");
            return 0;
        }
        if (value == -2) {
            std::printf("preparing to write..\n");
            writefile(count);
        } else if (value == -3) {
            std::printf("showing time values..\n");
            times(count);
        } else if (value == -4) {
            std::printf("preparing to delete block(s)..\n");
            delblock(count);
        } else if (value >= 0 && value < count) {
            msg_blockcount = find_index(value);
            hacknet_message();
        } else {
            std::printf("Bogus value (%i) chosen - doesnt exist!\n", value);
        }
        if (input_ended)
            return 0;
        std::printf("%i chosen.\n", value);
    }
}

int checkstdout(int status) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (flushed && std::ferror(stdout) == 0)
        return status;
    if (error != 0)
        std::fprintf(stderr, "kelvane: error writing standard output: %s\n", std::strerror(error));
    else
        std::fprintf(stderr, "kelvane: error writing standard output\n");
    return 1;
}

void kelvane_reset() {
    store_reset();
    reader_reset();
    decoders_reset();
    input_reset();
    edit_reset();
}
