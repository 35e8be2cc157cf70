// The demo file layout and the block store that holds every loaded block for the run.
//
// Records never move: a block is loaded into the slot that equals its place in the
// file, and the display order lives only in the index table `vtable`, so deleting
// or reordering blocks rewrites integers and never a record or a payload.
#pragma once

#include "store/bytes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

// Entries of one piece of the store's arrays (64 Ki): they grow a piece at a time.
inline constexpr std::int32_t STORE_PIECE_SHIFT = 16;
inline constexpr std::int32_t STORE_PIECE = 1 << STORE_PIECE_SHIFT;
// Entries are made this many at a time within a piece.
inline constexpr std::int32_t STORE_BATCH = 2048;

// A process-wide array that grows in pieces of STORE_PIECE entries, so that an entry
// never moves once it exists, growing never copies, and memory follows the entries
// in use. The first piece's room is part of the program's image (zero pages, untouched
// until used); the others are allocated by grow and released by shrink. Entries are
// made a batch at a time as the array grows, so that a small demo touches only the
// memory it uses and starting the program writes none. The table of the pieces never
// moves either (it has room for every index of 32 bits), so that the silent pass's
// threads read entries while the loading grows the array.
template <typename T> class piece_array {
    static_assert(std::is_trivially_destructible_v<T>, "entries are never destroyed one by one");

  public:
    // Every piece_array is process-wide: its members start as the zeros of static
    // storage, and only the first piece's address is set here.
    piece_array() { pieces_[0] = std::launder(reinterpret_cast<T*>(first_)); }
    piece_array(const piece_array&) = delete;
    piece_array& operator=(const piece_array&) = delete;

    T& operator[](std::int32_t index) {
        return pieces_[static_cast<std::size_t>(index >> STORE_PIECE_SHIFT)]
                      [index & (STORE_PIECE - 1)];
    }
    const T& operator[](std::int32_t index) const {
        return pieces_[static_cast<std::size_t>(index >> STORE_PIECE_SHIFT)]
                      [index & (STORE_PIECE - 1)];
    }
    // The entries that exist: indexes below it are valid.
    std::int64_t capacity() const { return made_; }
    // Makes the entries below `size` exist, each new one value-initialised; false
    // when the memory cannot be had (the entries that exist stay).
    bool grow(std::int64_t size) { return extend(size, true); }
    // Makes the entries below `size` exist without making them: the caller makes each
    // new one (make) before anything reads it, on any thread. False as grow is.
    bool grow_unmade(std::int64_t size) { return extend(size, false); }
    // Makes the entry at `index` (one that exists) hold `value`.
    void make(std::int32_t index, const T& value) {
        new (&pieces_[static_cast<std::size_t>(index >> STORE_PIECE_SHIFT)]
                     [index & (STORE_PIECE - 1)]) T(value);
    }
    // Back to the first piece alone.
    void shrink() {
        more_.clear();
        more_.shrink_to_fit();
        for (std::size_t k = 1; k < most_pieces && pieces_[k] != nullptr; ++k)
            pieces_[k] = nullptr;
        made_ = std::min<std::int64_t>(made_, STORE_PIECE);
    }

    // The room of the first piece, for the loading to have its pages made ahead.
    void* first_room() { return first_; }

  private:
    static constexpr std::size_t most_pieces = std::size_t{1} << (31 - STORE_PIECE_SHIFT);

    bool extend(std::int64_t size, bool value_initialised) {
        while (made_ < size) {
            const auto piece = static_cast<std::size_t>(made_ >> STORE_PIECE_SHIFT);
            if (piece == most_pieces)
                return false;
            if (pieces_[piece] == nullptr && !add_piece(piece))
                return false;
            const std::int64_t piece_end = static_cast<std::int64_t>(piece + 1) * STORE_PIECE;
            if (!value_initialised) {
                made_ = std::min(piece_end, size);
                continue;
            }
            // Up to the batch that holds `size - 1`, within the piece.
            const std::int64_t until =
                std::min(piece_end, (size + STORE_BATCH - 1) / STORE_BATCH * STORE_BATCH);
            T* const entries = pieces_[piece];
            for (std::int64_t k = made_; k < until; ++k)
                new (&entries[k & (STORE_PIECE - 1)]) T();
            made_ = until;
        }
        return true;
    }

    bool add_piece(std::size_t piece) {
        // Uninitialised memory, so that its pages are touched only as entries are made.
        auto room =
            std::unique_ptr<std::byte[]>(new (std::nothrow) std::byte[sizeof(T) * STORE_PIECE]);
        if (room == nullptr)
            return false;
        try {
            more_.reserve(more_.size() + 1);
        } catch (const std::bad_alloc&) {
            return false;
        }
        pieces_[piece] = std::launder(reinterpret_cast<T*>(room.get()));
        more_.push_back(std::move(room));
        return true;
    }

    alignas(T) std::byte first_[sizeof(T) * STORE_PIECE];
    T* pieces_[most_pieces];
    std::int64_t made_;
    std::vector<std::unique_ptr<std::byte[]>> more_;
};

