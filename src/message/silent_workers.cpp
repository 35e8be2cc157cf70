// The silent pass's workers: the guess of a chunk's starting state, the walk of a
// chunk, and the settling of the chunks in file order.
#include "message/silent_walk.h"

#include "message/bits.h"
#include "message/codes.h"
#include "message/decoders.h"
#include "message/trace.h"
#include "store/bytes.h"
#include "store/store.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace silent_pass {

namespace {

// The state after the server infos of `levels` up to block `slot` (from `start`).
protocol_state state_after(const std::vector<level_record>& levels, std::int32_t slot,
                           const protocol_state& start) {
    protocol_state state = start;
    for (const level_record& level : levels) {
        if (level.block > slot)
            break;
        state = state_of(level.protocol, level.flags, level.pext1, level.pext2);
    }
    return state;
}

// The state of what looks like a server info at `d[at]`: its command byte, the
// extension prefixes and a version the decoders know. False when it is not one.
bool looks_like_serverinfo(const std::uint8_t* d, std::int32_t at, std::int32_t size,
                           protocol_state& state) {
    std::uint32_t pext[2] = {0, 0};
    std::int32_t p = at + 1;
    for (;;) {
        if (size - p < 4)
            return false;
        const std::int32_t version = get_le_long(d + p);
        p += 4;
        if (version == prefix_ftex || version == prefix_fte2) {
            if (size - p < 4)
                return false;
            pext[version == prefix_ftex ? 0 : 1] = static_cast<std::uint32_t>(get_le_long(d + p));
            p += 4;
            continue;
        }
        if (version == PROTOCOL_RMQ) {
            if (size - p < 4)
                return false;
            state =
                state_of(version, static_cast<std::uint32_t>(get_le_long(d + p)), pext[0], pext[1]);
            return true;
        }
        if (version != PROTOCOL_NETQUAKE && version != PROTOCOL_FITZQUAKE)
            return false;
        state = state_of(version, 0, pext[0], pext[1]);
        return true;
    }
}

// Looks through a payload for the last server info, without decoding: a guess of
// the state it leaves, whatever state it starts in. False when none is seen.
bool hint_in(const std::uint8_t* d, std::int32_t size, protocol_state& hint) {
    bool hinted = false;
    for (std::int32_t at = 0; at < size;) {
        const void* found =
            std::memchr(d + at, svc_serverinfo, static_cast<std::size_t>(size - at));
        if (found == nullptr)
            break;
        at = static_cast<std::int32_t>(static_cast<const std::uint8_t*>(found) - d);
        protocol_state state{};
        if (looks_like_serverinfo(d, at, size, state)) {
            hint = state;
            hinted = true;
        }
        ++at;
    }
    return hinted;
}

// The same through the chunk's payloads.
bool find_hint(const walk_chunk& chunk, protocol_state& hint) {
    bool hinted = false;
    for (std::int32_t slot = chunk.first; slot < chunk.end; ++slot) {
        const demo_block& block = net_message[slot];
        const std::uint8_t* d =
            chunk.bytes != nullptr ? chunk.bytes + (block.offset - chunk.base) : block.data;
        hinted = hint_in(d, block.cursize, hint) || hinted;
    }
    return hinted;
}

// The state that chunk `k` most likely starts in: the one that the nearest chunk
// before it leaves, walked or guessed from its server infos, back to the frontier.
protocol_state likely_start(const silent_walk& w, std::size_t k) {
    for (std::size_t j = k; j-- > w.frontier;) {
        const walk_chunk& chunk = w.chunks[j];
        if (j == w.frontier && w.frontier_busy)
            break;
        if (chunk.walked)
            return chunk.finish;
        if (chunk.hinted)
            return chunk.hint;
    }
    return w.truth;
}

} // namespace

/*
 * walk_blocks: the chunk's blocks walked silently on this thread from `start`. After
 * an earlier walk (`again`) it stops at the first block that ends in the state that
 * walk left there: the blocks behind it would be walked alike. The server infos of
 * the blocks walked replace theirs. Payloads that are only in the file are taken
 * with fetch_block (the calling thread must be the store's).
 */
