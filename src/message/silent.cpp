// The silent pass over the loaded blocks, on worker threads beside the loading.
//
// A block's walk depends on its bytes and on the protocol state it starts in, and
// only a server info changes that state. The loading hands its pieces over as it
// reads them, each piece a chunk of blocks; a worker walks a chunk from the state
// that the chunks before it most likely leave, with its own cursor, protocol state
// and list of server infos (the decoders' state is per thread). Chunks are settled
// in file order: one that began in the state the chunk before it truly leaves is
// right, and its piece goes; any other is walked again from that state, block by
// block, until a block ends in the state that the first walk had there, from where
// the two walks are alike.
#include "message/protocol.h"

#include "message/decoders.h"
#include "message/trace.h"
#include "store/bytes.h"
#include "store/store.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Payload bytes of a chunk of input held in memory whole (a pipe).
constexpr std::size_t chunk_bytes = std::size_t{256} << 10;
// The size of the pieces the loading asks for (bigger ones are for big blocks).
constexpr std::size_t piece_size = (std::size_t{128} << 10) + 1;
// The most bytes of pieces held before the loading waits for the walk.
constexpr std::size_t most_held = std::size_t{512} << 10;
// The most worker threads.
constexpr unsigned most_workers = 8;

constexpr protocol_state first_state{PROTOCOL_NETQUAKE, 0, 0, 0};
constexpr int svc_serverinfo = 11;

// A walker's context: the blocks it walks, the state it took at their start, and
// what the walk found.
struct walk_chunk {
    std::int32_t first = 0;
    std::int32_t end = 0;
    std::uint8_t* bytes = nullptr; // the piece its payloads lie in, owned; or null
    std::size_t size = 0;          // the piece's bytes, for the bound on what is held
    std::int64_t base = 0;         // the file offset of bytes[0]
    protocol_state start = first_state;
    protocol_state finish = first_state;
    std::vector<level_record> levels;  // the server infos of its blocks, in order
    std::vector<std::uint8_t> digests; // its blocks' digests, when asked for
    protocol_state hint = first_state; // the state its last server info seems to put
    bool hinted = false;
    bool walked = false;
};

// The pass in progress. The mutex guards everything here but the chunks' `levels`,
// `start` and `finish`, which the worker walking a chunk owns until it is walked;
// `next` chunks have been taken to be walked, those below `frontier` are settled.
struct silent_walk {
    std::mutex lock;
    std::condition_variable work;
    std::condition_variable room;
    std::condition_variable settled;
    std::deque<walk_chunk> chunks;
    std::size_t next = 0;
    std::size_t frontier = 0;
    protocol_state truth = first_state; // the state at the frontier's start
    bool frontier_busy = false;         // a worker walks the frontier chunk again
    bool closed = false;                // every chunk has been handed out
    bool failed = false;                // a worker's walk failed: the rest is settle_here's
    std::size_t held = 0;
    std::mutex spare_lock;            // guards `spare` alone, for the loading's sake
    std::vector<std::uint8_t*> spare; // pieces of piece_size bytes, walked, to be read again
    block_digest digest = nullptr;
    std::vector<std::thread> workers;   // started and joined by the loading's thread
    unsigned idle = 0;                  // workers waiting for work
    unsigned sleeping = 0;              // of them, those asleep on `work`
    std::atomic<std::size_t> queued{0}; // chunks.size(), for the workers that spin
    // A first piece waits here until a second comes, so that a demo of one piece is
    // walked without threads.
    std::unique_ptr<walk_chunk> first_piece;
};

std::unique_ptr<silent_walk> walk;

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

