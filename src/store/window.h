// The buffers of the block store, shared by its loading (store.cpp) and by the
// reading of payloads after it (fetch.cpp); not part of the store's interface.
//
// A regular file is read through one window of fixed size; other input is held
// whole. Records point into these buffers, and freepayload tells them apart from
// payloads of their own by address.
#pragma once

#include "store/store.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace store_window {

extern std::uint8_t* demo_bytes;            // the bytes read (the whole input, or the window)
extern std::size_t demo_capacity;           // the buffer's size, always above demo_size
extern std::size_t demo_size;               // bytes read
extern std::int64_t demo_base;              // the file offset of demo_bytes[0]
extern bool from_file;                      // demo_bytes is a window on the file
extern std::vector<std::int32_t> in_window; // slots whose data fetch_block set into the window
extern std::uint8_t* held_bytes;            // the payloads hold_blocks took, or null
extern std::size_t held_size;
extern std::int64_t held_base; // the file offset of held_bytes[0]
// The file's bytes read ahead for hold_blocks while the blocks load (hold_ahead):
// those from ahead_base to ahead_filled are in, the rest it reads itself.
extern std::uint8_t* ahead_bytes;
extern std::size_t ahead_size;
extern std::int64_t ahead_base;
extern std::int64_t ahead_filled;
extern bool changed;          // a read found the file shorter than when it was loaded
extern std::string demo_name; // for the message that says so
extern bool stopped_early;    // the last loading ended at a length it refused
#if !defined(_WIN32)
extern struct stat demo_identity; // the demo file as loaded, when it is a regular file
#endif

// Fills the record of a block from the angles of its head and where its payload lies.
inline void set_record(demo_block& block, const std::uint8_t* head, std::uint8_t* data,
                       std::int64_t offset, std::int32_t size) {
    block.angles[0] = get_le_float(head + 4);
    block.angles[1] = get_le_float(head + 8);
    block.angles[2] = get_le_float(head + 12);
    block.data = data;
    block.offset = offset;
    block.cursize = size;
}

// True when `data` points into the `size` bytes at `bytes`.
bool inside(const std::uint8_t* data, const std::uint8_t* bytes, std::size_t size);

// Reads up to `size` bytes of demofile at `offset` into `to`, stopping early only at
// the file's end or a failure (whose error number goes to `error`); the bytes read.
std::size_t read_at(std::int64_t offset, std::uint8_t* to, std::size_t size, int& error);

// Clears the records that point into the window, before it is read again.
void leave_window();

/*
 * first_pages_ahead: while a large regular file loads, the pages of the first piece
 * of the records and of the index are made on another thread (the system zeroes and
 * maps them there) instead of one fault at a time on the loading's, as far as the
 * blocks of the first piece read suggest the demo fills them, and a quarter more.
 * A thread that cannot be had, or a system without the call, leaves the faults to
 * the loading (see ahead.cpp).
 */
class first_pages_ahead {
  public:
    explicit first_pages_ahead(std::size_t rest) : rest_(rest) {}
    ~first_pages_ahead();
    first_pages_ahead(const first_pages_ahead&) = delete;
    first_pages_ahead& operator=(const first_pages_ahead&) = delete;

    // Starts the thread once `blocks` blocks have come from the first `bytes` bytes.
    void start(std::int32_t blocks, std::size_t bytes);

  private:
    std::size_t rest_;
    std::thread thread_;
};

// True with the size of the rest of `file` when it is a regular file.
bool regular_rest(std::FILE* file, std::size_t& rest);

// Reads the stream `file` into demo_bytes in pieces that double up to
// MAX_STREAM_SIZE, and stops as soon as the bytes read hold a length that loading
// refuses: ended, size_limit, or out_of_memory; a failed read ends it with
// load_read_error.
load_result read_stream(std::FILE* file);

} // namespace store_window
