// The loader: a demo opened and loaded with its silent pass, for every front end.
#include "load/load.h"

#include "edit/edit.h"
#include "input/input.h"
#include "message/decoders.h"
#include "message/protocol.h"
#include "message/reader.h"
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
#else
#include <unistd.h>
#endif

namespace {

// "PREFIX TEXT" on standard error, or without a prefix "kelvane: NAME: TEXT" with the
// name written whole, a NUL byte included.
void name_error(const std::string& name, const char* prefix, const std::string& text) {
    if (*prefix != '\0') {
        std::fprintf(stderr, "%s%s\n", prefix, text.c_str());
        return;
    }
    std::fputs("kelvane: ", stderr);
    std::fwrite(name.data(), 1, name.size(), stderr);
    std::fprintf(stderr, ": %s\n", text.c_str());
}

void warn(const char* prefix, const std::string& text) {
    std::fprintf(stderr, "%swarning: %s\n", prefix, text.c_str());
}

// Standard input as demofile, through a descriptor of its own, so that closing the
// demo leaves standard input open.
bool open_standard_input() {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
    const auto duplicate = [] { return _dup(_fileno(stdin)); };
    const auto open_stream = [](int descriptor) { return _fdopen(descriptor, "rb"); };
    const auto release = [](int descriptor) { _close(descriptor); };
#else
    const auto duplicate = [] { return dup(fileno(stdin)); };
    const auto open_stream = [](int descriptor) { return fdopen(descriptor, "rb"); };
    const auto release = [](int descriptor) { close(descriptor); };
#endif
    const int descriptor = duplicate();
    demofile = descriptor < 0 ? nullptr : open_stream(descriptor);
    if (demofile == nullptr && descriptor >= 0) {
        const int error = errno;
        release(descriptor);
        errno = error;
    }
    return demofile != nullptr;
}

// Opens `name` for reading as demofile ("-": standard input); false after saying why
// it cannot be. A name holding a NUL byte cannot be handed to the system whole, and
// a folder opens for reading on some hosts but holds no demo.
bool open_demofile(const std::string& name, const char* prefix) {
    errno = 0;
    if (name == "-") {
        if (open_standard_input())
            return true;
        name_error(name, prefix, std::string("cannot open: ") + std::strerror(errno));
        return false;
    }
    if (name.find('\0') != std::string::npos) {
        name_error(name, prefix, "cannot open: the name holds a NUL byte");
        return false;
    }
    std::error_code error;
    if (std::filesystem::is_directory(name, error)) {
        name_error(name, prefix, "is a directory");
        return false;
    }
    errno = 0;
    demofile = std::fopen(name.c_str(), "rb");
    if (demofile == nullptr) {
        name_error(name, prefix, std::string("cannot open: ") + std::strerror(errno));
        return false;
    }
    return true;
}

// Reports how loading ended; false when nothing loaded is usable. A refused length
// ends the blocks at the block it belongs to; the blocks before it stay usable.
bool report_load_end(const std::string& name, const char* prefix, load_result loaded,
                     loaded_demo& demo) {
    const std::string block = "block " + std::to_string(blocks_loaded);
    const std::string length = std::to_string(load_stop_length);
    switch (loaded) {
    case load_result::out_of_memory:
        name_error(name, prefix, "out of memory while loading");
        return false;
    case load_result::negative_length:
        warn(prefix, block + " declares a negative length (" + length +
                         "); the file is not read past it (is it a demo?)");
        demo.stopped_early = true;
        break;
    case load_result::too_long:
        warn(prefix, block + " declares " + length +
                         " bytes, more than any demo block; the file is not read past it "
                         "(is it a demo?)");
        demo.stopped_early = true;
        break;
    case load_result::size_limit:
        warn(prefix, "input that is not a regular file is read up to " +
                         std::to_string(MAX_STREAM_SIZE) + " bytes; the rest is not read");
        break;
    case load_result::ended:
        break;
    }
    return true;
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

/*
 * load_walking: the silent pass walks the pieces of the file as they are read, on
 * other threads, so the file is read once and the loading does not wait for it.
 */
load_result load_walking(block_digest digest, bool hold) {
    silent_walk_begin(digest, hold);
    return loadall(nullptr, &silent_walk_pieces);
}

/*
 * load_demo_blocks: the one loader of every front end. A first line without a number
 * or a file without one whole block loads as the rules say, and is named as no demo
 * for the caller to decide on.
 */
demo_opened load_demo_blocks(const std::string& name, const char* prefix, loaded_demo& demo,
                             block_digest digest, bool hold) {
    demo = loaded_demo{};
    if (!open_demofile(name, prefix))
        return demo_opened::not_opened;
    set_demo_name(name.c_str());
    header_result header = header_result::number;
    demo.track = ReadHeader(demofile, &header);
    demo.header = header_bytes(demofile, demo.track);
    const load_result loaded =
        header == header_result::too_long ? load_result::ended : load_walking(digest, hold);
    demo.count = blocks_loaded;
    if (load_read_error != 0) {
        // The bytes behind the failure are unknown, so nothing is said of them.
        demo.read_failed = true;
        name_error(name, prefix, std::string("cannot read: ") + std::strerror(load_read_error));
        return report_load_end(name, prefix, loaded, demo) ? demo_opened::loaded
                                                           : demo_opened::out_of_memory;
    }
    if (header == header_result::too_long) {
        warn(prefix, "the first line runs past " + std::to_string(MAX_HEADER_SIZE) +
                         " bytes without ending; the file is not read past it (is it "
                         "a demo?)");
        demo.not_a_demo = "the first line does not end";
        return demo_opened::loaded;
    }
    if (header == header_result::no_number) {
        warn(prefix, "the first line holds no number, where a demo names its CD track "
                     "(is it a demo?)");
        demo.not_a_demo = "the first line is not a number";
    }
    if (!report_load_end(name, prefix, loaded, demo))
        return demo_opened::out_of_memory;
    // No whole block: the first is cut short, its length refused, or the file ends
    // inside its length field.
    const bool first_cut = demo.count == 1 && last_block_cut();
    const bool length_cut = demo.count == 0 && load_left_over > 0;
    if (first_cut)
        warn(prefix, "the file ends inside its first block, so it holds no whole block "
                     "(is it a demo?)");
    if (length_cut)
        warn(prefix, "the file ends inside the length of its first block, so it holds "
                     "no whole block (is it a demo?)");
    if (demo.not_a_demo == nullptr &&
        (first_cut || length_cut || (demo.count == 0 && demo.stopped_early)))
        demo.not_a_demo = "no whole block";
    return demo_opened::loaded;
}

} // namespace

demo_opened load_demo(const std::string& name, const char* prefix, loaded_demo& demo, bool wait,
                      block_digest digest, bool hold) {
    const demo_opened opened = load_demo_blocks(name, prefix, demo, digest, hold);
    // Nothing loaded is used when it fails: the walk need not go on then either.
    if (wait || opened != demo_opened::loaded)
        silent_walk_wait();
    return opened;
}

load_result processall() {
    const load_result loaded = load_walking(nullptr, false);
    silent_walk_wait();
    return loaded;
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
