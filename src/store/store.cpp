// The block store: loading of the header line and of every block of a demo file.
#include "store/store.h"

#include "store/bytes.h"
#include "store/window.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace store_window;

piece_array<demo_block> net_message;
piece_array<std::int32_t> vtable;
thread_local constinit std::int32_t msg_blockcount;
std::int32_t blocks_loaded;
std::uint32_t store_generation;
std::FILE* demofile;
std::int32_t cut_slot = -1;
std::int32_t cut_declared;
std::int32_t load_stop_length;
std::int32_t load_left_over;
int load_read_error;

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
 * bytes read hold all that loading can use (a refused length), or at
 * MAX_STREAM_SIZE. An endless stream thus ends, with
 * memory bounded. Its records point into that memory for the run.
 *
 * freepayload tells the store's payloads from the others by address, so no payload
 * inside a store buffer is ever freed; the buffers go at store_reset.
 */
namespace {

// The reading buffer of a regular file: room for the largest block with its head.
constexpr std::size_t window_capacity = std::size_t{MAX_BLOCK_SIZE} + (std::size_t{64} << 10);
// The bytes a read while loading asks for, unless a block needs more.
constexpr std::size_t load_read_size = std::size_t{256} << 10;

} // namespace

namespace store_window {

std::uint8_t* demo_bytes;
std::size_t demo_capacity;
std::size_t demo_size;
std::int64_t demo_base;
bool from_file;
std::vector<std::int32_t> in_window;
std::uint8_t* held_bytes;
std::size_t held_size;
std::int64_t held_base;
std::uint8_t* ahead_bytes;
std::size_t ahead_size;
std::int64_t ahead_base;
std::int64_t ahead_filled;
bool changed;
std::string demo_name;
bool stopped_early;
#if !defined(_WIN32)
struct stat demo_identity {};
#endif

} // namespace store_window

