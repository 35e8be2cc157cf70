// The block store: loading of the header line and of every block of a demo file.
#include "store/store.h"

#include "store/bytes.h"
#include "store/intscan.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <string>
#include <vector>
#if defined(_WIN32)
#include <filesystem>
#include <mutex>
#include <system_error>
#endif

#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

demo_block net_message[MAX_BLOCKS];
std::int32_t vtable[MAX_BLOCKS];
thread_local constinit std::int32_t msg_blockcount;
std::int32_t blocks_loaded;
std::uint32_t store_generation;
std::FILE* demofile;
std::int32_t cut_slot = -1;
std::int32_t cut_declared;
std::int32_t load_stop_length;
int load_read_error;

namespace {

bool is_white(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What the header read's next byte gives once MAX_HEADER_SIZE bytes are consumed.
constexpr int past_limit = EOF - 1;

} // namespace

std::int32_t find_index(std::int32_t position) {
    return vtable[position];
}

/*
 * ReadHeader: white space, an integer, then white space up to and including the
 * first line feed. The byte behind that line feed begins the first block even when
 * it is white space itself, so a length such as 32 or 800 is never eaten. A line
 * that is still going on after MAX_HEADER_SIZE bytes ends the read, so an endless
 * stream of blanks or digits cannot hold it.
 */
std::int32_t ReadHeader(std::FILE* file, header_result* result) {
    std::int32_t consumed = 0;
    const auto next = [file, &consumed]() {
        return consumed++ < MAX_HEADER_SIZE ? std::getc(file) : past_limit;
    };
    int c = next();
    while (is_white(c))
        c = next();
    int_scanner number;
    while (c >= 0 && number.feed(static_cast<char>(c)))
        c = next();
    if (number.has_digits())
        while (c != '\n' && is_white(c))
            c = next();
    if (c >= 0 && (c != '\n' || !number.has_digits()))
        std::ungetc(c, file);
    if (result != nullptr)
        *result = c == past_limit       ? header_result::too_long
                  : number.has_digits() ? header_result::number
                                        : header_result::no_number;
    return number.has_digits() ? number.value() : -1;
}

/*
 * A regular file behind the header line is read once, in order, through one buffer
 * of fixed size (a block that straddles two reads is moved to the buffer's start and
 * completed by the next read), and a record keeps its payload's offset: memory does
 * not grow with the file. The same buffer serves afterwards as the window that
 * fetch_block reads payloads into, and the records that point into it are cleared
 * whenever it is read again. A last block cut short holds only the bytes the file
 * has (cursize), its declared length kept in cut_declared, so nothing reads or writes
 * bytes the file lacks.
 *
 * Input that is not a regular file cannot be read again at an offset: it is read
 * whole into memory in pieces that double, and its reading stops as soon as the
 * bytes read hold all that loading can use (a refused length, or a further block
 * after a full store), or at MAX_STREAM_SIZE. An endless stream thus ends, with
 * memory bounded. Its records point into that memory for the run.
 *
 * freepayload tells the store's payloads from the others by address, so no payload
 * inside a store buffer is ever freed; the buffers go at store_reset.
 */
namespace {

constexpr std::size_t first_stream_read = std::size_t{64} << 10;
// The reading buffer of a regular file: room for the largest block with its head.
constexpr std::size_t window_capacity = std::size_t{MAX_BLOCK_SIZE} + (std::size_t{64} << 10);
// The bytes a read while loading asks for, unless a block needs more.
constexpr std::size_t load_read_size = std::size_t{128} << 10;

std::uint8_t* demo_bytes;            // the bytes read (the whole input, or the window), or null
std::size_t demo_capacity;           // the buffer's size, always above demo_size
std::size_t demo_size;               // bytes read
std::size_t demo_cursor;             // offset of the next block in demo_bytes
std::int64_t demo_base;              // the file offset of demo_bytes[0]
bool from_file;                      // demo_bytes is a window on the file, not the whole input
std::int32_t slots_in_use;           // putpayload's slots lie below this (loaded ones below
                                     // blocks_loaded): store_reset clears below both
bool last_cut;                       // the last block loaded lacks bytes
std::vector<std::int32_t> in_window; // slots whose data fetch_block set into the window
std::uint8_t* held_bytes;            // the payloads hold_blocks took, or null
std::size_t held_size;
bool changed;          // a read found the file shorter than when it was loaded
std::string demo_name; // for the message that says so

// True with the size of the rest of `file` when it is a regular file.
bool regular_rest(std::FILE* file, std::size_t& rest) {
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

// One read of up to `size` bytes of demofile at `offset`: the bytes read, 0 at the
// end, -1 on failure (errno set).
std::int64_t read_once(std::int64_t offset, std::uint8_t* to, std::size_t size) {
#if defined(_WIN32)
    // A seek and a read: one reader at a time.
    static std::mutex seek_and_read;
    const std::lock_guard<std::mutex> hold(seek_and_read);
    const int fd = _fileno(demofile);
    if (_lseeki64(fd, offset, SEEK_SET) < 0)
        return -1;
    return _read(fd, to, static_cast<unsigned>(std::min<std::size_t>(size, 1U << 30)));
#else
    return pread(fileno(demofile), to, size, static_cast<off_t>(offset));
#endif
}

// Reads up to `size` bytes of demofile at `offset` into `to`, stopping early only at
// the file's end or a failure (whose error number goes to `error`); the bytes read.
std::size_t read_at(std::int64_t offset, std::uint8_t* to, std::size_t size, int& error) {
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

// Where the blocks of the bytes read so far have been followed to.
struct block_scan {
    std::size_t at = 0; // offset of the next block's head
    std::int32_t blocks = 0;
};

// True when the bytes read hold everything loading can use: a length it refuses,
// or a further block's length after MAX_BLOCKS blocks.
bool scan_is_done(block_scan& scan) {
    while (demo_size - scan.at >= 4) {
        const std::int32_t length = get_le_long(demo_bytes + scan.at);
        if (length < 0 || length > MAX_BLOCK_SIZE || scan.blocks == MAX_BLOCKS)
            return true;
        const std::size_t next = scan.at + BLOCK_HEAD_SIZE + static_cast<std::size_t>(length);
        if (next > demo_size)
            return false;
        scan.at = next;
        ++scan.blocks;
    }
    return false;
}

// Reads the stream `file` into demo_bytes in pieces that double up to
// MAX_STREAM_SIZE. ended, size_limit, or out_of_memory; a failed read ends it with
// load_read_error.
load_result read_stream(std::FILE* file) {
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

// The loading's receiver of the pieces, and the first slot of the piece being read.
const piece_calls* piece_to;
std::int32_t piece_first;

// Hands the buffer read so far, with the blocks loaded from it, to piece_to.
void hand_piece() {
    piece_to->give(piece_first, blocks_loaded, demo_bytes, demo_capacity);
    piece_first = blocks_loaded;
    demo_bytes = nullptr;
}

// Makes the window hold at least `need` bytes from the cursor on, unless the file
// ends first: the bytes left are moved to the front and the rest is filled from the
// file. A failed read is kept in load_read_error and reads as the end. With a
// receiver of the pieces, the bytes left go to the front of a fresh buffer instead
// and the one read before goes to the receiver.
bool refill(std::size_t need) {
    if (demo_size - demo_cursor >= need || load_read_error != 0)
        return true;
    const std::size_t left = demo_size - demo_cursor;
    const std::size_t want = std::max(need, load_read_size);
    if (piece_to != nullptr && (demo_size > 0 || demo_capacity < want + 1)) {
        std::uint8_t* fresh = piece_to->take(want + 1);
        if (fresh == nullptr)
            return false;
        std::memcpy(fresh, demo_bytes + demo_cursor, left);
        hand_piece();
        demo_bytes = fresh;
        demo_capacity = want + 1;
    } else {
        std::memmove(demo_bytes, demo_bytes + demo_cursor, left);
    }
    demo_base += static_cast<std::int64_t>(demo_cursor);
    demo_cursor = 0;
    demo_size = left;
    // Reads of a fixed size, larger only for a block that needs it.
    demo_size += read_at(demo_base + static_cast<std::int64_t>(left), demo_bytes + left,
                         std::min(want, demo_capacity - 1) - left, load_read_error);
    return true;
}

bool inside(const std::uint8_t* data, const std::uint8_t* bytes, std::size_t size) {
    const std::less_equal<const std::uint8_t*> at_or_before;
    return bytes != nullptr && at_or_before(bytes, data) &&
           std::less<const std::uint8_t*>()(data, bytes + size);
}

bool owned_by_buffer(const std::uint8_t* data) {
    return inside(data, demo_bytes, demo_capacity) || inside(data, held_bytes, held_size);
}

// Clears the records that point into the window, before it is read again.
void leave_window() {
    for (const std::int32_t slot : in_window)
        if (inside(net_message[slot].data, demo_bytes, demo_capacity))
            net_message[slot].data = nullptr;
    in_window.clear();
}

void say_changed() {
    changed = true;
    std::fprintf(stderr, "kelvane: %s: the demo changed on disk since it was loaded\n",
                 demo_name.c_str());
}

} // namespace

/*
 * GetMessage: one block, head and payload, from the bytes read. Only the length
 * tests for the end of the demo. A block cut short by the end holds the bytes
 * present; missing angle bytes read as zeros.
 */
int GetMessage() {
    const std::size_t left = demo_size - demo_cursor;
    if (left < 4)
        return GM_END;
    const std::int32_t length = get_le_long(demo_bytes + demo_cursor);
    if (length < 0)
        return GM_NEGATIVE;
    if (length > MAX_BLOCK_SIZE)
        return GM_TOO_LONG;
    std::uint8_t head[BLOCK_HEAD_SIZE] = {};
    const std::size_t head_bytes = std::min(left, sizeof head);
    std::memcpy(head, demo_bytes + demo_cursor, head_bytes);
    demo_block& block = net_message[msg_blockcount];
    block.angles[0] = get_le_float(head + 4);
    block.angles[1] = get_le_float(head + 8);
    block.angles[2] = get_le_float(head + 12);
    demo_cursor += head_bytes;
    const std::size_t held = std::min(static_cast<std::size_t>(length), demo_size - demo_cursor);
    block.data = demo_bytes + demo_cursor;
    block.offset = demo_base + static_cast<std::int64_t>(demo_cursor);
    block.cursize = static_cast<std::int32_t>(held);
    demo_cursor += held;
    last_cut = head_bytes < sizeof head || held < static_cast<std::size_t>(length);
    if (held < static_cast<std::size_t>(length)) {
        cut_slot = msg_blockcount;
        cut_declared = length;
    }
    return GM_LOADED;
}

namespace {

load_result load_blocks(void (*each_block)()) {
    std::size_t rest = 0;
    from_file = regular_rest(demofile, rest) && rest > 0;
    load_result read = load_result::ended;
    if (from_file) {
        demo_base = std::ftell(demofile);
        // One byte more than is ever read, so that even an empty payload at the end
        // of a full window points inside the buffer.
        demo_capacity = piece_to != nullptr ? load_read_size + 1 : window_capacity + 1;
        demo_bytes = piece_to != nullptr ? piece_to->take(demo_capacity)
                                         : static_cast<std::uint8_t*>(std::malloc(demo_capacity));
        if (demo_bytes == nullptr)
            return load_result::out_of_memory;
    } else {
        read = read_stream(demofile);
        if (read == load_result::out_of_memory)
            return read;
    }
    for (;;) {
        if (from_file) {
            if (!refill(BLOCK_HEAD_SIZE))
                return load_result::out_of_memory;
            if (demo_size - demo_cursor >= 4) {
                const std::int32_t length = get_le_long(demo_bytes + demo_cursor);
                if (length >= 0 && length <= MAX_BLOCK_SIZE &&
                    !refill(BLOCK_HEAD_SIZE + static_cast<std::size_t>(length)))
                    return load_result::out_of_memory;
            }
        }
        if (blocks_loaded == MAX_BLOCKS)
            return demo_size - demo_cursor >= 4 ? load_result::store_full : read;
        const int got = GetMessage();
        if (got == GM_END)
            return read;
        if (got != GM_LOADED) {
            load_stop_length = get_le_long(demo_bytes + demo_cursor);
            return got == GM_NEGATIVE ? load_result::negative_length : load_result::too_long;
        }
        if (each_block != nullptr)
            each_block();
        if (from_file && piece_to == nullptr)
            net_message[msg_blockcount].data = nullptr;
        vtable[blocks_loaded] = blocks_loaded;
        ++blocks_loaded;
        msg_blockcount = blocks_loaded;
    }
}

} // namespace

load_result loadall(void (*each_block)(), const piece_calls* pieces) {
    ++store_generation;
    piece_to = pieces;
    piece_first = 0;
    const load_result loaded = load_blocks(each_block);
    if (piece_to != nullptr) {
        if (from_file) {
            hand_piece();
            demo_bytes = static_cast<std::uint8_t*>(std::malloc(window_capacity + 1));
            demo_capacity = demo_bytes == nullptr ? 0 : window_capacity + 1;
        } else {
            piece_to->give(0, blocks_loaded, nullptr, 0);
        }
        piece_to = nullptr;
    }
    // The window starts empty: every later payload is read from the file itself.
    if (from_file) {
        demo_size = 0;
        demo_cursor = 0;
    }
    return loaded;
}

bool last_block_cut() {
    return blocks_loaded > 0 && last_cut;
}

void set_demo_name(const char* name) {
    demo_name = name;
}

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

std::size_t payload_span(std::int32_t first, std::int32_t end) {
    if (first >= end || net_message[first].data != nullptr)
        return 0;
    const demo_block& last = net_message[end - 1];
    return static_cast<std::size_t>(last.offset + last.cursize - net_message[first].offset);
}

bool read_payloads(std::int32_t first, std::int32_t end, std::uint8_t* bytes) {
    const std::size_t size = payload_span(first, end);
    if (size == 0)
        return true;
    int error = 0;
    const std::int64_t base = net_message[first].offset;
    if (demofile == nullptr || read_at(base, bytes, size, error) < size)
        return false;
    for (std::int32_t slot = first; slot < end; ++slot)
        net_message[slot].data = bytes + (net_message[slot].offset - base);
    return true;
}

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
    if (blocks_loaded > 0) {
        const std::int64_t first = net_message[0].offset;
        const demo_block& last = net_message[blocks_loaded - 1];
        const auto size = static_cast<std::size_t>(last.offset + last.cursize - first);
        // One byte more, so that an empty last payload points inside the buffer.
        auto* bytes = static_cast<std::uint8_t*>(std::malloc(size + 1));
        if (bytes == nullptr) {
            std::fprintf(stderr, "kelvane: %s: out of memory while loading\n", demo_name.c_str());
            return fail();
        }
        int error = 0;
        if (demofile == nullptr || read_at(first, bytes, size, error) < size) {
            std::free(bytes);
            say_changed();
            return fail();
        }
        held_bytes = bytes;
        held_size = size + 1;
        for (std::int32_t slot = 0; slot < blocks_loaded; ++slot)
            if (net_message[slot].data == nullptr)
                net_message[slot].data = held_bytes + (net_message[slot].offset - first);
    }
    demo_capacity = 0;
    if (demofile != nullptr)
        std::fclose(demofile);
    demofile = nullptr;
    return true;
}

bool same_file_as_demo(const std::string& path) {
    if (!from_file || demofile == nullptr)
        return false;
#if defined(_WIN32)
    std::error_code error;
    return std::filesystem::equivalent(path, demo_name, error);
#else
    struct stat demo {};
    struct stat target {};
    return fstat(fileno(demofile), &demo) == 0 && stat(path.c_str(), &target) == 0 &&
           demo.st_dev == target.st_dev && demo.st_ino == target.st_ino;
#endif
}

bool demo_changed() {
    return changed;
}

void freepayload(demo_block& block) {
    if (!owned_by_buffer(block.data))
        std::free(block.data);
    block.data = nullptr;
}

void putpayload(std::int32_t slot, std::uint8_t* data) {
    freepayload(net_message[slot]);
    net_message[slot].data = data;
    slots_in_use = std::max(slots_in_use, slot + 1);
}

void store_reset() {
    ++store_generation;
    const std::int32_t used = std::max(slots_in_use, blocks_loaded);
    for (std::int32_t slot = 0; slot < used; ++slot) {
        freepayload(net_message[slot]);
        net_message[slot] = demo_block{};
        vtable[slot] = 0;
    }
    std::free(demo_bytes);
    demo_bytes = nullptr;
    demo_capacity = 0;
    demo_size = 0;
    demo_cursor = 0;
    demo_base = 0;
    from_file = false;
    in_window.clear();
    std::free(held_bytes);
    held_bytes = nullptr;
    held_size = 0;
    changed = false;
    slots_in_use = 0;
    last_cut = false;
    cut_slot = -1;
    cut_declared = 0;
    msg_blockcount = 0;
    blocks_loaded = 0;
    load_stop_length = 0;
    load_read_error = 0;
    if (demofile != nullptr)
        std::fclose(demofile);
    demofile = nullptr;
}
