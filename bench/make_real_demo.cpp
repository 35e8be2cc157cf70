// Writes the demo of real blocks: the blocks of the given recordings, one recording
// after another and over again, until the demo holds BLOCKS blocks (120000 unless
// given). The CD track is the first recording's. With --nops N each block begins
// with N nop bytes before its own messages. Made at bench time from the recordings,
// never kept.
#include "demo_builder.h"
#include "store/store.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct real_block {
    demo::vec3 angles;
    demo::bytes payload;
};

// Appends the blocks of `path` to `blocks` and sets `track` to its CD track; false
// when it cannot be loaded.
bool read_recording(const char* path, std::vector<real_block>& blocks, int& track) {
    store_reset();
    demofile = std::fopen(path, "rb");
    if (demofile == nullptr)
        return false;
    track = ReadHeader(demofile);
    if (loadall() == load_result::out_of_memory || !hold_blocks())
        return false;
    for (std::int32_t slot = 0; slot < blocks_loaded; ++slot) {
        const demo_block& b = net_message[slot];
        blocks.push_back(
            {{b.angles[0], b.angles[1], b.angles[2]}, demo::bytes(b.data, b.data + b.cursize)});
    }
    store_reset();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: make_real_demo OUTPUT.dem BLOCKS [--nops N] RECORDING.dem...\n");
        return 2;
    }
    const long count = std::atol(argv[2]);
    int first = 3;
    long nops = 0;
    if (std::strcmp(argv[3], "--nops") == 0 && argc > 5) {
        nops = std::atol(argv[4]);
        first = 5;
    }
    std::vector<real_block> blocks;
    int first_track = -1;
    for (int i = first; i < argc; ++i) {
        int track = -1;
        if (!read_recording(argv[i], blocks, track)) {
            std::fprintf(stderr, "make_real_demo: cannot load %s\n", argv[i]);
            return 1;
        }
        if (i == first)
            first_track = track;
    }
    if (blocks.empty()) {
        std::fprintf(stderr, "make_real_demo: the recordings hold no block\n");
        return 1;
    }
    demo::file f;
    f.track(first_track);
    // svc_nop is command byte 1.
    const demo::bytes padding(static_cast<std::size_t>(nops), std::uint8_t{1});
    demo::bytes padded;
    for (long k = 0; k < count; ++k) {
        const real_block& b = blocks[static_cast<std::size_t>(k) % blocks.size()];
        padded = padding;
        padded.insert(padded.end(), b.payload.begin(), b.payload.end());
        f.block(b.angles, padded);
    }
    if (!f.save(argv[1])) {
        std::fprintf(stderr, "make_real_demo: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
