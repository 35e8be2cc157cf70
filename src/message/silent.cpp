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

#include "message/silent_walk.h"
#include "store/store.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using namespace silent_pass;

// The workers allocate little, but glibc gives each thread that allocates an arena of
// its own, reserving 64 MiB of address space for it: under a limit of the address
// space, that would leave no room for the store. One arena serves every thread.
void share_one_arena() {
#if defined(__GLIBC__)
    static const int once = mallopt(M_ARENA_MAX, 1);
    (void)once;
#endif
}

std::unique_ptr<silent_walk> walk;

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
    // A worker that still looks for work takes the chunk without a wake.
    const bool wake = w.sleeping > 0 && w.chunks.size() - w.next > w.idle - w.sleeping;
    hold.unlock();
    if (start) {
        try {
            w.workers.emplace_back(work, &w, nullptr);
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
    if (w.here) {
        w.chunks.push_back(std::move(*chunk));
        settle_here(w);
        return;
    }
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

void silent_walk_begin(block_digest digest, bool hold) {
    silent_walk_wait();
    levels_seen.clear();
    block_digests.clear();
    share_one_arena();
    walk = std::make_unique<silent_walk>();
    walk->digest = digest;
    walk->hold = hold;
    std::size_t rest = 0;
    walk->here = demo_rest(rest) && rest < parallel_from;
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
        if (w.pool == nullptr && w.pool_cut == 0) {
            // Its pages are made only as pieces are read into.
            w.pool = static_cast<std::uint8_t*>(std::malloc(pool_pieces * piece_size));
            if (w.pool == nullptr)
                w.pool_cut = pool_pieces;
        }
        if (w.pool_cut < pool_pieces)
            return w.pool + piece_size * w.pool_cut++;
    }
    return static_cast<std::uint8_t*>(std::malloc(size));
}

bool from_pool(const silent_walk& w, const std::uint8_t* bytes) {
    const std::less_equal<const std::uint8_t*> at_or_before;
    return w.pool != nullptr && at_or_before(w.pool, bytes) &&
           std::less<const std::uint8_t*>()(bytes, w.pool + pool_pieces * piece_size);
}

void give_piece(std::int32_t first, std::int32_t end, std::uint8_t* bytes, std::size_t size) {
    silent_walk& w = *walk;
    if (bytes != nullptr) {
        if (first == end)
            let_piece_go(w, bytes, size);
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

#if !defined(_WIN32)
void hop_parts(silent_walk* w, std::size_t lo, std::size_t hi);

// A worker that first hops parts lo to hi - 1.
void hop_then_work(silent_walk* w, std::size_t lo, std::size_t hi) {
    hop_parts(w, lo, hi);
    work(w, &w->buffers[lo]);
}

void hop_one(silent_walk& w, std::size_t k) {
    std::vector<run_hint> hints;
    const run_watch watch{hint_run, &hints};
    hopped_part found = hop_part(w.parts[k].from, w.parts[k].until, k > 0, w.buffers[k], &watch);
    {
        const std::lock_guard<std::mutex> hold(w.lock);
        w.parts[k].found = std::move(found);
        w.parts[k].hints = std::move(hints);
        w.parts[k].done = true;
    }
    w.part_hopped.notify_all();
}

// Hops parts lo to hi - 1 on this thread, after starting a thread for the upper half
// of them, which does the same with its half, and so on: the threads start side by
// side. A part whose thread cannot be had is hopped here.
void hop_parts(silent_walk* w, std::size_t lo, std::size_t hi) {
    std::size_t left_here[64][2];
    std::size_t left = 0;
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        try {
            w->workers[mid] = std::thread(hop_then_work, w, mid, hi);
        } catch (const std::system_error&) {
            left_here[left][0] = mid;
            left_here[left][1] = hi;
            ++left;
        }
        hi = mid;
    }
    hop_one(*w, lo);
    for (std::size_t k = 0; k < left; ++k)
        for (std::size_t part = left_here[k][0]; part < left_here[k][1]; ++part)
            hop_one(*w, part);
}

/*
 * hop_ahead: the file's blocks from `start` to `end`, cut into a part for each
 * worker and one for this thread, each hopped over on its own thread, all at once.
 * A part other than the first begins where a chain of heads looks like blocks: it is
 * taken only when the part before it ends exactly there, and hopped again here from
 * where that one ends otherwise. The runs found go to the workers as chunks, which
 * read their bytes, make their records and walk them. It stops at the first part
 * whose hop stopped short of its end: the loading goes on from there.
 */
hopped_blocks hop_ahead(std::int64_t start, std::int64_t end) {
    silent_walk& w = *walk;
    if (w.here)
        return {0, start};
    const std::size_t parts = std::size_t{worker_limit()} + 1;
    try {
        w.parts.resize(parts);
        w.buffers.resize(parts);
        w.workers.resize(parts);
    } catch (const std::bad_alloc&) {
        w.parts.clear();
        w.buffers.clear();
        w.workers.clear();
        return {0, start};
    }
    const std::int64_t span = end - start;
    for (std::size_t k = 0; k < parts; ++k) {
        w.parts[k].from =
            start + span / static_cast<std::int64_t>(parts) * static_cast<std::int64_t>(k);
        w.parts[k].until = k + 1 == parts ? end
                                          : start + span / static_cast<std::int64_t>(parts) *
                                                        static_cast<std::int64_t>(k + 1);
    }
    if (w.hold)
        w.ahead = hold_ahead(start, end);
    hop_parts(&w, 0, parts);
    std::int64_t cursor = start;
    std::int32_t count = 0;
    for (std::size_t k = 0; k < parts; ++k) {
        hopped_part part;
        std::vector<run_hint> hints;
        {
            std::unique_lock<std::mutex> hold(w.lock);
            w.part_hopped.wait(hold, [&w, k] { return w.parts[k].done; });
            part = std::move(w.parts[k].found);
            hints = std::move(w.parts[k].hints);
        }
        if (part.first != cursor) {
            hints.clear();
            const run_watch watch{hint_run, &hints};
            part = hop_part(cursor, w.parts[k].until, false, w.buffers.front(), &watch);
        }
        if (part.first != cursor || std::int64_t{count} + part.count > INT32_MAX ||
            !make_hopped_room(count + part.count))
            break;
        for (std::size_t r = 0; r < part.runs.size(); ++r) {
            const hopped_run& run = part.runs[r];
            auto chunk = std::make_unique<walk_chunk>();
            chunk->first = count;
            chunk->end = count + run.count;
            chunk->hopped = true;
            chunk->run = run;
            chunk->hint = hints[r].hint;
            chunk->hinted = hints[r].hinted;
            count = chunk->end;
            hand_out(w, std::move(chunk));
        }
        cursor = part.exit;
        if (!part.whole)
            break;
    }
    return {count, cursor};
}
#endif

} // namespace

#if defined(_WIN32)
// Its reads move the file's position: no part is read on another thread.
const piece_calls silent_walk_pieces{take_piece, give_piece, nullptr};
#else
const piece_calls silent_walk_pieces{take_piece, give_piece, hop_ahead};
#endif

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
    if (!w.parts.empty()) {
        // Every part's thread has been started (or not) once its part is hopped.
        std::unique_lock<std::mutex> hold(w.lock);
        w.part_hopped.wait(hold, [&w] {
            return std::all_of(w.parts.begin(), w.parts.end(),
                               [](const hop_job& part) { return part.done; });
        });
    }
    const bool threads = std::any_of(w.workers.begin(), w.workers.end(),
                                     [](const std::thread& worker) { return worker.joinable(); });
    if (threads) {
        {
            const std::lock_guard<std::mutex> hold(w.lock);
            w.closed = true;
        }
        w.work.notify_all();
        // This thread walks beside the workers until every chunk is settled.
        work(&w, w.buffers.empty() ? nullptr : &w.buffers.front());
        {
            std::unique_lock<std::mutex> hold(w.lock);
            w.settled.wait(hold, [&w] { return w.failed || w.frontier == w.chunks.size(); });
        }
        w.work.notify_all();
        for (std::thread& worker : w.workers)
            if (worker.joinable())
                worker.join();
    }
    settle_here(w);
    for (std::uint8_t* bytes : w.spare)
        if (!from_pool(w, bytes))
            std::free(bytes);
    std::free(w.pool);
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