namespace {

std::size_t demo_cursor;   // offset of the next block in demo_bytes
std::int32_t slots_in_use; // putpayload's slots lie below this (loaded ones below
                           // blocks_loaded): store_reset clears below both
bool last_cut;             // the last block loaded lacks bytes

// The loading's receiver of the pieces, and the first slot of the piece being read.
const piece_calls* piece_to;
std::int32_t piece_first;

// The pages made ahead while a large file loads, or null.
first_pages_ahead* pages_ahead;
// The file offset where the loading's blocks begin.
std::int64_t load_start;

// Hands the buffer read so far, with the blocks loaded from it, to piece_to.
void hand_piece() {
    if (pages_ahead != nullptr && piece_first == 0)
        pages_ahead->start(blocks_loaded,
                           static_cast<std::size_t>(
                               demo_base + static_cast<std::int64_t>(demo_cursor) - load_start));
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

} // namespace

bool store_window::inside(const std::uint8_t* data, const std::uint8_t* bytes, std::size_t size) {
    const std::less_equal<const std::uint8_t*> at_or_before;
    return bytes != nullptr && at_or_before(bytes, data) &&
           std::less<const std::uint8_t*>()(data, bytes + size);
}

namespace {

// Makes slots and index entries 0 to `slots` - 1 exist; false when the memory
// cannot be had or the count would pass the 32-bit numbers that name them.
bool store_grow(std::int64_t slots) {
    if (slots > INT32_MAX)
        return false;
    return net_message.grow(slots) && vtable.grow(slots);
}

bool owned_by_buffer(const std::uint8_t* data) {
    return inside(data, demo_bytes, demo_capacity) || inside(data, held_bytes, held_size);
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
    demo_cursor += head_bytes;
    const std::size_t held = std::min(static_cast<std::size_t>(length), demo_size - demo_cursor);
    set_record(net_message[msg_blockcount], head, demo_bytes + demo_cursor,
               demo_base + static_cast<std::int64_t>(demo_cursor), static_cast<std::int32_t>(held));
    demo_cursor += held;
    last_cut = head_bytes < sizeof head || held < static_cast<std::size_t>(length);
    if (held < static_cast<std::size_t>(length)) {
        cut_slot = msg_blockcount;
        cut_declared = length;
    }
    return GM_LOADED;
}

namespace {

/*
 * hop_window: the blocks that lie whole in the bytes read, loaded without the
 * general path's care for ends and refusals: a record each, pointing into the piece
 * being read when there is a receiver of the pieces, else left in the file. Stops at
 * the first block that does not lie whole in them (GetMessage takes that one).
 */
void hop_window() {
    std::int32_t count = blocks_loaded;
    std::size_t cursor = demo_cursor;
    for (;;) {
        const std::size_t left = demo_size - cursor;
        if (left < BLOCK_HEAD_SIZE)
            break;
        const std::uint8_t* head = demo_bytes + cursor;
        const std::int32_t length = get_le_long(head);
        if (length < 0 || length > MAX_BLOCK_SIZE ||
            static_cast<std::size_t>(length) > left - BLOCK_HEAD_SIZE)
            break;
        if (!store_grow(std::int64_t{count} + 1))
            break;
        set_record(net_message[count], head,
                   piece_to != nullptr ? demo_bytes + cursor + BLOCK_HEAD_SIZE : nullptr,
                   demo_base + static_cast<std::int64_t>(cursor) + BLOCK_HEAD_SIZE, length);
        vtable[count] = count;
        cursor += BLOCK_HEAD_SIZE + static_cast<std::size_t>(length);
        ++count;
    }
    // The last block loaded, if the loop took any, is whole.
    if (count > blocks_loaded)
        last_cut = false;
    demo_cursor = cursor;
    blocks_loaded = count;
    msg_blockcount = count;
}

// Goes on behind the blocks hopped elsewhere (their records are made there), the
// next read at the offset behind them.
void take_hopped(const hopped_blocks& hopped) {
    if (hopped.count == 0)
        return;
    blocks_loaded = hopped.count;
    msg_blockcount = hopped.count;
    piece_first = hopped.count;
    last_cut = false;
    if (ahead_bytes != nullptr)
        ahead_filled = hopped.end;
    demo_base = hopped.end;
    demo_size = 0;
    demo_cursor = 0;
}

load_result load_blocks(void (*each_block)()) {
    std::size_t rest = 0;
    from_file = regular_rest(demofile, rest) && rest > 0;
#if !defined(_WIN32)
    if (from_file && fstat(fileno(demofile), &demo_identity) != 0)
        demo_identity = {};
#endif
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
        if (each_block == nullptr && piece_to != nullptr && piece_to->hop_ahead != nullptr &&
            rest >= hop_ahead_from)
            take_hopped(
                piece_to->hop_ahead(demo_base, demo_base + static_cast<std::int64_t>(rest)));
    } else {
        read = read_stream(demofile);
        if (read == load_result::out_of_memory)
            return read;
    }
    for (;;) {
        if (from_file) {
            if (each_block == nullptr)
                hop_window();
            if (!refill(BLOCK_HEAD_SIZE))
                return load_result::out_of_memory;
            if (demo_size - demo_cursor >= 4) {
                const std::int32_t length = get_le_long(demo_bytes + demo_cursor);
                if (length >= 0 && length <= MAX_BLOCK_SIZE &&
                    !refill(BLOCK_HEAD_SIZE + static_cast<std::size_t>(length)))
                    return load_result::out_of_memory;
            }
        }
        if (!store_grow(blocks_loaded + 1))
            return load_result::out_of_memory;
        const int got = GetMessage();
        if (got == GM_END) {
            load_left_over = static_cast<std::int32_t>(demo_size - demo_cursor);
            return read;
        }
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
    std::size_t rest = 0;
    const bool large = pieces != nullptr && demo_rest(rest) && rest >= (std::size_t{2} << 20);
    first_pages_ahead ahead(rest);
    pages_ahead = large ? &ahead : nullptr;
    load_start = large ? std::ftell(demofile) : 0;
    const load_result loaded = load_blocks(each_block);
    pages_ahead = nullptr;
    stopped_early = loaded == load_result::negative_length || loaded == load_result::too_long;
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

bool demo_rest(std::size_t& rest) {
    return demofile != nullptr && regular_rest(demofile, rest);
}

bool last_block_cut() {
    return blocks_loaded > 0 && last_cut;
}

void set_demo_name(const char* name) {
    demo_name = name;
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

std::int32_t new_slot() {
    const std::int32_t slot = std::max(slots_in_use, blocks_loaded);
    if (!store_grow(std::int64_t{slot} + 1))
        return -1;
    net_message[slot] = demo_block{};
    slots_in_use = slot + 1;
    return slot;
}

void store_reset() {
    ++store_generation;
    const std::int32_t used = std::max(slots_in_use, blocks_loaded);
    for (std::int32_t slot = 0; slot < used && slot < STORE_PIECE; ++slot) {
        freepayload(net_message[slot]);
        net_message[slot] = demo_block{};
        vtable[slot] = 0;
    }
    for (std::int32_t slot = STORE_PIECE; slot < used; ++slot)
        freepayload(net_message[slot]);
    net_message.shrink();
    vtable.shrink();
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
    held_base = 0;
    std::free(ahead_bytes);
    ahead_bytes = nullptr;
    ahead_size = 0;
    ahead_base = 0;
    ahead_filled = 0;
    changed = false;
    stopped_early = false;
#if !defined(_WIN32)
    demo_identity = {};
#endif
    slots_in_use = 0;
    last_cut = false;
    cut_slot = -1;
    cut_declared = 0;
    msg_blockcount = 0;
    blocks_loaded = 0;
    load_stop_length = 0;
    load_left_over = 0;
    load_read_error = 0;
    if (demofile != nullptr)
        std::fclose(demofile);
    demofile = nullptr;
}