// Size of a block's head in the file: the length and the three angles.
inline constexpr std::int32_t BLOCK_HEAD_SIZE = 16;

// Builds a block's head as the file holds it: the payload length, then the three
// view angles, each little-endian.
inline void put_block_head(std::uint8_t* head, std::int32_t length, float pitch, float yaw,
                           float third) {
    put_le_long(head, length);
    put_le_float(head + 4, pitch);
    put_le_float(head + 8, yaw);
    put_le_float(head + 12, third);
}

// The largest payload length taken from a file (1 MiB). Engines send at most 65536
// bytes a block, so a longer declared length means the bytes are no demo.
inline constexpr std::int32_t MAX_BLOCK_SIZE = 1 << 20;

// The most bytes the header read consumes (1 MiB) before it gives up on a first
// line that does not end.
inline constexpr std::int32_t MAX_HEADER_SIZE = 1 << 20;

// The most bytes read from input that is not a regular file (128 MiB), whose size
// cannot be known beforehand and may be endless.
inline constexpr std::size_t MAX_STREAM_SIZE = std::size_t{128} << 20;

struct demo_block {
    // The payload, exactly cursize bytes, when it is in memory; null while it is only
    // in the demo file at `offset` (fetch_block brings it in). See freepayload.
    std::uint8_t* data = nullptr;
    float angles[3] = {};     // view angles in file order; angles[2] is the roll
    std::int32_t cursize = 0; // payload bytes the file holds: every reader stops here
    // Where the payload begins in the demo file: 40 bits reach 1 TiB. They share 64
    // bits with time_at, so that a record takes 32 bytes.
    std::int64_t offset : 40 = 0;
    // Offset in the payload of the four bytes that hold the block's time value (a
    // little-endian float); -1 until a time message binds it. Any payload offset
    // fits 24 bits.
    std::int64_t time_at : 24 = -1;
};
static_assert(sizeof(demo_block) <= 32, "a block's record stays within 32 bytes");

// The four bytes of the block's time value, or null when it has none or its payload
// is not in memory.
inline const std::uint8_t* time_bytes(const demo_block& block) {
    return block.time_at < 0 || block.data == nullptr ? nullptr : block.data + block.time_at;
}

// The block records by slot and the index table by display position. Both have an
// entry for every slot in use and grow with the demo (store_grow).
extern piece_array<demo_block> net_message;
extern piece_array<std::int32_t> vtable;
// The slot the message reader works on: while loading, the slot being filled (which
// equals the blocks loaded so far); afterwards set to a block's slot before each
// decoding of it.
extern thread_local constinit std::int32_t msg_blockcount;

// Makes a block the current one while the guard lives, and puts back the one that
// was current before when it ends.
class current_block {
  public:
    explicit current_block(std::int32_t slot) : saved_(msg_blockcount) { msg_blockcount = slot; }
    ~current_block() { msg_blockcount = saved_; }
    current_block(const current_block&) = delete;
    current_block& operator=(const current_block&) = delete;

  private:
    std::int32_t saved_;
};

// Counts the loadings and resets of the store, so that what a user keeps of its slots
// can be told apart from what it kept of the blocks before.
extern std::uint32_t store_generation;

// The number of blocks loaded, which is the number of slots in use. Deleting blocks
// does not lower it; the display order's own count does that.
extern std::int32_t blocks_loaded;
extern std::FILE* demofile;

// Result of loading one block: GM_NEGATIVE and GM_TOO_LONG when its length field
// holds a negative length or one above MAX_BLOCK_SIZE; the block is then not loaded.
enum : int { GM_END = 0, GM_LOADED = 1, GM_NEGATIVE = -2, GM_TOO_LONG = -3 };

// Result of the loading loop. negative_length and too_long stop at the block whose
// length field load_stop_length shows; size_limit stops input that is not a regular
// file after MAX_STREAM_SIZE bytes. The blocks before the stop stay loaded.
enum class load_result { ended, out_of_memory, negative_length, too_long, size_limit };

// How the header read ended: after a number, before anything that is a number, or
// at MAX_HEADER_SIZE bytes with the line still going on.
enum class header_result { number, no_number, too_long };

