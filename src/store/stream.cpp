// Input that is not a regular file, read whole into memory, and the size of the
// rest of a regular one.
#include "store/store.h"

#include "store/bytes.h"
#include "store/window.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>

using namespace store_window;

bool store_window::regular_rest(std::FILE* file, std::size_t& rest) {
    rest = 0;
#if defined(_WIN32)
    struct _stat64 info {};
    if (_fstat64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFREG) == 0)
        return false;
#else
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
#endif
    const long at = std::ftell(file);
    if (at >= 0 && info.st_size > at)
        rest = static_cast<std::size_t>(info.st_size - at);
    return true;
}

namespace {

// The first read of a stream; the buffer doubles from there.
constexpr std::size_t first_stream_read = std::size_t{64} << 10;

// Where the blocks of the bytes read so far have been followed to.
struct block_scan {
    std::size_t at = 0; // offset of the next block's head
    std::int32_t blocks = 0;
};

// True when the bytes read hold everything loading can use: a length it refuses.
bool scan_is_done(block_scan& scan) {
    while (demo_size - scan.at >= 4) {
        const std::int32_t length = get_le_long(demo_bytes + scan.at);
        if (length < 0 || length > MAX_BLOCK_SIZE)
            return true;
        const std::size_t next = scan.at + BLOCK_HEAD_SIZE + static_cast<std::size_t>(length);
        if (next > demo_size)
            return false;
        scan.at = next;
        ++scan.blocks;
    }
    return false;
}

} // namespace

load_result store_window::read_stream(std::FILE* file) {
    std::size_t capacity = first_stream_read;
    demo_bytes = static_cast<std::uint8_t*>(std::malloc(capacity));
    if (demo_bytes == nullptr)
        return load_result::out_of_memory;
    block_scan scan;
    for (;;) {
        demo_capacity = capacity;
        const std::size_t end = std::min(capacity - 1, MAX_STREAM_SIZE);
        errno = 0;
        const std::size_t want = end - demo_size;
        const std::size_t got = std::fread(demo_bytes + demo_size, 1, want, file);
        demo_size += got;
        if (got < want) {
            if (std::ferror(file) != 0)
                load_read_error = errno != 0 ? errno : EIO;
            return load_result::ended;
        }
        if (scan_is_done(scan))
            return load_result::ended;
        if (demo_size == MAX_STREAM_SIZE)
            return std::getc(file) == EOF ? load_result::ended : load_result::size_limit;
        capacity = std::min(capacity * 2, MAX_STREAM_SIZE + 1);
        auto* grown = static_cast<std::uint8_t*>(std::realloc(demo_bytes, capacity));
        if (grown == nullptr)
            return load_result::out_of_memory;
        demo_bytes = grown;
    }
}
