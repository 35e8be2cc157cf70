// The block store: loading of the header line and of every block of a demo file.
#include "store/store.h"

#include "store/bytes.h"
#include "store/intscan.h"

#include <cstdlib>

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
 * GetMessage: one block, head and payload. Only the length read tests for the end
 * of the file; bytes that a block cut short lacks read as zeros, because the head
 * buffer starts zeroed and the payload comes from calloc.
 */
int GetMessage() {
    std::uint8_t head[BLOCK_HEAD_SIZE] = {};
    if (std::fread(head, 1, sizeof head, demofile) < 4)
        return GM_END;
    demo_block& block = net_message[msg_blockcount];
    block.cursize = get_le_long(head);
    block.angles[0] = get_le_float(head + 4);
    block.angles[1] = get_le_float(head + 8);
    block.angles[2] = get_le_float(head + 12);
    if (block.cursize < 0)
        return GM_OUT_OF_MEMORY;
    // calloc leaves untouched pages unmapped, so a huge declared length in a short
    // file costs only the bytes that are really read. One byte stands in for an
    // empty payload so that the allocation never fails for size 0.
    const auto size = static_cast<std::size_t>(block.cursize);
    block.data = static_cast<std::uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
    if (block.data == nullptr)
        return GM_OUT_OF_MEMORY;
    // A short read leaves the zeros of calloc in place of the missing bytes.
    static_cast<void>(std::fread(block.data, 1, size, demofile));
    return GM_LOADED;
}

load_result loadall() {
    for (;;) {
        if (msg_blockcount_fake == MAX_BLOCKS) {
            std::uint8_t probe[4];
            return std::fread(probe, 1, sizeof probe, demofile) == sizeof probe
                       ? load_result::store_full
                       : load_result::ended;
        }
        const int got = GetMessage();
        if (got == GM_END)
            return load_result::ended;
        if (got == GM_OUT_OF_MEMORY)
            return load_result::out_of_memory;
        vtable[msg_blockcount_fake] = msg_blockcount_fake;
        ++msg_blockcount_fake;
        msg_blockcount = msg_blockcount_fake;
    }
}

void store_reset() {
    for (demo_block& block : net_message) {
        if (block.data != nullptr)
            std::free(block.data);
        block = demo_block{};
    }
    for (std::int32_t& entry : vtable)
        entry = 0;
    msg_blockcount = 0;
    msg_blockcount_fake = 0;
    if (demofile != nullptr)
        std::fclose(demofile);
    demofile = nullptr;
}
