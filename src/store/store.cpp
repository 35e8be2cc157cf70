// The block store: loading of the header line and of every block of a demo file.
#include "store/store.h"

#include "store/bytes.h"
#include "store/intscan.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <sys/stat.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

demo_block net_message[MAX_BLOCKS];
std::int32_t vtable[MAX_BLOCKS];
std::int32_t msg_blockcount;
std::int32_t blocks_loaded;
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
 * The demo behind the header line is read at once into one buffer, and a record's
 * payload points into it: loading costs one read and no allocation per block, and
 * payloads stay writable. A last block cut short holds only the bytes the file has
 * (cursize), its declared length kept in cut_declared, so nothing reads or writes
 * bytes the file lacks. freepayload tells the buffer's payloads from the others by
 * address, so no payload inside the buffer is ever freed; the buffer goes at
 * store_reset.
 *
 * Input that is not a regular file has no size to read at once: it is read in
 * pieces that double, and its reading stops as soon as the bytes read hold all that
 * loading can use (a refused length, or a further block after a full store), or at
 * MAX_STREAM_SIZE. An endless stream thus ends, with memory bounded.
 */
namespace {

constexpr std::size_t first_stream_read = std::size_t{64} << 10;

std::uint8_t* demo_bytes;  // the bytes read, or null
std::size_t demo_capacity; // the buffer's size, always above demo_size
std::size_t demo_size;     // bytes read
std::size_t demo_cursor;   // offset of the next block in demo_bytes
std::int32_t slots_in_use; // slots below this may differ from the start
bool last_cut;             // the last block loaded lacks bytes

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

// A buffer for `capacity` bytes, `filled` of them sure to be written. On Linux a
// large buffer is aligned to 2 MiB and its whole 2 MiB pages below `filled` are
// marked for huge pages: first touch, most of the cost of loading, then takes one
// fault per 2 MiB instead of one per 4 KiB, and the pages beyond stay small so the
// memory held stays the file's size.
std::uint8_t* allocate_buffer(std::size_t capacity, std::size_t filled) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    if (filled >= huge_page) {
        void* buffer = std::aligned_alloc(huge_page, (capacity + huge_page - 1) & ~(huge_page - 1));
        if (buffer != nullptr)
            static_cast<void>(madvise(buffer, filled & ~(huge_page - 1), MADV_HUGEPAGE));
        return static_cast<std::uint8_t*>(buffer);
    }
#endif
    static_cast<void>(filled);
    return static_cast<std::uint8_t*>(std::malloc(capacity));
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

// Reads `file` into demo_bytes: one read of the known size for a regular file (and
// one more that finds the end), else pieces that double up to MAX_STREAM_SIZE. A
// regular file that reports no size (the kernel's files under /proc) is read as a
// stream. ended, size_limit, or out_of_memory; a failed read ends it with
// load_read_error.
load_result read_demo(std::FILE* file) {
    std::size_t rest = 0;
    const bool regular = regular_rest(file, rest) && rest > 0;
    std::size_t capacity = regular ? std::max(rest + 1, std::size_t{4096}) : first_stream_read;
    demo_bytes = allocate_buffer(capacity, rest);
    if (demo_bytes == nullptr)
        return load_result::out_of_memory;
    block_scan scan;
    for (;;) {
        demo_capacity = capacity;
        const std::size_t end = regular ? capacity : std::min(capacity - 1, MAX_STREAM_SIZE);
        errno = 0;
        const std::size_t want = end - demo_size;
        const std::size_t got = std::fread(demo_bytes + demo_size, 1, want, file);
        demo_size += got;
        if (got < want) {
            if (std::ferror(file) != 0)
                load_read_error = errno != 0 ? errno : EIO;
            return load_result::ended;
        }
        if (!regular && scan_is_done(scan))
            return load_result::ended;
        if (!regular && demo_size == MAX_STREAM_SIZE)
            return std::getc(file) == EOF ? load_result::ended : load_result::size_limit;
        capacity = regular ? capacity * 2 : std::min(capacity * 2, MAX_STREAM_SIZE + 1);
        auto* grown = static_cast<std::uint8_t*>(std::realloc(demo_bytes, capacity));
        if (grown == nullptr)
            return load_result::out_of_memory;
        demo_bytes = grown;
    }
}

bool owned_by_buffer(const std::uint8_t* data) {
    const std::less_equal<const std::uint8_t*> at_or_before;
    return demo_bytes != nullptr && at_or_before(demo_bytes, data) &&
           std::less<const std::uint8_t*>()(data, demo_bytes + demo_capacity);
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
    block.cursize = static_cast<std::int32_t>(held);
    demo_cursor += held;
    last_cut = head_bytes < sizeof head || held < static_cast<std::size_t>(length);
    if (held < static_cast<std::size_t>(length)) {
        cut_slot = msg_blockcount;
        cut_declared = length;
    }
    return GM_LOADED;
}

load_result loadall() {
    const load_result read = read_demo(demofile);
    if (read == load_result::out_of_memory)
        return read;
    for (;;) {
        if (blocks_loaded == MAX_BLOCKS)
            return demo_size - demo_cursor >= 4 ? load_result::store_full : read;
        const int got = GetMessage();
        if (got == GM_END)
            return read;
        if (got != GM_LOADED) {
            load_stop_length = get_le_long(demo_bytes + demo_cursor);
            return got == GM_NEGATIVE ? load_result::negative_length : load_result::too_long;
        }
        slots_in_use = std::max(slots_in_use, msg_blockcount + 1);
        vtable[blocks_loaded] = blocks_loaded;
        ++blocks_loaded;
        msg_blockcount = blocks_loaded;
    }
}

bool last_block_cut() {
    return blocks_loaded > 0 && last_cut;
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
