// libFuzzer target: one block's payload under any protocol state, decoded by the full
// decoders quietly, by the dispatcher with its trace and by the quiet walk.
//
// Input: a selector byte, then for protocol 999 four bytes of flags (little-endian),
// then the payload. The selector's value modulo 3 chooses protocol 15, 666 or 999. A
// selector of 0xC0 or more puts an extension prefix before that protocol instead:
// its next byte is pext2, its bit 0x08 the CSQC bit of pext1, and 999 has flags 0x12.
// The payload is copied into a buffer of exactly its size, so any read past its end
// is a sanitizer report. Each check that fails aborts.
#include "message/decoders.h"

#include "message/protocol.h"
#include "message/reader.h"
#include "message/trace.h"
#include "store/bytes.h"
#include "store/store.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/types.h>

namespace {

std::FILE* discard;
std::vector<std::int32_t> full_starts;
std::vector<std::int32_t> walk_starts;

void check(bool condition, const char* what) {
    if (condition)
        return;
    std::fprintf(stderr, "fuzz_payload: %s\n", what);
    std::abort();
}

// What one decoding leaves behind.
struct result {
    std::int32_t cursor;
    std::int32_t badread;
    std::int32_t time; // the offset of the bound time value, -1 when none is bound
};

result now() {
    return {msg_readcount, msg_badread, static_cast<std::int32_t>(net_message[0].time_at)};
}

// The dispatcher, quiet, through the full decoders: every message consumes bytes
// and the cursor never passes the payload's end.
result full_decoding() {
    demo_block& block = net_message[0];
    block.time_at = -1;
    full_starts.clear();
    hacknet_message(&full_starts);
    for (std::size_t k = 1; k < full_starts.size(); ++k)
        check(full_starts[k] > full_starts[k - 1], "a message consumed nothing");
    check(full_starts.empty() || msg_readcount > full_starts.back(),
          "the last message consumed nothing");
    check(msg_readcount <= block.cursize, "the cursor passed the payload's end");
    return now();
}

bool same(const result& a, const result& b) {
    return a.cursor == b.cursor && a.badread == b.badread && a.time == b.time;
}

// The trace goes to a stream that drops its bytes without a system call.
ssize_t drop(void*, const char*, std::size_t size) {
    return static_cast<ssize_t>(size);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    cookie_io_functions_t functions{};
    functions.write = drop;
    discard = fopencookie(nullptr, "w", functions);
    return discard == nullptr ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const int choice = data[0] % 3;
    std::size_t at = 1;
    std::int32_t number = PROTOCOL_NETQUAKE;
    std::uint32_t flags = 0;
    std::uint32_t pext1 = 0;
    std::uint32_t pext2 = 0;
    if (data[0] >= 0xC0) {
        // Behind an extension prefix: the base by the choice (999 with the engines'
        // flags), the CSQC bit of pext1 and every bit of pext2 from the next byte.
        if (size < 2)
            return 0;
        number = choice == 0 ? PROTOCOL_NETQUAKE : choice == 1 ? PROTOCOL_FITZQUAKE : PROTOCOL_RMQ;
        flags = number == PROTOCOL_RMQ ? 0x12 : 0;
        pext1 = (data[0] & 0x08) != 0 ? 0x40000000 : 0;
        pext2 = data[1];
        at = 2;
    } else if (choice == 1) {
        number = PROTOCOL_FITZQUAKE;
    } else if (choice == 2) {
        if (size < 5)
            return 0;
        number = PROTOCOL_RMQ;
        flags = static_cast<std::uint32_t>(get_le_long(data + 1));
        at = 5;
    }
    const std::size_t length = size - at;
    auto* payload = static_cast<std::uint8_t*>(std::malloc(length == 0 ? 1 : length));
    if (payload == nullptr)
        return 0;
    if (length != 0)
        std::memcpy(payload, data + at, length);
    putpayload(0, payload);
    demo_block& block = net_message[0];
    block.cursize = static_cast<std::int32_t>(length);
    // A server info before slot 0 puts the block under the chosen state.
    levels_seen.assign(1, level_record{-1, number, flags, "", "", pext1, pext2});
    msg_blockcount = 0;

    no_show = 1;
    const result full = full_decoding();
    check(full.cursor == block.cursize, "the quiet decoding ended off the payload's end");
    check(full.badread == 1, "the end of the block raised no flag");
    check(full.time < 0 || (static_cast<std::size_t>(full.time) + 4 <= length),
          "the time binding lies outside the payload");

    // The quiet walk, from the same derived state.
    block.time_at = -1;
    walk_starts.clear();
    msg_readcount = -1;
    quiet_message(&walk_starts);
    check(walk_starts == full_starts, "the walk and the decoders split the messages apart");
    check(same(now(), full), "the walk and the decoders end apart");

    // The quiet walk as the silent pass runs it, carrying on the state in effect.
    block.time_at = -1;
    walk_starts.clear();
    put_protocol_of(number, flags, pext1, pext2);
    recording = 1;
    msg_readcount = -1;
    quiet_message(&walk_starts);
    recording = 0;
    check(walk_starts == full_starts, "the silent pass's walk splits the messages apart");
    check(same(now(), full), "the silent pass's walk and the decoders end apart");

    // The dispatcher with its trace.
    block.time_at = -1;
    no_show = 0;
    trace_out = discard;
    hacknet_message();
    check(same(now(), full), "the traced and the quiet decoding end apart");

    decoders_reset();
    reader_reset();
    store_reset();
    return 0;
}
