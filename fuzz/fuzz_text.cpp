// libFuzzer target: the text form both ways. The input is built as a text, which
// either fails with a line and a reason or gives a demo; and it is taken as one
// block's payload under a protocol state, whose text must build back to the same
// bytes.
//
// Input: a selector byte, then the rest. The selector's value modulo 4 chooses the
// state of the payload: protocol 15, 666, 999 with flags 0x82, or 999 with flags 0x12
// behind the extension prefix of pext2 0x6B.
#include "text/text.h"

#include "codec/codec.h"
#include "generated.h"
#include "message/format.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

void check(bool condition, const char* what) {
    if (condition)
        return;
    std::fprintf(stderr, "fuzz_text: %s\n", what);
    std::abort();
}

// A server info that puts `state` in effect, as its writer gives it.
std::vector<std::uint8_t> serverinfo_for(const codec_protocol& state) {
    const codec_message info = generated::serverinfo(state, "");
    std::vector<std::uint8_t> out;
    codec_protocol s;
    codec_error error;
    check(codec_write(info, s, out, error), "the server info is not written");
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> demo;
    text_error error;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!build_demo(text, demo, error))
        check(error.line >= 1 && !error.reason.empty(), "a failed build names no line");
    if (size == 0)
        return 0;
    const codec_protocol states[4] = {
        {15, 0, 0, 0}, {666, 0, 0, 0}, {999, 0x82, 0, 0}, {999, 0x12, 0, 0x6B}};
    const codec_protocol& state = states[data[0] % 4];
    const std::vector<std::uint8_t> info = serverinfo_for(state);
    const std::vector<std::uint8_t> payload(data + 1, data + size);
    const float angles[3] = {0.0F, 0.0F, 0.0F};
    trace_buffer out;
    print_header("0\n", out);
    codec_protocol s;
    print_block(info.data(), static_cast<std::int32_t>(info.size()), angles, -1, s, out);
    print_block(payload.data(), static_cast<std::int32_t>(payload.size()), angles, -1, s, out);
    check(build_demo(std::string_view(out.data(), out.size()), demo, error),
          "a dumped text does not build");
    // The header line, two heads and the server info come before the payload.
    const std::size_t at = 2 + 16 + info.size() + 16;
    check(demo.size() == at + payload.size() &&
              std::equal(payload.begin(), payload.end(), demo.begin() + static_cast<long>(at)),
          "a dumped payload does not build back to its bytes");
    return 0;
}
