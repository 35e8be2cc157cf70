// Tests of the text form in the library: generated payloads under every protocol
// state go through the printer and the parser back to the same bytes.
#include "text/text.h"

#include "codec/codec.h"
#include "demo_builder.h"

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A server info that puts `state` in effect, as the codec writes it.
std::vector<std::uint8_t> serverinfo_for(const codec_protocol& state) {
    codec_message info;
    info.code = 11;
    if (state.pext1 != 0)
        codec_add_int(info, "FTE_Extensions", state.pext1);
    if (state.pext2 != 0)
        codec_add_int(info, "FTE_Extensions2", state.pext2);
    codec_add_int(info, "Server_Version", state.protocol);
    if (state.protocol == 999)
        codec_add_int(info, "Protocol_Flags", state.flags);
    if ((state.pext2 & 0x20U) != 0)
        codec_add_text(info, "Game_Directory", field_kind::text, "");
    codec_add_int(info, "Max_Clients", 1);
    codec_add_int(info, "Game_Type", 0);
    codec_add_text(info, "Loading_Level", field_kind::text, "start");
    std::vector<std::uint8_t> out;
    codec_protocol s;
    codec_error error;
    EXPECT_TRUE(codec_write(info, s, out, error)) << error.reason;
    EXPECT_EQ(s, state);
    return out;
}

TEST(TextGenerated, PayloadsPrintedAndParsedBuildBackTheirBytes) {
    const codec_protocol states[] = {
        {15, 0, 0, 0},        {666, 0, 0, 0},    {999, 0x82, 0, 0},
        {999, 0x08, 0, 0},    {999, 0x14, 0, 0}, {999, 0x12, 0x40000000, 0xFF},
        {999, 0x12, 0, 0x08}, {15, 0, 0, 0x6B},  {666, 0, 0x40000000, 0x02},
    };
    std::mt19937 random(1225);
    for (const codec_protocol& state : states) {
        const std::vector<std::uint8_t> info = serverinfo_for(state);
        for (int round = 0; round < 2000; ++round) {
            demo::bytes payload;
            const int count = static_cast<int>(random() % 5);
            for (int m = 0; m < count; ++m) {
                payload.push_back(random() % 3 == 0 ? static_cast<std::uint8_t>(0x80U | random())
                                                    : static_cast<std::uint8_t>(random() % 90));
                const int body = static_cast<int>(random() % 24);
                for (int k = 0; k < body; ++k)
                    payload.push_back(random() % 3 == 0 ? 0 : static_cast<std::uint8_t>(random()));
            }
            payload.resize(payload.empty() ? 0 : random() % (payload.size() + 1));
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