void walk_blocks(walk_chunk& chunk, const protocol_state& start, bool again, block_digest digest) {
    // The records point into the piece while it is walked only.
    if (chunk.bytes != nullptr)
        for (std::int32_t slot = chunk.first; slot < chunk.end; ++slot)
            net_message[slot].data = chunk.bytes + (net_message[slot].offset - chunk.base);
    std::vector<level_record> found;
    // The loading's thread may walk a chunk between two blocks it loads: its current
    // block is put back.
    const current_block current(chunk.first);
    const std::int32_t saved_show = no_show;
    const std::int32_t saved_recording = recording;
    levels_into = &found;
    no_show = 1;
    recording = 1;
    put_state(start);
    std::int32_t slot = chunk.first;
    bool alike = false;
    std::vector<std::int32_t> starts;
    std::vector<std::int32_t> times;
    std::vector<std::uint8_t> digests;
    for (; slot < chunk.end && !alike; ++slot) {
        if (net_message[slot].data == nullptr && !fetch_block(slot))
            break;
        msg_blockcount = slot;
        net_message[slot].time_at = -1;
        if (digest != nullptr) {
            const bool extended = extended_protocol();
            starts.clear();
            times.clear();
            time_offsets = &times;
            quiet_message(&starts);
            time_offsets = nullptr;
            digest(slot, extended, starts, times, digests);
        } else {
            quiet_message();
        }
        // With digests every block is walked again, so that the chunk's are of one walk.
        alike = again && digest == nullptr &&
                state_now() == state_after(chunk.levels, slot, chunk.start);
    }
    if (digest != nullptr)
        chunk.digests = std::move(digests);
    const protocol_state after = state_now();
    recording = saved_recording;
    no_show = saved_show;
    levels_into = &levels_seen;
    if (chunk.bytes != nullptr)
        for (std::int32_t k = chunk.first; k < chunk.end; ++k)
            net_message[k].data = nullptr;
    for (const level_record& level : chunk.levels)
        if (level.block >= slot)
            found.push_back(level);
    chunk.levels = std::move(found);
    chunk.start = start;
    if (!alike)
        chunk.finish = after;
}

namespace {

// Lets the piece of a settled chunk go, to be read into again.
void let_go(silent_walk& w, walk_chunk& chunk) {
    if (chunk.bytes == nullptr)
        return;
    let_piece_go(w, chunk.bytes, chunk.size);
    chunk.bytes = nullptr;
    w.held -= chunk.size;
    w.room.notify_one();
}

// Settles the walked chunks at the frontier that began in the true state, letting
// their pieces go; stops at one that is not walked yet or must be walked again.
void advance(silent_walk& w) {
    while (w.frontier < w.chunks.size() && !w.frontier_busy) {
        walk_chunk& chunk = w.chunks[w.frontier];
        if (!chunk.walked || !(chunk.start == w.truth))
            break;
        w.truth = chunk.finish;
        let_go(w, chunk);
        ++w.frontier;
    }
    if (w.frontier == w.chunks.size())
        w.settled.notify_all();
}

// True when the frontier chunk is walked but began in another state than the true one.
bool frontier_wrong(const silent_walk& w) {
    if (w.failed || w.frontier_busy || w.frontier == w.chunks.size())
        return false;
    const walk_chunk& chunk = w.chunks[w.frontier];
    return chunk.walked && !(chunk.start == w.truth);
}

// A walk of a worker: false when it failed (the memory ran out); the chunk is then
// as it was before, for the loading's thread to walk.
bool walk_on_worker(walk_chunk& chunk, const protocol_state& start, bool again,
                    block_digest digest) noexcept {
    try {
        walk_blocks(chunk, start, again, digest);
        return true;
    } catch (...) {
        return false;
    }
}

// A worker out of work first looks for a further chunk for a while, without
// sleeping, since the loading hands one out every few microseconds; waking a sleeping
// thread costs the loading more than that.
constexpr auto spin_time = std::chrono::microseconds(50);

void spin_for_work(silent_walk& w, std::size_t taken) {
    const auto until = std::chrono::steady_clock::now() + spin_time;
    for (unsigned round = 0;; ++round) {
        if (w.queued.load(std::memory_order_acquire) > taken)
            return;
        if ((round & 63U) == 63U && std::chrono::steady_clock::now() > until)
            return;
        std::this_thread::yield();
    }
}

} // namespace

void hint_run(void* context, const hopped_run& run, const std::uint8_t* bytes) {
    run_hint found;
    std::size_t at = 0;
    for (std::int32_t k = 0; k < run.count; ++k) {
        const std::int32_t length = get_le_long(bytes + at);
        found.hinted = hint_in(bytes + at + BLOCK_HEAD_SIZE, length, found.hint) || found.hinted;
        at += BLOCK_HEAD_SIZE + static_cast<std::size_t>(length);
    }
    static_cast<std::vector<run_hint>*>(context)->push_back(found);
}