// Looks through the chunk's payloads for the last server info, without decoding: a
// guess of the state it leaves, whatever state it starts in. False when none is seen.
bool find_hint(const walk_chunk& chunk, protocol_state& hint) {
    bool hinted = false;
    for (std::int32_t slot = chunk.first; slot < chunk.end; ++slot) {
        const demo_block& block = net_message[slot];
        const std::uint8_t* d =
            chunk.bytes != nullptr ? chunk.bytes + (block.offset - chunk.base) : block.data;
        const std::int32_t size = block.cursize;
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
    recording = 0;
    no_show = 0;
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

// Lets the piece of a settled chunk go, to be read into again.
void let_go(silent_walk& w, walk_chunk& chunk) {
    if (chunk.bytes == nullptr)
        return;
    if (chunk.size == piece_size) {
        const std::lock_guard<std::mutex> spare(w.spare_lock);
        w.spare.push_back(chunk.bytes);
    } else {
        std::free(chunk.bytes);
    }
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

void work(silent_walk* w) {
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
            walked = walk_on_worker(chunk, start, true, w->digest);
            hold.lock();
            w->frontier_busy = false;
        } else if (!w->failed && w->next < w->chunks.size()) {
            const std::size_t k = w->next++;
            walk_chunk& chunk = w->chunks[k];
            hold.unlock();
            protocol_state hint{};
            const bool hinted = find_hint(chunk, hint);
            hold.lock();
            chunk.hint = hint;
            chunk.hinted = hinted;
            const protocol_state start = likely_start(*w, k);
            hold.unlock();
            walked = walk_on_worker(chunk, start, false, w->digest);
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
    for (; w.frontier < w.chunks.size(); ++w.frontier) {
        walk_chunk& chunk = w.chunks[w.frontier];
        if (!chunk.walked || !(chunk.start == w.truth))
            walk_blocks(chunk, w.truth, chunk.walked, w.digest);
        chunk.walked = true;
        w.truth = chunk.finish;
        let_go(w, chunk);
    }
}

// The most workers: one core stays with the loading.
unsigned worker_limit() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores > 1 ? cores - 1 : 1U, 1U, most_workers);
}

// Queues a chunk for the workers, first waiting while too many bytes are held. A
// worker is started when none waits for work, up to the limit, so that a small demo
// is walked by a few.
void hand_out(silent_walk& w, std::unique_ptr<walk_chunk> chunk) {
    std::unique_lock<std::mutex> hold(w.lock);
    w.room.wait(hold, [&w] { return w.held < most_held || w.failed; });
    w.held += chunk->size;
    w.chunks.push_back(std::move(*chunk));
    w.queued.store(w.chunks.size(), std::memory_order_release);
    const bool start = w.idle == 0 && w.workers.size() < worker_limit();
    const bool wake = w.sleeping > 0;
    hold.unlock();
    if (start) {
        try {
            w.workers.emplace_back(work, &w);
        } catch (const std::system_error&) {
            // No thread to be had (a limit of the address space, say): with none at
            // all, the chunks are walked here.
            if (w.workers.empty())
                settle_here(w);
        }
    } else if (wake) {
        w.work.notify_one();
    }
}

void queue_chunk(silent_walk& w, std::unique_ptr<walk_chunk> chunk) {
    if (w.workers.empty() && !w.first_piece) {
        w.first_piece = std::move(chunk);
        return;
    }
    if (w.first_piece)
        hand_out(w, std::move(w.first_piece));
    hand_out(w, std::move(chunk));
}

std::unique_ptr<walk_chunk> make_chunk(std::int32_t first, std::int32_t end, std::uint8_t* bytes,
                                       std::size_t size) {
    auto chunk = std::make_unique<walk_chunk>();
    chunk->first = first;
    chunk->end = end;
    chunk->bytes = bytes;
    chunk->size = size;
    if (bytes != nullptr) {
        const demo_block& block = net_message[first];
        chunk->base = block.offset - (block.data - bytes);
        for (std::int32_t slot = first; slot < end; ++slot)
            net_message[slot].data = nullptr;
    }
    return chunk;
}

// Leaves this thread as a walk in file order would: in the state of the last block,
// the slot after the last loaded.
void finish_walk(const protocol_state& last) {
    put_state(last);
    msg_blockcount = blocks_loaded;
    walk.reset();
}

} // namespace

std::vector<std::uint8_t> block_digests;

void silent_walk_begin(block_digest digest) {
    silent_walk_wait();
    levels_seen.clear();
    block_digests.clear();
    walk = std::make_unique<silent_walk>();
    walk->digest = digest;
}

namespace {

std::uint8_t* take_piece(std::size_t size) {
    silent_walk& w = *walk;
    if (size == piece_size) {
        const std::lock_guard<std::mutex> hold(w.spare_lock);
        if (!w.spare.empty()) {
            std::uint8_t* bytes = w.spare.back();
            w.spare.pop_back();
            return bytes;
        }
    }
    return static_cast<std::uint8_t*>(std::malloc(size));
}

void give_piece(std::int32_t first, std::int32_t end, std::uint8_t* bytes, std::size_t size) {
    silent_walk& w = *walk;
    if (bytes != nullptr) {
        if (first == end)
            std::free(bytes);
        else
            queue_chunk(w, make_chunk(first, end, bytes, size));
        return;
    }
    // Input held whole: chunks of about chunk_bytes each.
    std::size_t held = 0;
    for (std::int32_t slot = first; slot < end; ++slot) {
        held += static_cast<std::size_t>(net_message[slot].cursize);
        if (held >= chunk_bytes || slot + 1 == end) {
            queue_chunk(w, make_chunk(first, slot + 1, nullptr, 0));
            first = slot + 1;
            held = 0;
        }
    }
}

} // namespace

const piece_calls silent_walk_pieces{take_piece, give_piece};

bool silent_walk_pending() {
    return walk != nullptr;
}

void silent_walk_wait() {
    if (!walk)
        return;
    silent_walk& w = *walk;
    // A demo of one piece is walked here, with no thread started.
    if (w.first_piece) {
        w.chunks.push_back(std::move(*w.first_piece));
        w.first_piece.reset();
    }
    if (!w.workers.empty()) {
        {
            std::unique_lock<std::mutex> hold(w.lock);
            w.closed = true;
            w.work.notify_all();
            w.settled.wait(hold, [&w] { return w.failed || w.frontier == w.chunks.size(); });
        }
        w.work.notify_all();
        for (std::thread& worker : w.workers)
            worker.join();
    }
    settle_here(w);
    for (std::uint8_t* bytes : w.spare)
        std::free(bytes);
    std::size_t digest_bytes = 0;
    for (const walk_chunk& chunk : w.chunks)
        digest_bytes += chunk.digests.size();
    block_digests.reserve(digest_bytes);
    for (walk_chunk& chunk : w.chunks) {
        levels_seen.insert(levels_seen.end(), std::make_move_iterator(chunk.levels.begin()),
                           std::make_move_iterator(chunk.levels.end()));
        block_digests.insert(block_digests.end(), chunk.digests.begin(), chunk.digests.end());
        // Each chunk's digests go as they are taken, so that they are not held twice.
        std::vector<std::uint8_t>().swap(chunk.digests);
    }
    finish_walk(w.truth);
}