// The slot of the block whose payload the end of the file cut short, or -1, and the
// payload length its head declares (above its cursize). Only the last block loaded
// can be cut, so one record serves, and the block records stay small.
extern std::int32_t cut_slot;
extern std::int32_t cut_declared;

// The length field that stopped the last loading (negative_length, too_long).
extern std::int32_t load_stop_length;
// The bytes behind the last block when loading ended at the end (0 to 3: a length
// field the file does not hold whole).
extern std::int32_t load_left_over;
// The system's error number of a read of the demo that failed, else 0; the blocks
// read before the failure are loaded.
extern int load_read_error;

// The slot of the block at a display position; the caller passes a position in use.
inline std::int32_t find_index(std::int32_t position) {
    return vtable[position];
}

// Reads the header line from the start of `file` and returns its CD track. When the
// line holds no number, only white space and a sign are consumed and -1 is returned.
// `result`, when given, tells how the read ended.
std::int32_t ReadHeader(std::FILE* file, header_result* result = nullptr);

// Takes the next block of the demo's bytes, read by loadall, into slot
// `msg_blockcount`, its payload in memory until the next block is taken. Returns GM_LOADED, GM_END
// when no further block begins, or GM_NEGATIVE or GM_TOO_LONG for a length it refuses; the caller
// decides how to stop. A block cut short by the end of the bytes holds the bytes present only.
int GetMessage();

// Reads the rest of `demofile` into the empty store, running GetMessage until the
// demo ends, a length is refused or the memory runs out, counting the blocks in
// blocks_loaded and setting vtable to the identity; the store grows with the
// blocks, so no number of blocks stops it. `each_block`, when
// given, runs on every block as it is loaded (msg_blockcount its slot), while its
// payload is in memory.
//
// A regular file is read once in order through one buffer of fixed size, and each
// block keeps only its offset: its payload is read again when needed (fetch_block)
// from demofile, which stays open until store_reset. Other input (a pipe, a device)
// is read into memory whole, within MAX_STREAM_SIZE.
//
// With `pieces`, a regular file's bytes are not read into one buffer used over and
// over but into a fresh one each time, taken with pieces->take (at least the size
// asked, or null when the memory runs out); each, once no block still to load begins
// in it, goes with its blocks to pieces->give(first, end, bytes, size): the slots
// `first` to `end` - 1, whose records point into `bytes` (`size` bytes taken) while
// they are loaded. give owns the buffer and points the records elsewhere
// (fetch_block) before it lets it go.
// Input that is not a regular file goes to give once at the end, with every block and
// a null `bytes`: those payloads are the store's.
//
// With `pieces->hop_ahead` (may be null), a regular file of at least hop_ahead_from
// bytes is first given to it whole: it hops over the blocks from the file offset
// `start` to `end` elsewhere (hop_part, on several threads), and returns how many it
// found lying whole from the first on (their records are its to make, with
// make_hopped_records) and the offset behind them. The loading goes on from there.
struct hopped_blocks {
    std::int32_t count = 0;
    std::int64_t end = 0;
};
struct piece_calls {
    std::uint8_t* (*take)(std::size_t size);
    void (*give)(std::int32_t first, std::int32_t end, std::uint8_t* bytes, std::size_t size);
    hopped_blocks (*hop_ahead)(std::int64_t start, std::int64_t end);
};
inline constexpr std::size_t hop_ahead_from = std::size_t{4} << 20;
load_result loadall(void (*each_block)() = nullptr, const piece_calls* pieces = nullptr);

// True with the bytes of demofile behind its position when it is a regular file.
bool demo_rest(std::size_t& rest);

// The name that fetch_block's failure message gives the demo.
void set_demo_name(const char* name);

// Brings the payload of `slot` into memory (data non-null) when it is not. A payload
// read from the file stays valid only until the next fetch_block that reads the file
// (hold_blocks keeps them all). False when the file no longer holds the bytes that
// were loaded, after saying so on standard error; demo_changed then stays true.
bool fetch_block(std::int32_t slot);

// Takes every loaded payload that is still only in the file into memory for good,
// then closes demofile: what an edit, or a write over the demo itself, needs. False
// (nothing changed) when the file no longer holds the bytes or the memory runs out,
// after saying so on standard error.
bool hold_blocks();

// Memory for the bytes of demofile from `from` to `end`, for the loading's threads to
// read the blocks they hop into, so that hold_blocks then reads only the rest: the
// bytes up to where the hop stopped must all be in it by the time loadall returns
// and its silent pass is waited for. Null (nothing changed) without the memory or
// for input that is not a regular file.
std::uint8_t* hold_ahead(std::int64_t from, std::int64_t end);