bool bring_in(const silent_walk& w, walk_chunk& chunk, hop_buffer* buffer) {
    if (!chunk.hopped)
        return true;
    std::uint8_t* bytes = w.ahead != nullptr  ? w.ahead + (chunk.run.at - w.parts.front().from)
                          : buffer != nullptr ? buffer->room(chunk.run.size)
                                              : nullptr;
    if (bytes == nullptr)
        return false;
    // A file cut short since its hop reads as zeros: the records stay inside the run.
    // Bytes read into the `ahead` memory stay there for a walk again.
    if (!chunk.made || w.ahead == nullptr)
        read_hopped_run(chunk.run, bytes);
    if (!chunk.made)
        make_hopped_records(chunk.run, chunk.first, bytes);
    chunk.made = true;
    chunk.bytes = bytes;
    chunk.base = chunk.run.at;
    return true;
}

void leave_hopped(walk_chunk& chunk) {
    if (chunk.hopped)
        chunk.bytes = nullptr;
}

void let_piece_go(silent_walk& w, std::uint8_t* bytes, std::size_t size) {
    if (size == piece_size) {
        const std::lock_guard<std::mutex> spare(w.spare_lock);
        w.spare.push_back(bytes);
    } else {
        std::free(bytes);
    }
}

void work(silent_walk* w, hop_buffer* buffer) {
    std::unique_lock<std::mutex> hold(w->lock);
    const auto ready = [w] {
        return frontier_wrong(*w) || (!w->failed && w->next < w->chunks.size()) ||
               (w->closed && (w->failed || w->frontier == w->chunks.size()));
    };
    for (;;) {
        ++w->idle;
        if (!ready()) {
            const std::size_t taken = w->next;
            hold.unlock();
            spin_for_work(*w, taken);
            hold.lock();
        }
        ++w->sleeping;
        w->work.wait(hold, ready);
        --w->sleeping;
        --w->idle;
        bool walked = true;
        if (frontier_wrong(*w)) {
            walk_chunk& chunk = w->chunks[w->frontier];
            const protocol_state start = w->truth;
            w->frontier_busy = true;
            hold.unlock();
            walked = bring_in(*w, chunk, buffer) && walk_on_worker(chunk, start, true, w->digest);
            leave_hopped(chunk);
            hold.lock();
            w->frontier_busy = false;
        } else if (!w->failed && w->next < w->chunks.size()) {
            const std::size_t k = w->next++;
            walk_chunk& chunk = w->chunks[k];
            hold.unlock();
            walked = bring_in(*w, chunk, buffer);
            if (walked) {
                // A hopped chunk's hint came with it.
                protocol_state hint = chunk.hint;
                const bool hinted = chunk.hopped ? chunk.hinted : find_hint(chunk, hint);
                hold.lock();
                chunk.hint = hint;
                chunk.hinted = hinted;
                const protocol_state start = likely_start(*w, k);
                hold.unlock();
                walked = walk_on_worker(chunk, start, false, w->digest);
                leave_hopped(chunk);
            }
            hold.lock();
            chunk.walked = walked;
        } else {
            return;
        }
        if (!walked) {
            // The rest is left to the loading's thread (settle_here).
            w->failed = true;
            w->settled.notify_all();
            w->room.notify_all();
            w->work.notify_all();
            return;
        }
        advance(*w);
        if (frontier_wrong(*w))
            w->work.notify_one();
        else if (w->closed && w->frontier == w->chunks.size())
            w->work.notify_all();
    }
}

// The chunks from the frontier on, walked where they must be and settled in order on
// this thread, while no worker runs.
void settle_here(silent_walk& w) {
    hop_buffer own;
    hop_buffer& buffer = w.buffers.empty() ? own : w.buffers.front();
    for (; w.frontier < w.chunks.size(); ++w.frontier) {
        walk_chunk& chunk = w.chunks[w.frontier];
        if (!chunk.walked || !(chunk.start == w.truth)) {
            // Without memory for its bytes, a hopped chunk's records are made from
            // their heads and its payloads fetched one by one.
            if (!bring_in(w, chunk, &buffer) && !chunk.made) {
                make_hopped_records(chunk.run, chunk.first, nullptr);
                chunk.made = true;
            }
            walk_blocks(chunk, w.truth, chunk.walked, w.digest);
            leave_hopped(chunk);
        }
        chunk.walked = true;
        w.truth = chunk.finish;
        let_go(w, chunk);
    }
}

} // namespace silent_pass
