// The payloads after loading: read again from the demo file when they are needed,
// or taken into memory for good, and what names the demo file.
#include "store/store.h"

#include "store/window.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <vector>
#if defined(_WIN32)
#include <filesystem>
#endif

#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

using namespace store_window;

namespace {

// One read of up to `size` bytes of demofile at `offset`: the bytes read, 0 at the
// end, -1 on failure (errno set).
std::int64_t read_once(std::int64_t offset, std::uint8_t* to, std::size_t size) {
#if defined(_WIN32)
    const int fd = _fileno(demofile);
    if (_lseeki64(fd, offset, SEEK_SET) < 0)
        return -1;
    return _read(fd, to, static_cast<unsigned>(std::min<std::size_t>(size, 1U << 30)));
#else
    return pread(fileno(demofile), to, size, static_cast<off_t>(offset));
#endif
}

} // namespace

std::size_t store_window::read_at(std::int64_t offset, std::uint8_t* to, std::size_t size,
                                  int& error) {
    std::size_t done = 0;
    while (done < size) {
        errno = 0;
        const std::int64_t got =
            read_once(offset + static_cast<std::int64_t>(done), to + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno != 0 ? errno : EIO;
            break;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// Clears the records that point into the window, before it is read again.
void store_window::leave_window() {
    for (const std::int32_t slot : in_window)
        if (inside(net_message[slot].data, demo_bytes, demo_capacity))
            net_message[slot].data = nullptr;
    in_window.clear();
}

namespace {

void say_changed() {
    changed = true;
    std::fprintf(stderr, "kelvane: %s: the demo changed on disk since it was loaded\n",
                 demo_name.c_str());
}

} // namespace

bool fetch_block(std::int32_t slot) {
    demo_block& block = net_message[slot];
    if (block.data != nullptr)
        return true;
    if (!from_file || demofile == nullptr || demo_bytes == nullptr) {
        say_changed();
        return false;
    }
    const auto size = static_cast<std::size_t>(block.cursize);
    if (block.offset < demo_base || block.offset + static_cast<std::int64_t>(size) >
                                        demo_base + static_cast<std::int64_t>(demo_size)) {
        leave_window();
        int error = 0;
        demo_base = block.offset;
        demo_size = read_at(block.offset, demo_bytes, demo_capacity - 1, error);
        if (demo_size < size) {
            say_changed();
            return false;
        }
    }
    block.data = demo_bytes + (block.offset - demo_base);
    in_window.push_back(slot);
    return true;
}

namespace {

// Reads `size` bytes of demofile at `offset` into `to`, all of them or false. A large
// read goes in parts on several threads: filling fresh memory costs a fault a page,
// and the faults of the parts are taken on several cores at once.
bool read_whole(std::int64_t offset, std::uint8_t* to, std::size_t size) {
#if !defined(_WIN32)
    constexpr std::size_t part_bytes = std::size_t{2} << 20;
    const std::size_t parts =
        std::min<std::size_t>(std::max(1U, std::thread::hardware_concurrency()), size / part_bytes);
    if (parts >= 2) {
        const std::size_t part = size / parts;
        // Each part's outcome in a byte of its own (a vector<bool> packs them, and
        // threads would then write one word).
        const auto range = [&](std::size_t k, std::uint8_t& done) {
            const std::size_t from = k * part;
            const std::size_t length = k + 1 == parts ? size - from : part;
            int error = 0;
            done = read_at(offset + static_cast<std::int64_t>(from), to + from, length, error) ==
                   length;
        };
        std::vector<std::uint8_t> whole(parts, 0);
        std::vector<std::thread> threads;
        std::size_t started = 1;
        try {
            for (; started < parts; ++started)
                threads.emplace_back(range, started, std::ref(whole[started]));
        } catch (const std::system_error&) {
            // The parts without a thread are read here.
        }
        range(0, whole[0]);
        for (std::size_t k = started; k < parts; ++k)
            range(k, whole[k]);
        for (std::thread& thread : threads)
            thread.join();
        return std::all_of(whole.begin(), whole.end(), [](std::uint8_t w) { return w != 0; });
    }
#endif
    int error = 0;
    return read_at(offset, to, size, error) == size;
}

} // namespace

bool hold_blocks() {
    if (!from_file || held_bytes != nullptr)
        return true;
    leave_window();
    // The window goes first, so that it and the payloads are never held at once;
    // it comes back if they cannot be had.
    std::free(demo_bytes);
    demo_bytes = nullptr;
    demo_size = 0;
    const auto fail = [] {
        demo_bytes = static_cast<std::uint8_t*>(std::malloc(demo_capacity));
        return false;
    };
    // The payloads lie in slot order in the file, each behind its head.
    const demo_block* last = blocks_loaded > 0 ? &net_message[blocks_loaded - 1] : nullptr;
    const std::int64_t last_end = last != nullptr ? last->offset + last->cursize : 0;
    // The bytes read ahead while loading, when they reach the last payload: only the
    // rest is read.
    if (last != nullptr && ahead_bytes != nullptr && demofile != nullptr &&
        last_end - ahead_base < static_cast<std::int64_t>(ahead_size) && ahead_filled <= last_end) {
        const auto rest = static_cast<std::size_t>(last_end - ahead_filled);
        int error = 0;
        if (read_at(ahead_filled, ahead_bytes + (ahead_filled - ahead_base), rest, error) != rest) {
            say_changed();
            return fail();
        }
        held_bytes = ahead_bytes;
        held_size = ahead_size;
        held_base = ahead_base;
        ahead_bytes = nullptr;
        ahead_size = 0;
    } else if (last != nullptr) {
        std::free(ahead_bytes);
        ahead_bytes = nullptr;
        ahead_size = 0;
        const std::int64_t first = net_message[0].offset;
        const auto size = static_cast<std::size_t>(last_end - first);
        // One byte more, so that an empty last payload points inside the buffer.
        auto* bytes = static_cast<std::uint8_t*>(std::malloc(size + 1));
        if (bytes == nullptr) {
            std::fprintf(stderr, "kelvane: %s: out of memory while loading\n", demo_name.c_str());
            return fail();
        }
        if (demofile == nullptr || !read_whole(first, bytes, size)) {
            std::free(bytes);
            say_changed();
            return fail();
        }
        held_bytes = bytes;
        held_size = size + 1;
        held_base = first;
    }
    if (held_bytes != nullptr)
        for (std::int32_t slot = 0; slot < blocks_loaded; ++slot)
            if (net_message[slot].data == nullptr)
                net_message[slot].data = held_bytes + (net_message[slot].offset - held_base);
    std::free(ahead_bytes);
    ahead_bytes = nullptr;
    ahead_size = 0;
    demo_capacity = 0;
    if (demofile != nullptr)
        std::fclose(demofile);
    demofile = nullptr;
    return true;
}

std::uint8_t* hold_ahead(std::int64_t from, std::int64_t end) {
    // A size that a size_t cannot hold (a 32-bit build) gets no memory either.
    if (!from_file || held_bytes != nullptr || ahead_bytes != nullptr || end < from ||
        static_cast<std::uint64_t>(end - from) >= std::numeric_limits<std::size_t>::max())
        return nullptr;
    const auto size = static_cast<std::size_t>(end - from);
    // One byte more, so that an empty last payload points inside the buffer.
    ahead_bytes = static_cast<std::uint8_t*>(std::malloc(size + 1));
    if (ahead_bytes == nullptr)
        return nullptr;
    ahead_size = size + 1;
    ahead_base = from;
    ahead_filled = from;
    return ahead_bytes;
}

bool payload_as_loaded(std::int32_t slot) {
    if (!from_file || slot < 0 || slot >= blocks_loaded)
        return false;
    // Held payloads are edited in place (a removal shortens one where it lies); a
    // payload still only in the file is untouched.
    const std::uint8_t* data = net_message[slot].data;
    return held_bytes != nullptr ? inside(data, held_bytes, held_size) : data == nullptr;
}

bool read_loaded_blocks(std::int32_t first, std::int32_t end, std::vector<std::uint8_t>& bytes) {
    const demo_block& last = net_message[end - 1];
    const std::int64_t from = net_message[first].offset - BLOCK_HEAD_SIZE;
    const auto size = static_cast<std::size_t>(last.offset + last.cursize - from);
    bytes.resize(size);
    if (held_bytes != nullptr) {
        // The held bytes begin at the first payload or before: the first head may not
        // be among them.
        const std::int64_t held_from = held_base;
        const std::int64_t start = std::max(from, held_from);
        std::memcpy(bytes.data() + (start - from), held_bytes + (start - held_from),
                    static_cast<std::size_t>(last.offset + last.cursize - start));
        return true;
    }
    int error = 0;
    if (demofile != nullptr && read_at(from, bytes.data(), size, error) == size)
        return true;
    say_changed();
    return false;
}

namespace {

// True when `path` leads to the demo file that was loaded (a regular file).
bool names_demo(const std::string& path) {
    if (!from_file)
        return false;
#if defined(_WIN32)
    std::error_code error;
    return std::filesystem::equivalent(path, demo_name, error);
#else
    struct stat target {};
    return demo_identity.st_ino != 0 && stat(path.c_str(), &target) == 0 &&
           target.st_dev == demo_identity.st_dev && target.st_ino == demo_identity.st_ino;
#endif
}

} // namespace

bool same_file_as_demo(const std::string& path) {
    return demofile != nullptr && names_demo(path);
}

bool demo_changed() {
    return changed;
}

bool writing_would_shorten_demo(const std::string& path) {
    return stopped_early && names_demo(path);
}

std::string shortened_demo_text() {
    return "not written: it is the demo, which loaded only up to block " +
           std::to_string(blocks_loaded) +
           " (its length is refused), so writing over it would lose the rest of the file";
}
