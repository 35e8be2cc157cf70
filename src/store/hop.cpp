// The hop over the lengths of a part of a large demo file, on any thread, and the
// records of the blocks it found, made later by whichever thread reads them.
#include "store/store.h"

#include "store/bytes.h"
#include "store/window.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

using namespace store_window;

namespace {

// The bytes a hop reads at a time, and how far in from a part's start it looks for a
// first head.
constexpr std::size_t hop_read_bytes = std::size_t{256} << 10;
constexpr std::size_t guess_reach = std::size_t{64} << 10;
// Heads in a row that make a chain look like blocks.
constexpr int chain_heads = 24;

// True when a float looks like a view angle: zero, or neither tiny nor huge (a head
// guessed inside a payload mostly reads small integers, tiny as floats).
bool looks_like_angle(float value) {
    const float size = std::fabs(value);
    return value == 0.0F || (size >= 1e-10F && size <= 1e6F);
}

// True when a chain of heads from `at` in the `have` bytes read looks like blocks:
// lengths the loading takes and angles that look like angles, for chain_heads heads
// or until the chain leaves the bytes after two.
bool looks_like_blocks(const std::uint8_t* bytes, std::size_t have, std::size_t at) {
    for (int heads = 0; heads < chain_heads; ++heads) {
        if (have - at < BLOCK_HEAD_SIZE)
            return heads >= 2;
        const std::int32_t length = get_le_long(bytes + at);
        if (length < 0 || length > MAX_BLOCK_SIZE)
            return false;
        for (int k = 1; k <= 3; ++k)
            if (!looks_like_angle(get_le_float(bytes + at + 4 * k)))
                return false;
        at += BLOCK_HEAD_SIZE + static_cast<std::size_t>(length);
        if (at > have)
            return heads >= 1;
    }
    return true;
}

// The bytes of the file from `pos` on, read a piece at a time.
struct hop_reader {
    hop_buffer& buffer;     // the bytes read, at least hop_read_bytes of room
    std::size_t have = 0;   // bytes read
    std::size_t cursor = 0; // the next head
    std::int64_t pos = 0;   // the file offset of the buffer's first byte
    bool at_end = false;    // a read stopped short: the file ends (or failed) there

    std::uint8_t* bytes() const { return buffer.bytes.get(); }
    void read_more() {
        int error = 0;
        const std::size_t asked = buffer.size - have;
        const std::size_t got =
            read_at(pos + static_cast<std::int64_t>(have), bytes() + have, asked, error);
        have += got;
        at_end = got < asked;
    }
    // Moves the bytes from the cursor on to the front and reads more behind them, in a
    // larger buffer when `need` bytes would not fit.
    void refill(std::size_t need) {
        const std::size_t left = have - cursor;
        if (need > buffer.size) {
            auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(need);
            std::memcpy(larger.get(), bytes() + cursor, left);
            buffer.bytes = std::move(larger);
            buffer.size = need;
        } else {
            std::memmove(bytes(), bytes() + cursor, left);
        }
        pos += static_cast<std::int64_t>(cursor);
        have = left;
        cursor = 0;
        read_more();
    }
    std::int64_t offset() const { return pos + static_cast<std::int64_t>(cursor); }
};

// Ends the run being found (when it has blocks), showing it to `watch`.
void end_run(hopped_part& part, hopped_run& run, const hop_reader& in, const run_watch* watch) {
    if (run.count == 0)
        return;
    if (watch != nullptr)
        watch->seen(watch->context, run, in.bytes() + (run.at - in.pos));
    part.runs.push_back(run);
    run = hopped_run{};
}

hopped_part hop_blocks(std::int64_t from, std::int64_t until, bool guess, hop_buffer& buffer,
                       const run_watch* watch) {
    hop_reader in{buffer};
    if (buffer.room(hop_read_bytes) == nullptr)
        return hopped_part{};
    in.pos = from;
    in.read_more();
    hopped_part part;
    if (guess) {
        const std::size_t reach = std::min(in.have, guess_reach);
        while (in.cursor < reach && !looks_like_blocks(in.bytes(), in.have, in.cursor))
            ++in.cursor;
        if (in.cursor == reach)
            return part;
    }
    part.first = in.offset();
    hopped_run run;
    for (;;) {
        if (in.offset() >= until) {
            part.whole = true;
            break;
        }
        if (in.have - in.cursor < BLOCK_HEAD_SIZE) {
            if (in.at_end)
                break;
            end_run(part, run, in, watch);
            in.refill(BLOCK_HEAD_SIZE);
            continue;
        }
        const std::int32_t length = get_le_long(in.bytes() + in.cursor);
        if (length < 0 || length > MAX_BLOCK_SIZE || part.count == INT32_MAX)
            break;
        const std::size_t need = BLOCK_HEAD_SIZE + static_cast<std::size_t>(length);
        if (in.have - in.cursor < need) {
            if (in.at_end)
                break;
            end_run(part, run, in, watch);
            in.refill(std::max(need, hop_read_bytes));
            continue;
        }
        if (run.size + need > hop_run_bytes)
            end_run(part, run, in, watch);
        if (run.count == 0)
            run.at = in.offset();
        run.size += need;
        ++run.count;
        ++part.count;
        in.cursor += need;
    }
    end_run(part, run, in, watch);
    part.exit = in.offset();
    return part;
}

} // namespace

std::uint8_t* hop_buffer::room(std::size_t at_least) {
    if (size < at_least) {
        bytes.reset(new (std::nothrow) std::uint8_t[at_least]);
        size = bytes == nullptr ? 0 : at_least;
    }
    return bytes.get();
}

hopped_part hop_part(std::int64_t from, std::int64_t until, bool guess, hop_buffer& buffer,
                     const run_watch* watch) {
    try {
        return hop_blocks(from, until, guess, buffer, watch);
    } catch (const std::bad_alloc&) {
        return hopped_part{};
    }
}

bool make_hopped_room(std::int32_t blocks) {
    return net_message.grow_unmade(blocks) && vtable.grow_unmade(blocks);
}

void make_hopped_records(const hopped_run& run, std::int32_t first, const std::uint8_t* bytes) {
    std::size_t at = 0;
    for (std::int32_t k = 0; k < run.count; ++k) {
        const std::size_t left = run.size - at;
        std::uint8_t head[BLOCK_HEAD_SIZE] = {};
        const std::size_t head_bytes = std::min(left, sizeof head);
        if (bytes != nullptr) {
            std::memcpy(head, bytes + at, head_bytes);
        } else {
            int error = 0;
            read_at(run.at + static_cast<std::int64_t>(at), head, head_bytes, error);
        }
        // The hop found every length inside the run; a file changed since keeps its
        // records inside it too.
        const std::size_t room = left - head_bytes;
        std::int32_t length = get_le_long(head);
        if (length < 0 || static_cast<std::size_t>(length) > room)
            length = static_cast<std::int32_t>(room);
        demo_block block;
        set_record(block, head, nullptr, run.at + static_cast<std::int64_t>(at + head_bytes),
                   length);
        const std::int32_t slot = first + k;
        net_message.make(slot, block);
        vtable.make(slot, slot);
        at += head_bytes + static_cast<std::size_t>(length);
    }
}

bool read_hopped_run(const hopped_run& run, std::uint8_t* bytes) {
    int error = 0;
    const std::size_t got = read_at(run.at, bytes, run.size, error);
    std::memset(bytes + got, 0, run.size - got);
    return got == run.size;
}
