// Test support: store loading and trace capture.
#include "capture.h"

#include "load/load.h"
#include "message/decoders.h"
#include "message/reader.h"
#include "message/trace.h"
#include "store/store.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <stdlib.h>

// Runs the program's loader and message decoders inside the test process, so that tests can
// compare the exact text they trace. Input arrives either as one payload put straight into a slot,
// or as a whole demo that goes through a file and the program's own loading code. The decoders
// work on process-wide variables, so the helpers set the block, cursor and output stream before a
// call; what a call leaves there can reach the next one until it is overwritten or reset_all runs.
void reset_all() {
    kelvane_reset();
}

namespace {

// The folder of private_folder, removed by its destructor at the process's end.
struct owned_folder {
    std::string path;
    owned_folder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kelvane-unit-XXXXXX").string();
        // mkdtemp replaces the six X's inside this buffer, so the real path exists only after the
        // call and is copied to `path` below.
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror(pattern.c_str());
            std::abort();
        }
        path = pattern;
    }
    ~owned_folder() {
        // With an error_code remove_all reports failure instead of throwing; an exception leaving
        // this destructor would terminate the process.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    owned_folder(const owned_folder&) = delete;
    owned_folder& operator=(const owned_folder&) = delete;
};

} // namespace

const std::string& private_folder() {
    static const owned_folder folder;
    return folder.path;
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

void load_block(const demo::bytes& data, std::int32_t slot, demo::vec3 angles) {
    // malloc(0) may return null, so an empty payload still asks for one byte; cursize below keeps
    // the true length of 0.
    putpayload(slot, static_cast<std::uint8_t*>(std::malloc(data.empty() ? 1 : data.size())));
    demo_block& block = net_message[slot];
    if (!data.empty())
        std::memcpy(block.data, data.data(), data.size());
    block.cursize = static_cast<std::int32_t>(data.size());
    block.angles[0] = angles[0];
    block.angles[1] = angles[1];
    block.angles[2] = angles[2];
    block.time_at = -1;
    msg_blockcount = slot;
}

load_result load_demo_file(const demo::file& file) {
    demofile = std::tmpfile();
    if (demofile == nullptr)
        return load_result::out_of_memory;
    const demo::bytes& data = file.data();
    // The seek is needed twice over: C requires one between writing and reading the same stream,
    // and ReadHeader has to start at byte 0.
    if (std::fwrite(data.data(), 1, data.size(), demofile) != data.size() ||
        std::fseek(demofile, 0, SEEK_SET) != 0)
        return load_result::out_of_memory;
    ReadHeader(demofile);
    const load_result loaded = processall();
    hold_blocks();
    return loaded;
}

std::int32_t load_recording(const std::string& path) {
    reset_all();
    loaded_demo demo;
    if (load_demo(path, "", demo) != demo_opened::loaded || !hold_blocks())
        return -1;
    return demo.count;
}

load_result load_demo_blocks(const std::vector<demo::payload>& blocks) {
    demo::file file;
    file.track(2);
    for (const demo::payload& block : blocks)
        file.block({0, 0, 0}, block);
    return load_demo_file(file);
}

std::string capture_trace(const std::function<void()>& work) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    std::FILE* saved = trace_out;
    trace_out = stream;
    work();
    trace_out = saved;
    // buffer and size are only dependable after a flush or close, so the text is copied after
    // fclose. The buffer then belongs to the caller, hence the free.
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

std::string trace_block(const demo::bytes& data) {
    load_block(data);
    return capture_trace([] { hacknet_message(); });
}

decoded run_decoder(const std::function<void()>& decoder, const demo::bytes& data) {
    decoded result;
    load_block(data);
    msg_readcount = 0;
    msg_badread = 0;
    result.text = capture_trace(decoder);
    result.cursor = msg_readcount;
    // The quiet run reuses the loaded block, so cursor and bad-read flag go back to their starting
    // values first. Other state the decoder changed in the traced run stays.
    msg_readcount = 0;
    msg_badread = 0;
    no_show = 1;
    result.quiet_text = capture_trace(decoder);
    no_show = 0;
    result.quiet_cursor = msg_readcount;
    return result;
}

void expect_decoded(const std::function<void()>& decoder, const demo::bytes& data,
                    const std::string& trace, std::int32_t cursor, const std::string& what) {
    const decoded d = run_decoder(decoder, data);
    EXPECT_EQ(d.text, trace) << what;
    EXPECT_EQ(d.cursor, cursor) << what;
    // no_show may silence a decoder but must not change how many bytes it consumes, or the
    // messages after it would be read from the wrong place.
    EXPECT_EQ(d.quiet_cursor, cursor) << "quiet: " << what;
    EXPECT_EQ(d.quiet_text, "") << "quiet: " << what;
}
