// libFuzzer target: arbitrary bytes as a demo file, through the header read, the
// loading, the silent pass and the trace of every block.
#include "load/load.h"
#include "message/decoders.h"
#include "message/trace.h"
#include "store/store.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

// A block holds only the bytes the input has, so every input is decoded whole.
std::FILE* discard;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    discard = std::fopen("/dev/null", "w");
    return discard == nullptr ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0; // fmemopen takes no empty buffer; an empty file only reads EOF
    demofile = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (demofile == nullptr)
        return 0;
    ReadHeader(demofile);
    const load_result loaded = processall();
    if (loaded != load_result::out_of_memory && loaded != load_result::negative_length) {
        const std::int32_t count = blocks_loaded;
        trace_out = discard;
        for (std::int32_t p = 0; p < count; ++p) {
            msg_blockcount = find_index(p);
            hacknet_message();
        }
    }
    kelvane_reset(); // closes demofile and releases every payload
    return 0;
}
