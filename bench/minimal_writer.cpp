// The floor that the writer is measured against: loads a demo whole and writes it
// again with a new header line and every roll angle set to 0, one write call per
// block, as the writer hands each block to the system before the next, and the file
// flushed to disk at the end, as the writer does before it renames it into place.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done <= 0)
            return false;
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

bool is_white(std::uint8_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Offset of the first block: the header line's number and its line end.
std::size_t first_block(const std::vector<std::uint8_t>& in) {
    std::size_t at = 0;
    while (at < in.size() && is_white(in[at]))
        ++at;
    if (at < in.size() && (in[at] == '-' || in[at] == '+'))
        ++at;
    while (at < in.size() && in[at] >= '0' && in[at] <= '9')
        ++at;
    while (at < in.size() && in[at] != '\n' && is_white(in[at]))
        ++at;
    if (at < in.size() && in[at] == '\n')
        ++at;
    return at;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: minimal_writer INPUT.dem OUTPUT.dem TRACK\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr)
        return 1;
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(in);

    const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0)
        return 1;
    const std::string header = std::string(argv[3]) + "\n";
    if (!write_all(out, reinterpret_cast<const std::uint8_t*>(header.data()), header.size()))
        return 1;
    std::vector<std::uint8_t> block;
    std::size_t at = first_block(bytes);
    while (bytes.size() - at >= 16) {
        const auto length = static_cast<std::int32_t>(
            std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
            std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24);
        if (length < 0 || bytes.size() - at - 16 < static_cast<std::size_t>(length))
            break;
        const std::size_t size = 16 + static_cast<std::size_t>(length);
        block.assign(bytes.begin() + static_cast<long>(at),
                     bytes.begin() + static_cast<long>(at + size));
        std::memset(&block[12], 0, 4); // roll 0.0
        if (!write_all(out, block.data(), block.size()))
            return 1;
        at += size;
    }
    const bool synced = ::fsync(out) == 0;
    return ::close(out) == 0 && synced ? 0 : 1;
}
