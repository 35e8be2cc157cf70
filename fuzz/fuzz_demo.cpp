// libFuzzer target: arbitrary bytes as a demo file, through the header read, the
// loading, the silent pass and the trace of every block.
#include "console/console.h"
#include "message/decoders.h"
#include "message/trace.h"
#include "store/store.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

// Beyond the bytes that the input holds, a block's payload is zeros, and a declared
// length reaches 2 GiB; decoding every zero would make such inputs slow without
// reaching any new code. The loading takes any length, but the silent pass and the
// trace run only while the payloads exceed the input's own size by at most these
// margins, so every byte that the input holds is decoded.
constexpr std::int64_t max_silent_zeros = std::int64_t{64} << 10;
constexpr std::int64_t max_traced_zeros = std::int64_t{16} << 10;

std::FILE* discard;

std::int64_t payload_bytes() {
    std::int64_t sum = 0;
    for (std::int32_t slot = 0; slot < msg_blockcount_fake; ++slot)
        sum += net_message[slot].cursize;
    return sum;
}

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
    if (loadall() != load_result::out_of_memory) {
        const std::int32_t count = msg_blockcount_fake;
        const std::int64_t zeros = payload_bytes() - static_cast<std::int64_t>(size);
        if (zeros <= max_silent_zeros)
            processall(count);
        if (zeros <= max_traced_zeros) {
            trace_out = discard;
            for (std::int32_t p = 0; p < count; ++p) {
                msg_blockcount = find_index(p);
                hacknet_message();
            }
        }
    }
    kelvane_reset(); // closes demofile and releases every payload
    return 0;
}
