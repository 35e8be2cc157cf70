// The safe write on POSIX systems: open follows the name, takes the target's lock
// and chooses the fresh file, the write in place or the stream; commit and abort
// finish or undo each of them.
//
// A writer that waited for the target's lock checks that the name still leads to
// the file it locked (the writer before it may have renamed a new file over it) and
// starts over if not.
#include "file/output.h"

#include "file/parts.h"

#if !defined(_WIN32)

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace safe_write;

namespace {

long system_write(int fd, const void* bytes, std::size_t size) {
    return static_cast<long>(::write(fd, bytes, size));
}
int system_fsync(int fd) {
    return ::fsync(fd);
}
int system_close(int fd) {
    return ::close(fd);
}
int system_rename(const char* from, const char* to) {
    return ::rename(from, to);
}
int system_open(const char* name, int flags, mode_t mode) {
    return ::open(name, flags, mode);
}
int system_flock(int fd, int operation) {
    return ::flock(fd, operation);
}
int system_fstat(int fd, struct stat* info) {
    return ::fstat(fd, info);
}
int system_lstat(const char* name, struct stat* info) {
    return ::lstat(name, info);
}
int system_mkostemp(char* pattern, int flags) {
    return ::mkostemp(pattern, flags);
}
int system_unlink(const char* name) {
    return ::unlink(name);
}
DIR* system_opendir(const char* name) {
    return ::opendir(name);
}
dirent* system_readdir(DIR* folder) {
    return ::readdir(folder);
}

} // namespace

const file_calls system_calls = {
    system_write, system_fsync, system_close,    system_rename, system_open,    system_flock,
    system_fstat, system_lstat, system_mkostemp, system_unlink, system_opendir, system_readdir,
};

bool output_file::open(const std::string& name) {
    abort();
    error_ = 0;
    if (!usable_name(name))
        return fail(EINVAL);
    for (int attempt = 0; attempt < max_lock_attempts; ++attempt) {
        std::string target = name;
        struct stat info {};
        bool exists = false;
        if (const int error = resolve_target(calls_, target, info, exists); error != 0)
            return fail(error);
        if (exists && S_ISDIR(info.st_mode))
            return fail(EISDIR);
        if (exists && !S_ISREG(info.st_mode)) {
            fd_ = calls_.open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                              new_file_mode);
            if (fd_ < 0)
                return fail(errno);
            install_guard(false);
            guarded_ = true;
            kind_ = kind::device;
            buffer_.reserve(piece());
            return true;
        }
        if (!exists)
            return open_regular(target, nullptr);
        // Opening it for writing tests the permission that "wb" would need.
        lock_fd_ = calls_.open(target.c_str(), O_WRONLY | O_CLOEXEC, 0);
        if (lock_fd_ < 0)
            return fail(errno);
        if (!lock_exclusive(calls_, lock_fd_))
            return give_up(errno);
        // The writer before may have renamed a new file over the name.
        if (!still_named(calls_, lock_fd_, target.c_str())) {
            release();
            continue;
        }
        if (calls_.fstat(lock_fd_, &info) != 0)
            return give_up(errno);
        return open_regular(target, &info);
    }
    return fail(EAGAIN);
}

// The fresh file when the target can be replaced, otherwise the write in place.
// `existing` is the target's status, null for a new name.
bool output_file::open_regular(const std::string& target, const struct stat* existing) {
    target_ = target;
    install_guard(true);
    guarded_ = true;
    buffer_.reserve(piece());
    remove_leftovers(calls_, folder_of(target));
    if (existing == nullptr || existing->st_nlink == 1) {
        fd_ = create_fresh(calls_, target);
        if (fd_ >= 0) {
            kind_ = kind::fresh;
            // A second descriptor keeps the fresh file locked from the close of fd_
            // until the rename is done.
            fresh_lock_fd_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
            if (fresh_lock_fd_ < 0)
                return give_up(errno);
            if (take_attributes(calls_, fd_, existing))
                return true;
            const int error = errno;
            ::close(fd_);
            fd_ = -1;
            remove_fresh();
            ::close(fresh_lock_fd_);
            fresh_lock_fd_ = -1;
            kind_ = kind::closed;
            if (existing == nullptr)
                return give_up(error);
        } else if (existing == nullptr) {
            return give_up(errno);
        }
    }
    // In place: the old bytes first, so that they can be put back.
    if (target.size() >= sizeof undo_name)
        return give_up(ENAMETOOLONG);
    if (!read_whole(calls_, target, saved_))
        return give_up(errno);
    {
        const interrupts_held held;
        std::memcpy(undo_name, target.c_str(), target.size() + 1);
        undo_bytes = saved_.data();
        undo_size = saved_.size();
        undo = undo_put_back;
    }
    fd_ = lock_fd_;
    kind_ = kind::in_place;
    if (ftruncate(fd_, 0) != 0)
        return give_up(errno);
    return true;
}

