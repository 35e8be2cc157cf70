// Generated messages for the codec's and the text form's tests: the protocol states
// they go through, a server info that puts a state in effect and payloads of random
// messages.
#pragma once

#include "codec/codec.h"
#include "demo_builder.h"

#include <cstdint>
#include <random>
#include <string>

namespace generated {

// Protocol states of every layout: the three protocols, each flag of 999 and the
// extension's masks with and without the replacement deltas.
inline constexpr codec_protocol states[] = {
    {15, 0, 0, 0},        {666, 0, 0, 0},    {999, 0x82, 0, 0},
    {999, 0x08, 0, 0},    {999, 0x14, 0, 0}, {999, 0x12, 0x40000000, 0xFF},
    {999, 0x12, 0, 0x08}, {15, 0, 0, 0x6B},  {666, 0, 0x40000000, 0x02},
};

// A server info of level `level` that puts `state` in effect when written.
inline codec_message serverinfo(const codec_protocol& state, const std::string& level) {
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
    codec_add_text(info, "Loading_Level", field_kind::text, level);
    return info;
}

// Up to four messages of random codes (a third of them fast updates) with random
// bytes, some of them zero so that lists and entity streams end, cut at a random
// length.
inline demo::bytes random_payload(std::mt19937& random) {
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
    return payload;
}

} // namespace generated
