// The safe write of one output file: open a target, write, then commit or abort.
//
// Where the bytes go depends on what the name leads to, symlinks followed:
// - a new name, or a regular file with one link whose mode and owner a new file can
//   take: a fresh file `.kelvane-XXXXXX` beside it, flushed to disk and renamed over
//   the name at the commit, so an abort leaves the old file as it was;
// - a regular file that must be written in place (a second hard link, a folder that
//   takes no new files, an owner that cannot be kept): its bytes are kept in memory
//   and put back at an abort;
// - anything else that opens for writing (a device, a FIFO, a terminal): a stream.
// While a write is open, an exclusive advisory lock is held on the target and on
// the fresh file: a second writer of the same target waits for the first, and the
// fresh files of live writers are told apart from those a killed writer left, which
// the next write into that folder removes. SIGXFSZ is ignored, so that a size limit
// fails the write, and SIGINT, SIGTERM or SIGHUP remove the fresh file (or put the
// old bytes back) before they end the program. One output is open at a time.
//
// Typical use:
//     output_file out;
//     if (!out.open(name) || !out.write(bytes, size) || !out.commit())
//         report(name, out.reason());   // out has undone everything by then
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <dirent.h>
#include <sys/types.h>
#endif

struct stat;

// The system calls through which a write can fail part-way. The program uses
// system_calls; a test passes a table whose calls fail on demand (setting errno as
// the system would), most simply a copy of system_calls with some calls replaced. A
// failing close must still release the descriptor.
struct file_calls {
    long (*write)(int fd, const void* bytes, std::size_t size);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
#if !defined(_WIN32)
    // Following the name, the locks, the fresh file and the clean-up of the fresh
    // files that killed writers left. Undoing a write (removing the fresh file,
    // putting old bytes back) uses the system directly, as the signal handler must.
    int (*open)(const char* name, int flags, mode_t mode);
    int (*flock)(int fd, int operation);
    int (*fstat)(int fd, struct stat* info);
    int (*lstat)(const char* name, struct stat* info);
    int (*mkostemp)(char* pattern, int flags);
    int (*unlink)(const char* name);
    DIR* (*opendir)(const char* name);
    dirent* (*readdir)(DIR* folder);
#endif
};

extern const file_calls system_calls;

class write_behind; // the thread that starts the writing to disk (POSIX)

class output_file {
  public:
    explicit output_file(const file_calls& calls = system_calls);
    ~output_file(); // aborts a write that was not committed
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // Opens the target `name` for a new content. False, with reason() set, when it
    // cannot be written; then nothing has changed.
    bool open(const std::string& name);
    // Writes to a descriptor that is already open (standard output); it is neither
    // locked nor closed.
    bool attach(int fd);
    // From now on gathers the bytes into pieces of 1 MiB, which go to the system
    // only when full and at the commit; flush() then hands nothing out. For the
    // batch commands, whose output is of use only once committed; the dialogue's
    // writer hands each block to the system as it goes.
    void gather() { gathered_ = true; }
    bool gathers() const { return gathered_; }
    // Buffers the bytes; false once any write has failed.
    bool write(const void* bytes, std::size_t size);
    // Hands the buffered bytes to the system (gathered: leaves them for the piece).
    bool flush();
    // Makes the new content the target's: flushes, syncs a regular file to disk,
    // closes and renames a fresh file over the name. False, and everything undone,
    // when any step fails.
    bool commit();
    // Undoes the write: removes the fresh file, or puts the old bytes back.
    void abort();

    // The system's error number of the first failure, 0 when there was none.
    int error() const { return error_; }
    // Its text, as strerror gives it.
    std::string reason() const;

  private:
    enum class kind : std::uint8_t { closed, fresh, in_place, device, stream };

    bool fail(int error_number);
    bool give_up(int error_number); // fail, then abort
    bool write_all(const std::uint8_t* bytes, std::size_t size);
    // Has the system start writing to disk what was handed to it since the last call,
    // once that is a piece or more, so that the sync at the commit finds little left
    // to write. Only a gathered regular file; a system without the call does nothing.
    void write_back();
    void stop_write_back();    // before the descriptor is synced or closed
    bool flush_all();          // hands every buffered byte to the system
    std::size_t piece() const; // bytes buffered before they are handed out
    bool open_regular(const std::string& target, const struct stat* existing);
    void release();

    const file_calls& calls_;
    kind kind_ = kind::closed;
    int fd_ = -1;            // where the bytes go
    int lock_fd_ = -1;       // the target, held locked while the write is open
    int fresh_lock_fd_ = -1; // the fresh file, held locked until it is renamed
    int error_ = 0;
    std::string target_; // the name with every symlink followed
    std::string fresh_;  // Windows: the fresh file beside the target
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint8_t> saved_; // the old bytes of a file written in place
    bool guarded_ = false;            // the signal handlers are in place
    bool gathered_ = false;           // written in pieces of 1 MiB
    std::int64_t handed_ = 0;         // bytes handed to the system since the open
    std::int64_t written_back_ = 0;   // of them, those write_back has sent on
    write_behind* behind_ = nullptr;  // started at the first piece, stopped at the end
};

// An exclusive advisory lock on the folder that holds `path`, for writes of files
// that belong together (the parts of one split): a second holder of the same folder
// waits for the first. Held until the object goes. Windows has no such lock.
class folder_lock {
  public:
    folder_lock() = default;
    ~folder_lock();
    folder_lock(const folder_lock&) = delete;
    folder_lock& operator=(const folder_lock&) = delete;

    // Takes the lock; false (and no lock) when the folder cannot be opened or locked.
    bool acquire(const std::string& path);

  private:
    int fd_ = -1;
};