namespace {

// Asks the system to start writing `size` bytes of `fd` from `from` to disk.
void start_writing(int fd, std::int64_t from, std::int64_t size) {
#if defined(SYNC_FILE_RANGE_WRITE)
    (void)sync_file_range(fd, from, size, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)from;
    (void)size;
#endif
}

} // namespace

/*
 * write_behind: asks the system, on a thread of its own, to start writing the bytes
 * handed to it so far to disk, so that neither the writer nor the commit's sync waits
 * for the filing system to lay them out. Only a hint: the sync makes them durable.
 */
class write_behind {
  public:
    explicit write_behind(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~write_behind() {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    write_behind(const write_behind&) = delete;
    write_behind& operator=(const write_behind&) = delete;

    // The bytes before `end` may be written.
    void up_to(std::int64_t end) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            end_ = end;
        }
        wake_.notify_one();
    }

  private:
    void run() {
        std::int64_t done = 0;
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            wake_.wait(hold, [this, done] { return stop_ || end_ > done; });
            if (stop_)
                return;
            const std::int64_t end = end_;
            hold.unlock();
            start_writing(fd_, done, end - done);
            done = end;
            hold.lock();
        }
    }

    const int fd_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::int64_t end_ = 0;
    bool stop_ = false;
    std::thread thread_; // last: it starts once the rest is made
};

void output_file::write_back() {
#if defined(SYNC_FILE_RANGE_WRITE)
    if ((kind_ != kind::fresh && kind_ != kind::in_place) ||
        handed_ - written_back_ < static_cast<std::int64_t>(gathered_size))
        return;
    if (behind_ == nullptr) {
        try {
            behind_ = new write_behind(fd_);
        } catch (const std::exception&) {
            // No thread: the hint is given here.
            start_writing(fd_, written_back_, handed_ - written_back_);
            written_back_ = handed_;
            return;
        }
    }
    behind_->up_to(handed_);
    written_back_ = handed_;
#endif
}

void output_file::stop_write_back() {
    delete behind_;
    behind_ = nullptr;
}

// Closes the lock and removes the guard; the kind returns to closed.
void output_file::release() {
    if (lock_fd_ >= 0)
        ::close(lock_fd_);
    lock_fd_ = -1;
    if (fresh_lock_fd_ >= 0)
        ::close(fresh_lock_fd_);
    fresh_lock_fd_ = -1;
    if (guarded_)
        remove_guard();
    guarded_ = false;
    kind_ = kind::closed;
    buffer_.clear();
    saved_.clear();
    handed_ = 0;
    written_back_ = 0;
}

bool output_file::commit() {
    if (kind_ == kind::closed)
        return fail(EBADF);
    if (!flush_all())
        return give_up(error_);
    if (kind_ == kind::stream) {
        release();
        return true;
    }
    stop_write_back();
    if (kind_ != kind::device && calls_.fsync(fd_) != 0)
        return give_up(errno);
    // The descriptor is gone even when its close fails.
    const int closed = calls_.close(fd_);
    const int error = errno;
    if (fd_ == lock_fd_)
        lock_fd_ = -1;
    fd_ = -1;
    if (closed != 0)
        return give_up(error);
    if (kind_ == kind::fresh) {
        const interrupts_held held;
        if (calls_.rename(undo_name, target_.c_str()) != 0)
            return give_up(errno);
        undo = undo_none;
        // The rename itself reaches the disk with the folder.
        const int folder =
            calls_.open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
    }
    undo = undo_none;
    release();
    return true;
}

// Puts the old bytes back while the lock is still held, then closes and removes.
void output_file::abort() {
    stop_write_back();
    if (kind_ == kind::in_place && undo == undo_put_back) {
        const interrupts_held held;
        put_back();
        undo = undo_none;
    }
    if (fd_ >= 0 && kind_ != kind::stream)
        ::close(fd_);
    if (fd_ == lock_fd_)
        lock_fd_ = -1;
    fd_ = -1;
    if (kind_ == kind::fresh)
        remove_fresh();
    release();
}

#endif
