// Little-endian encoding and decoding of the demo file's multi-byte values.
//
// Every value is built from its bytes, so the result is the same on any host.
#pragma once

#include <bit>
#include <cstdint>

inline std::int32_t get_le_long(const std::uint8_t* b) {
    const std::uint32_t u = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                            std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
    return static_cast<std::int32_t>(u);
}

inline std::int16_t get_le_short(const std::uint8_t* b) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] | b[1] << 8));
}

inline float get_le_float(const std::uint8_t* b) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(get_le_long(b)));
}

inline void put_le_long(std::uint8_t* b, std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    b[0] = static_cast<std::uint8_t>(u);
    b[1] = static_cast<std::uint8_t>(u >> 8);
    b[2] = static_cast<std::uint8_t>(u >> 16);
    b[3] = static_cast<std::uint8_t>(u >> 24);
}

inline void put_le_float(std::uint8_t* b, float value) {
    put_le_long(b, static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(value)));
}
