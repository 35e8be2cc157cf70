// The silent pass's own parts, shared by the loading's side (silent.cpp) and the
// workers (silent_workers.cpp); not part of the message interface.
#pragma once

#include "message/protocol.h"
#include "store/store.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace silent_pass {

// Payload bytes of a chunk of input held in memory whole (a pipe).
constexpr std::size_t chunk_bytes = std::size_t{256} << 10;
// The size of the pieces the loading asks for (bigger ones are for big blocks).
constexpr std::size_t piece_size = (std::size_t{256} << 10) + 1;
// The most bytes of pieces held before the loading waits for the walk.
constexpr std::size_t most_held = std::size_t{2} << 20;
// A regular file smaller than this is walked on the loading's thread as it is read:
// threads would cost it more than they save.
constexpr std::size_t parallel_from = std::size_t{2} << 20;
// The pieces cut from the pool; more are taken one by one.
constexpr std::size_t pool_pieces = 16;
// The most worker threads.
constexpr unsigned most_workers = 8;

constexpr protocol_state first_state{PROTOCOL_NETQUAKE, 0, 0, 0};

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
    // A run hopped ahead (hop_part): its bytes are read by whoever walks it, into
    // `bytes` for that walk only, and its records made at the first read.
    bool hopped = false;
    bool made = false;
    hopped_run run;
};

// The state that a run's last server info seems to put, when it has one.
struct run_hint {
    protocol_state hint = first_state;
    bool hinted = false;
};

// A part of the file hopped ahead: where its hop begins and ends, and what it found,
// with a hint for each run.
struct hop_job {
    std::int64_t from = 0;
    std::int64_t until = 0;
    hopped_part found;
    std::vector<run_hint> hints;
    bool done = false;
};

// A run_watch's call that keeps a hint for each run in the vector of run_hint that
// `context` points to.
void hint_run(void* context, const hopped_run& run, const std::uint8_t* bytes);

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
    // The first pieces are cut from one block of memory, let go at once at the end:
    // each release of memory interrupts every core the process ran on.
    std::uint8_t* pool = nullptr;
    std::size_t pool_cut = 0; // pieces cut from it
    block_digest digest = nullptr;
    std::vector<std::thread> workers;   // started and joined by the loading's thread
    unsigned idle = 0;                  // workers waiting for work
    unsigned sleeping = 0;              // of them, those asleep on `work`
    std::atomic<std::size_t> queued{0}; // chunks.size(), for the workers that spin
    // A first piece waits here until a second comes, so that a demo of one piece is
    // walked without threads.
    std::unique_ptr<walk_chunk> first_piece;
    bool here = false; // every chunk is walked on the loading's thread as it comes
    // The parts hopped ahead, one a thread (workers[k] hops part k, the loading's
    // thread part 0), and those done; `part_hopped` tells of each.
    std::vector<hop_job> parts;
    // The buffer of each part's thread (the loading's thread has the first), let go
    // with the pass, once the threads have ended.
    std::vector<hop_buffer> buffers;
    // With `hold`, the runs hopped are read into `ahead`, the file's bytes from the
    // first part's start on, which hold_blocks takes after the pass (hold_ahead).
    bool hold = false;
    std::uint8_t* ahead = nullptr;
    std::condition_variable part_hopped;
};

// Reads a hopped chunk's bytes for its walk into the walk's `ahead` memory (once) or
// the walking thread's `buffer`, making its records the first time; false when the
// memory runs out or there is no buffer. Nothing to do for another chunk.
bool bring_in(const silent_walk& w, walk_chunk& chunk, hop_buffer* buffer);

// Forgets a hopped chunk's bytes after its walk: the buffer is the walking thread's.
void leave_hopped(walk_chunk& chunk);

// Walks the chunk's blocks on this thread from `start` (see silent_workers.cpp).
void walk_blocks(walk_chunk& chunk, const protocol_state& start, bool again, block_digest digest);

// Keeps a piece of piece_size bytes to be read into again; frees any other.
void let_piece_go(silent_walk& w, std::uint8_t* bytes, std::size_t size);

// A worker's loop, until the pass is closed and settled or a walk fails; hopped
// chunks are read into `buffer`.
void work(silent_walk* w, hop_buffer* buffer);

// The chunks from the frontier on, walked where they must be and settled in order on
// this thread, while no worker runs.
void settle_here(silent_walk& w);

} // namespace silent_pass
