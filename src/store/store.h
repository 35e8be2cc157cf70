// The demo file layout and the block store that holds every loaded block for the run.
//
// Records never move: a block is loaded into the slot that equals its place in the
// file, and the display order lives only in the index table `vtable`, so deleting
// or reordering blocks rewrites integers and never a record or a payload.
#pragma once

#include <cstdint>
#include <cstdio>

inline constexpr std::int32_t MAX_BLOCKS = 120000;

// Size of a block's head in the file: the length and the three angles.
inline constexpr std::int32_t BLOCK_HEAD_SIZE = 16;

struct demo_block {
    std::uint8_t* data;   // the payload, exactly cursize bytes; see freepayload
    float angles[3];      // view angles in file order; angles[2] is the roll
    std::int32_t cursize; // payload length as read from the file
    // The four bytes inside data that hold the block's time value (a little-endian
    // float); null until a time message binds it. Kept as bytes, not as a float
    // pointer, because the value sits at any offset and is decoded from its bytes.
    const std::uint8_t* time;
};

extern demo_block net_message[MAX_BLOCKS];
extern std::int32_t vtable[MAX_BLOCKS];
extern std::int32_t msg_blockcount;
extern std::int32_t msg_blockcount_fake;
extern std::FILE* demofile;

// Result of loading one block.
enum : int { GM_END = 0, GM_LOADED = 1, GM_OUT_OF_MEMORY = -1 };

// Result of the loading loop.
enum class load_result { ended, out_of_memory, store_full };

// The slot of the block at a display position; the caller passes a position in use.
std::int32_t find_index(std::int32_t position);

// Reads the header line from the start of `file` and returns its CD track. When the
// line holds no number, only white space and a sign are consumed and -1 is returned.
std::int32_t ReadHeader(std::FILE* file);

// Takes the next block of the demo's bytes, read by loadall, into slot
// `msg_blockcount`. Returns GM_LOADED, GM_END when no further block begins, or
// GM_OUT_OF_MEMORY when the payload cannot be allocated (a negative length
// included); the caller decides how to stop.
int GetMessage();

// Reads the rest of `demofile` into the empty store, then runs GetMessage until the
// demo ends, the memory runs out or the store is full, counting the blocks in
// msg_blockcount_fake and setting vtable to the identity. store_full means that a
// further block begins after the last slot was filled.
load_result loadall();

// Releases a record's payload by how it is owned: a payload inside the demo's
// buffer stays (the buffer goes at store_reset), any other is freed. Sets data to
// null.
void freepayload(demo_block& block);

// Puts `data`, allocated with malloc and now owned by the slot, as the payload of
// `slot`, releasing the one it held.
void putpayload(std::int32_t slot, std::uint8_t* data);

// Returns the store to its start state, releasing every payload still held. The
// cost follows the slots loaded or put, not the store's size.
void store_reset();
