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
#include <string>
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

// "kelvane: NAME: TEXT" on standard error; the name is written whole, a NUL byte
// included.
void name_error(const std::string& name, const std::string& text) {
    std::fputs("kelvane: ", stderr);
    std::fwrite(name.data(), 1, name.size(), stderr);
    std::fprintf(stderr, ": %s\n", text.c_str());
}

void warn(const char* prefix, const std::string& text) {
    std::fprintf(stderr, "%swarning: %s\n", prefix, text.c_str());
}

// Opens `name` for reading as demofile; false after saying why it cannot be. A name
// holding a NUL byte cannot be handed to the system whole, and a folder opens for
// reading on some hosts but holds no demo.
bool open_demofile(const std::string& name) {
    if (name.find('\0') != std::string::npos) {
        name_error(name, "cannot open: the name holds a NUL byte");
        return false;
    }
    std::error_code error;
    if (std::filesystem::is_directory(name, error)) {
        name_error(name, "is a directory");
        return false;
    }
    errno = 0;
    demofile = std::fopen(name.c_str(), "rb");
    if (demofile == nullptr) {
        name_error(name, std::string("cannot open: ") + std::strerror(errno));
        return false;
    }
    return true;
}

// Reports how loading ended; false when nothing loaded is usable.
bool report_load_end(const std::string& name, const char* prefix, load_result loaded,
                     loaded_demo& demo) {
    const std::string block = "block " + std::to_string(blocks_loaded);
    const std::string length = std::to_string(load_stop_length);
    switch (loaded) {
    case load_result::out_of_memory:
        name_error(name, "out of memory while loading");
        return false;
    case load_result::negative_length:
        name_error(name, block + " declares a negative length (" + length + ")");
        return false;
    case load_result::too_long:
        warn(prefix, block + " declares " + length +
                         " bytes, more than any demo block; the file is not read past it "
                         "(is it a demo?)");
        break;
    case load_result::size_limit:
        warn(prefix, "input that is not a regular file is read up to " +
                         std::to_string(MAX_STREAM_SIZE) + " bytes; the rest is not read");
        break;
    case load_result::store_full:
        demo.store_full = true;
        break;
    case load_result::ended:
        break;
    }
    return true;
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
    const demo_opened opened = load_demo(name, "", demo);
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
    if (demo.store_full)
        std::printf("The demo holds more than %i blocks; only the first %i were loaded.\n",
                    MAX_BLOCKS, MAX_BLOCKS);
    return demo.count;
}

// The bytes of the header line that ReadHeader took, read again from the file's
// start; the line "%i\n" of the track when the file cannot go back (a pipe).
std::string header_bytes(std::FILE* file, std::int32_t track) {
    const long end = std::ftell(file);
    std::string header(end > 0 ? static_cast<std::size_t>(end) : 0, '\0');
    if (end >= 0 && std::fseek(file, 0, SEEK_SET) == 0 &&
        std::fread(header.data(), 1, header.size(), file) == header.size() &&
        std::fseek(file, end, SEEK_SET) == 0)
        return header;
    std::clearerr(file);
    return std::to_string(track) + "\n";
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

namespace {

/*
 * load_demo_blocks: the one loader of every front end. A first line without a number
 * or a file without one whole block loads as the rules say, and is named as no demo
 * for the caller to decide on.
 */
demo_opened load_demo_blocks(const std::string& name, const char* warning_prefix,
                             loaded_demo& demo) {
    demo = loaded_demo{};
    if (!open_demofile(name))
        return demo_opened::not_opened;
    set_demo_name(name.c_str());
    header_result header = header_result::number;
    demo.track = ReadHeader(demofile, &header);
    demo.header = header_bytes(demofile, demo.track);
    // The silent pass walks the blocks on other threads while loading goes on; the
    // caller waits for it (silent_walk_wait) before it reads them.
    silent_walk_begin();
    const load_result loaded = header == header_result::too_long
                                   ? load_result::ended
                                   : loadall(nullptr, &silent_walk_pieces);
    demo.count = blocks_loaded;
    if (load_read_error != 0) {
        // The bytes behind the failure are unknown, so nothing is said of them.
        demo.read_failed = true;
        name_error(name, std::string("cannot read: ") + std::strerror(load_read_error));
        return report_load_end(name, warning_prefix, loaded, demo) ? demo_opened::loaded
                                                                   : demo_opened::out_of_memory;
    }
    if (header == header_result::too_long) {
        warn(warning_prefix, "the first line runs past " + std::to_string(MAX_HEADER_SIZE) +
                                 " bytes without ending; the file is not read past it (is it "
                                 "a demo?)");
        demo.not_a_demo = "the first line does not end";
        return demo_opened::loaded;
    }
    if (header == header_result::no_number) {
        warn(warning_prefix, "the first line holds no number, where a demo names its CD track "
                             "(is it a demo?)");
        demo.not_a_demo = "the first line is not a number";
    }
    if (!report_load_end(name, warning_prefix, loaded, demo))
        return demo_opened::out_of_memory;
    const bool first_cut = demo.count == 1 && last_block_cut();
    if (first_cut)
        warn(warning_prefix, "the file ends inside its first block, so it holds no whole block "
                             "(is it a demo?)");
    if (demo.not_a_demo == nullptr &&
        (first_cut || (demo.count == 0 && loaded == load_result::too_long)))
        demo.not_a_demo = "no whole block";
    return demo_opened::loaded;
}

} // namespace

demo_opened load_demo(const std::string& name, const char* warning_prefix, loaded_demo& demo) {
    const demo_opened opened = load_demo_blocks(name, warning_prefix, demo);
    // Nothing loaded is used: the walk need not go on.
    if (opened != demo_opened::loaded)
        silent_walk_wait();
    return opened;
}

void processall(std::int32_t count) {
    no_show = 1;
    begin_silent_pass();
    for (std::int32_t p = 0; p < count; ++p) {
        msg_blockcount = find_index(p);
        if (!fetch_block(msg_blockcount))
            break;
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
        // The first answer waits for the silent pass, which went on meanwhile.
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
    silent_walk_wait();
    store_reset();
    reader_reset();
    decoders_reset();
    input_reset();
    edit_reset();
}