// True when the payload of `slot` lies where it was loaded from a regular file: only
// in the file, or held (and perhaps edited there), not one an edit put elsewhere.
bool payload_as_loaded(std::int32_t slot);

// The bytes from the head of slot `first` to the end of the payload of `end` - 1,
// slots whose payloads lie where they were loaded (payload_as_loaded), each behind the
// next, into `bytes`: the payloads as they are, the heads for the caller to write.
// False when the file no longer holds them, after saying so on standard error.
bool read_loaded_blocks(std::int32_t first, std::int32_t end, std::vector<std::uint8_t>& bytes);

// True when `path` names the demo file whose payloads are still read from it (the
// same file through any hard link or symbolic link).
bool same_file_as_demo(const std::string& path);

// True once a read found the demo file shorter than it was when loaded.
bool demo_changed();

// True when the last loading ended at a length it refused, so the blocks loaded are
// not all the file holds, and `path` names that demo file (through any hard link or
// symbolic link, before or after hold_blocks): a write there would lose the rest.
bool writing_would_shorten_demo(const std::string& path);

// What a refused write over such a demo says after its name.
std::string shortened_demo_text();

// True when the last block loaded is cut short by the end of the file: its head or
// its payload lacks bytes.
bool last_block_cut();

// Releases a record's payload by how it is owned: a payload inside one of the
// store's buffers stays (the buffers go at store_reset), any other is freed. Sets data to
// null.
void freepayload(demo_block& block);

// Puts `data`, allocated with malloc and now owned by the slot, as the payload of
// `slot`, releasing the one it held. The slot exists (loaded, or from new_slot).
void putpayload(std::int32_t slot, std::uint8_t* data);

// A slot that no block uses yet, behind every slot loaded or put, with an index
// table entry for it: for a block an edit adds. -1 when the memory cannot be had.
std::int32_t new_slot();

// Returns the store to its start state, releasing every payload still held and the
// pieces the store grew by. The cost follows the slots loaded or put.
void store_reset();

// A stretch of blocks lying whole one behind the other in the demo file: `count`
// blocks, the first head at file offset `at`, `size` bytes of heads and payloads.
struct hopped_run {
    std::int64_t at = 0;
    std::size_t size = 0;
    std::int32_t count = 0;
};

// The most bytes of a run (a larger block makes a run of its own).
inline constexpr std::size_t hop_run_bytes = std::size_t{256} << 10;

// What a hop over a part of the demo file found: `count` blocks in runs (one a read
// at most), from the head
// at `first` to `exit`, the offset behind the last. `whole` when it stopped at a head
// at or past the part's end; otherwise at a block that the loading's general path must
// take (a refused length, one the file's end cuts short, a failed read). `first` is -1
// when no first head was found or the memory ran out.
struct hopped_part {
    std::int64_t first = -1;
    std::int64_t exit = -1;
    std::int32_t count = 0;
    bool whole = false;
    std::vector<hopped_run> runs;
};

// Hops over the blocks of demofile whose heads lie from `from` to before `until`,
// through a buffer of its own: any thread may run it, several at once (not on Windows,
// whose reads move the file's position). With `guess`, `from` need not be a head: the
// first head is taken to be the first offset within 64 KiB from which a chain of
// lengths and angles looks like blocks, a guess for the caller to check.
// With `watch`, each run found is shown to it while its bytes are in memory.
struct run_watch {
    void (*seen)(void* context, const hopped_run& run, const std::uint8_t* bytes);
    void* context;
};
// The memory a thread hops and reads runs through, kept from one use to the next:
// fresh memory costs a fault a page. Its owner lets it go, best after the thread ends
// (a release of memory interrupts every core the process runs on).
struct hop_buffer {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    // At least `at_least` bytes, the same ones while they are enough; null when the
    // memory runs out.
    std::uint8_t* room(std::size_t at_least);
};
hopped_part hop_part(std::int64_t from, std::int64_t until, bool guess, hop_buffer& buffer,
                     const run_watch* watch = nullptr);

// Makes room for the records and index entries of the first `blocks` slots, unmade:
// each slot hopped is made once by make_hopped_records. False when the memory cannot
// be had.
bool make_hopped_room(std::int32_t blocks);

// Makes the records (payload only in the file, time unbound) and index entries of the
// run's blocks, slots `first` on, from its bytes read into `bytes`, or with null
// `bytes` from their heads read one by one. Any thread may run it for slots of its own.
void make_hopped_records(const hopped_run& run, std::int32_t first, const std::uint8_t* bytes);

// Reads the run's bytes into `bytes` (run.size of them); false, with the rest zeros,
// when the file holds fewer. Any thread may run it (as hop_part).
bool read_hopped_run(const hopped_run& run, std::uint8_t* bytes);
