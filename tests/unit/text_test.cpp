// Tests of the text form in the library: generated payloads under every protocol
// state go through the printer and the parser back to the same bytes.
#include "text/text.h"

#include "codec/codec.h"
#include "demo_builder.h"
#include "generated.h"

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A server info that puts `state` in effect, as the codec writes it.
std::vector<std::uint8_t> serverinfo_for(const codec_protocol& state) {
    const codec_message info = generated::serverinfo(state, "start");
    std::vector<std::uint8_t> out;
    codec_protocol s;
    codec_error error;
    EXPECT_TRUE(codec_write(info, s, out, error)) << error.reason;
    EXPECT_EQ(s, state);
    return out;
}

TEST(TextGenerated, PayloadsPrintedAndParsedBuildBackTheirBytes) {
    std::mt19937 random(1225);
    for (const codec_protocol& state : generated::states) {
        const std::vector<std::uint8_t> info = serverinfo_for(state);
        for (int round = 0; round < 2000; ++round) {
            const demo::bytes payload = generated::random_payload(random);
            // Angles of any bits: no-numbers, infinities and -0 among them.
            const float angles[3] = {
                std::bit_cast<float>(static_cast<std::uint32_t>(random())), -0.0F,
                std::bit_cast<float>(static_cast<std::uint32_t>(0x7F800001U | random()))};
            const float plain[3] = {0.0F, 0.0F, 0.0F};
            trace_buffer buffer;
            print_header("1 \r\n", buffer);
            codec_protocol s;
            print_block(info.data(), static_cast<std::int32_t>(info.size()), plain, -1, s, buffer);
            print_block(payload.data(), static_cast<std::int32_t>(payload.size()), angles, -1, s,
                        buffer);
            const std::string text(buffer.data(), buffer.size());
            demo::file expected;
            expected.header("1 \r\n").block({0, 0, 0}, info);
            expected.block({angles[0], angles[1], angles[2]}, payload);
            std::vector<std::uint8_t> built;
            text_error error;
            ASSERT_TRUE(build_demo(text, built, error))
                << "line " << error.line << ": " << error.reason << "\n"
                << text;
            ASSERT_EQ(built, expected.data()) << text;
        }
    }
}

} // namespace
