// The extension's variable-length number: the count n (0 to 8) of leading 1 bits of
// its first byte is the count of bytes that follow, most significant first, below
// the first byte's other bits. The decoder and the codec read it alike.
#pragma once

#include <cstdint>

// Reads the number with `next_byte` (a byte 0 to 255, or -1 at the payload's end);
// all bits set when the first byte is missing.
template <typename NextByte> std::uint32_t read_varuint(NextByte&& next_byte) {
    const int first = next_byte();
    if (first < 0)
        return 0xFFFFFFFFU;
    int follow = 0;
    while (follow < 8 && (first & (0x80 >> follow)) != 0)
        ++follow;
    std::uint64_t value = static_cast<std::uint32_t>(first) & (0xFFU >> follow);
    for (int k = 0; k < follow; ++k)
        value = value << 8U | (static_cast<std::uint32_t>(next_byte()) & 0xFFU);
    return static_cast<std::uint32_t>(value);
}
