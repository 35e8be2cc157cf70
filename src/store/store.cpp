// The block store: loading of the header line and of every block of a demo file.
#include "store/store.h"

#include "store/bytes.h"
#include "store/intscan.h"

#include <algorithm>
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
std::int32_t msg_blockcount_fake;
std::FILE* demofile;

namespace {

bool is_white(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

std::int32_t find_index(std::int32_t position) {
    return vtable[position];
}

/*
 * ReadHeader: white space, an integer, then white space up to and including the
 * first line feed. The byte behind that line feed begins the first block even when
 * it is white space itself, so a length such as 32 or 800 is never eaten.
 */
std::int32_t ReadHeader(std::FILE* file) {
    int c = std::getc(file);
    while (is_white(c))
        c = std::getc(file);
    int_scanner number;
    while (c != EOF && number.feed(static_cast<char>(c)))
        c = std::getc(file);
    if (!number.has_digits()) {
        if (c != EOF)
            std::ungetc(c, file);
        return -1;
    }
    while (c != EOF && c != '\n' && is_white(c))
        c = std::getc(file);
    if (c != EOF && c != '\n')
        std::ungetc(c, file);
    return number.value();
}

/*
 * The demo behind the header line is read at once into one buffer, and a record's
 * payload points into it: loading costs one read and no allocation per block, and
 * payloads stay writable. A last block cut short keeps its declared length with
 * zeros for the missing bytes; it alone gets its own calloc, whose untouched pages
 * stay unmapped, so a huge declared length in a short file costs only the bytes
 * really read. freepayload tells the two owners apart by address, so no payload
 * inside the buffer is ever freed; the buffer goes at store_reset.
 */
namespace {

std::uint8_t* demo_bytes;  // the bytes read, or null
std::size_t demo_capacity; // the buffer's size, always above demo_size
std::size_t demo_size;     // bytes read
std::size_t demo_cursor;   // offset of the next block in demo_bytes
std::int32_t slots_in_use; // slots below this may differ from the start

// Size of the rest of `file` when it is a regular file, else 0 (unknown).
std::size_t size_hint(std::FILE* file) {
#if defined(_WIN32)
    struct _stat64 info {};
    if (_fstat64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFREG) == 0)
        return 0;
#else
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
#endif
    const long at = std::ftell(file);
    return at >= 0 && info.st_size > at ? static_cast<std::size_t>(info.st_size - at) : 0;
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

// Reads `file` to its end into demo_bytes: one read of the known size for a regular
// file (and one more that finds the end), else reads into a buffer that doubles.
// False when memory runs out.
bool read_demo(std::FILE* file) {
    const std::size_t hint = size_hint(file);
    std::size_t capacity = hint + 1 < 4096 ? 4096 : hint + 1;
    demo_bytes = allocate_buffer(capacity, hint);
    if (demo_bytes == nullptr)
        return false;
    for (;;) {
        demo_capacity = capacity;
        demo_size += std::fread(demo_bytes + demo_size, 1, capacity - demo_size, file);
        if (demo_size < capacity)
            return true;
        capacity *= 2;
        auto* grown = static_cast<std::uint8_t*>(std::realloc(demo_bytes, capacity));
        if (grown == nullptr)
            return false;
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
 * tests for the end of the demo; bytes that a block cut short lacks read as zeros.
 */
int GetMessage() {
    const std::size_t left = demo_size - demo_cursor;
    if (left < 4)
        return GM_END;
    std::uint8_t head[BLOCK_HEAD_SIZE] = {};
    std::memcpy(head, demo_bytes + demo_cursor, left < sizeof head ? left : sizeof head);
    demo_block& block = net_message[msg_blockcount];
    block.cursize = get_le_long(head);
    block.angles[0] = get_le_float(head + 4);
    block.angles[1] = get_le_float(head + 8);
    block.angles[2] = get_le_float(head + 12);
    if (block.cursize < 0)
        return GM_OUT_OF_MEMORY;
    demo_cursor += left < sizeof head ? left : sizeof head;
    const auto size = static_cast<std::size_t>(block.cursize);
    const std::size_t held = demo_size - demo_cursor;
    if (size <= held) {
        block.data = demo_bytes + demo_cursor;
        demo_cursor += size;
        return GM_LOADED;
    }
    block.data = static_cast<std::uint8_t*>(std::calloc(size, 1));
    if (block.data == nullptr)
        return GM_OUT_OF_MEMORY;
    std::memcpy(block.data, demo_bytes + demo_cursor, held);
    demo_cursor = demo_size;
    return GM_LOADED;
}

load_result loadall() {
    if (!read_demo(demofile))
        return load_result::out_of_memory;
    for (;;) {
        if (msg_blockcount_fake == MAX_BLOCKS)
            return demo_size - demo_cursor >= 4 ? load_result::store_full : load_result::ended;
        const int got = GetMessage();
        if (got == GM_END)
            return load_result::ended;
        slots_in_use = std::max(slots_in_use, msg_blockcount + 1);
        if (got == GM_OUT_OF_MEMORY)
            return load_result::out_of_memory;
        vtable[msg_blockcount_fake] = msg_blockcount_fake;
        ++msg_blockcount_fake;
        msg_blockcount = msg_blockcount_fake;
    }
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
    const std::int32_t used = std::max(slots_in_use, msg_blockcount_fake);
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
    msg_blockcount = 0;
    msg_blockcount_fake = 0;
    if (demofile != nullptr)
        std::fclose(demofile);
    demofile = nullptr;
}
