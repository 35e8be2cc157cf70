// What the files of the safe write share with each other; nothing outside src/file
// uses it. output.cpp holds the buffer, output_posix.cpp and output_windows.cpp the
// bodies of open, commit and abort; on POSIX systems guard.cpp holds the signal
// guard and fresh.cpp the names, the locks and the fresh files.
#pragma once

#include "file/output.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <csignal>
#include <sys/stat.h>
#endif

namespace safe_write {

// Bytes gathered before they are handed to the system; a block of a demo is at most
// 64 KiB in every engine, so one block usually goes out in one write.
constexpr std::size_t buffer_size = std::size_t{64} << 10;
// The pieces of a gathered write (output_file::gather).
constexpr std::size_t gathered_size = std::size_t{1} << 20;

// Mode of a new file before the umask, as fopen's "wb" gives it.
constexpr int new_file_mode = 0666;

// A name holding a NUL byte cannot be handed to the system whole.
inline bool usable_name(const std::string& name) {
    return !name.empty() && name.find('\0') == std::string::npos;
}

inline constexpr char fresh_prefix[] = ".kelvane-";
constexpr std::size_t fresh_prefix_length = sizeof fresh_prefix - 1;
constexpr std::size_t fresh_unique_length = 6; // the XXXXXX of mkstemp

// For the time of one write: SIGXFSZ ignored, and the interrupt signals that are at
// their default action caught (they undo the write, then end the program) when
// `catch_interrupts`. remove_guard puts the old actions back. Windows has
// none of these signals: there they do nothing.
void install_guard(bool catch_interrupts);
void remove_guard();

#if !defined(_WIN32)

// Times a writer starts over when the target changed while it waited for its lock.
constexpr int max_lock_attempts = 100;

// What the signal handler undoes when a write is cut short. The handler reads only
// these, and the name and the bytes are in place before the kind is raised.
enum undo_kind : int { undo_none, undo_remove, undo_put_back };
// Room for a path with its terminating zero (PATH_MAX on Linux).
constexpr std::size_t path_room = 4096;
extern char undo_name[path_room];
extern volatile std::sig_atomic_t undo;
extern const std::uint8_t* undo_bytes;
extern std::size_t undo_size;

// Writes `undo_bytes` back into `undo_name`; async-signal-safe. False on failure.
bool put_back();

// Holds the interrupt signals back while the undo state changes together with the
// file it names.
class interrupts_held {
  public:
    interrupts_held();
    ~interrupts_held();
    interrupts_held(const interrupts_held&) = delete;
    interrupts_held& operator=(const interrupts_held&) = delete;

  private:
    sigset_t before{};
};

// Follows `path` through every level of symlinks. On return `exists` tells whether
// the final name exists, and `info` holds its lstat when it does. The error number
// when the name cannot be followed (a loop, a component that is not a folder).
int resolve_target(const file_calls& calls, std::string& path, struct stat& info, bool& exists);

std::string folder_of(const std::string& path);

// Waits for the exclusive lock on `fd`; false, with errno set, on failure.
bool lock_exclusive(const file_calls& calls, int fd);

// True when `name` still leads to the file open as `fd` (a regular file).
bool still_named(const file_calls& calls, int fd, const char* name);

// Removes from `folder` the fresh files that no live writer holds.
void remove_leftovers(const file_calls& calls, const std::string& folder);

// Creates the fresh file beside `target`, locked, with its name in `undo_name` and
// marked for removal on an interrupt. The descriptor, or -1 with errno set.
int create_fresh(const file_calls& calls, const std::string& target);

// Removes the fresh file named in `undo_name`.
void remove_fresh();

// Gives the fresh file the mode and owner that the target has (an existing file) or
// that a file created with "wb" would get. False when they cannot be kept.
bool take_attributes(const file_calls& calls, int fd, const struct stat* existing);

// Reads the whole of a regular file; false, with errno set, when it cannot be read.
bool read_whole(const file_calls& calls, const std::string& path, std::vector<std::uint8_t>& bytes);

#endif

} // namespace safe_write
