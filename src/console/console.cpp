// The command loop: start-up, loading, the silent pass and the numbered prompt.
#include "console/console.h"

#include "edit/edit.h"
#include "input/input.h"
#include "load/load.h"
#include "message/decoders.h"
#include "message/protocol.h"
#include "store/store.h"

#include <cstdio>
#include <string>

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
    loaded_demo demo;
    // The silent pass goes on meanwhile; the first answer waits for it.
    const demo_opened opened = load_demo(name, "", demo, false);
    if (opened == demo_opened::not_opened) {
        // The name as typed, a NUL byte included.
        std::fputs("ERROR: couldn't open ", stdout);
        std::fwrite(name.data(), 1, name.size(), stdout);
        std::fputs("!\n", stdout);
        status = 1;
        return -1;
    }
    std::printf("#%i = Default CD TRACK.  Entering loop process.\n", demo.track);
    if (opened == demo_opened::out_of_memory) {
        std::printf("out of mem\n");
        status = 1;
        return -1;
    }
    return demo.count;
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

/*
 * kelvane_main: start-up, then one command per iteration until -1 or the end of
 * input. Every command but -1 is followed by its chosen line. A demo named on the
 * command line is opened without the name prompt.
 */
int kelvane_main(const char* demo_name, const file_calls& calls) {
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
    for (;;) {
        std::int32_t value = 0;
        const bool answered =
            read_number("Enter block number (-1 abort, -2 write, -3 time, -4 del): ", value);
        if (silent_walk_pending()) {
            silent_walk_wait();
            report_undecodable(stderr);
        }
        if (!answered)
            return 0;
        if (value == -1) {
            std::printf("ABORTING\n");
            return 0;
        }
        if (value == -2) {
            std::printf("preparing to write..\n");
            writefile(count, calls);
        } else if (value == -3) {
            std::printf("showing time values..\n");
            times(count);
        } else if (value == -4) {
            std::printf("preparing to delete block(s)..\n");
            delblock(count);
        } else if (value >= 0 && value < count) {
            msg_blockcount = find_index(value);
            if (fetch_block(msg_blockcount))
                hacknet_message();
        } else {
            std::printf("Bogus value (%i) chosen - doesnt exist!\n", value);
        }
        if (input_ended)
            return 0;
        std::printf("%i chosen.\n", value);
    }
}
