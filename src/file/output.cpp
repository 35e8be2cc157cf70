// The safe write of one output file.
//
// Locks are flock locks: they belong to the open file, so the kernel drops them when
// their writer dies, however it dies, and a test for one (LOCK_NB) tells a fresh file
// that a live writer holds from one that a killed writer left. A writer that waited
// for the target's lock checks that the name still leads to the file it locked (the
// writer before it may have renamed a new file over it) and starts over if not.
#include "file/output.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <sys/stat.h>
#include <system_error>
#else
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Bytes gathered before they are handed to the system; a block of a demo is at most
// 64 KiB in every engine, so one block usually goes out in one write.
constexpr std::size_t buffer_size = std::size_t{64} << 10;

// Mode of a new file before the umask, as fopen's "wb" gives it.
constexpr int new_file_mode = 0666;

// A name holding a NUL byte cannot be handed to the system whole.
bool usable_name(const std::string& name) {
    return !name.empty() && name.find('\0') == std::string::npos;
}

const char fresh_prefix[] = ".kelvane-";
constexpr std::size_t fresh_prefix_length = sizeof fresh_prefix - 1;
constexpr std::size_t fresh_unique_length = 6; // the XXXXXX of mkstemp

#if defined(_WIN32)

long system_write(int fd, const void* bytes, std::size_t size) {
    return _write(fd, bytes, static_cast<unsigned>(size));
}
int system_fsync(int fd) {
    return _commit(fd);
}
int system_close(int fd) {
    return _close(fd);
}
int system_rename(const char* from, const char* to) {
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (!error)
        return 0;
    errno = EACCES;
    return -1;
}

#else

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

#endif

} // namespace

const file_calls system_calls = {system_write, system_fsync, system_close, system_rename};

output_file::output_file(const file_calls& calls) : calls_(calls) {}

output_file::~output_file() {
    abort();
}

std::string output_file::reason() const {
    return std::strerror(error_);
}

bool output_file::fail(int error_number) {
    if (error_ == 0)
        error_ = error_number != 0 ? error_number : EIO;
    return false;
}

bool output_file::write_all(const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        const long n = calls_.write(fd_, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? errno : EIO);
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool output_file::write(const void* bytes, std::size_t size) {
    if (kind_ == kind::closed || error_ != 0)
        return fail(EBADF);
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    if (buffer_.size() + size <= buffer_size) {
        buffer_.insert(buffer_.end(), from, from + size);
        return true;
    }
    return flush() &&
           (size >= buffer_size ? write_all(from, size)
                                : (buffer_.insert(buffer_.end(), from, from + size), true));
}

bool output_file::flush() {
    if (kind_ == kind::closed || error_ != 0)
        return fail(EBADF);
    const bool written = write_all(buffer_.data(), buffer_.size());
    buffer_.clear();
    return written;
}

#if defined(_WIN32)

// Windows keeps what works there: a fresh file beside the target renamed over it, no
// locks (a file open for writing is not shared there anyway), no signals to catch.

namespace {

void install_guard(bool) {}

} // namespace

bool output_file::open(const std::string& name) {
    abort();
    error_ = 0;
    if (!usable_name(name))
        return fail(EINVAL);
    std::error_code error;
    if (std::filesystem::is_directory(name, error))
        return fail(EISDIR);
    if (std::filesystem::exists(name, error)) {
        const int probe = _open(name.c_str(), _O_WRONLY | _O_BINARY);
        if (probe < 0)
            return fail(errno);
        _close(probe);
    }
    constexpr int max_attempts = 100;
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        fresh_ = name + fresh_prefix + std::to_string(attempt);
        fd_ =
            _open(fresh_.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd_ >= 0)
            break;
        if (errno != EEXIST)
            return fail(errno);
    }
    if (fd_ < 0)
        return fail(EEXIST);
    target_ = name;
    kind_ = kind::fresh;
    buffer_.reserve(buffer_size);
    return true;
}

bool output_file::commit() {
    if (kind_ == kind::closed)
        return fail(EBADF);
    bool ok = flush();
    if (kind_ == kind::stream) {
        kind_ = kind::closed;
        return ok;
    }
    ok = ok && calls_.fsync(fd_) == 0;
    if (!ok)
        fail(errno);
    if (calls_.close(fd_) != 0 && ok)
        ok = fail(errno);
    fd_ = -1;
    if (ok) {
        std::error_code error;
        const auto mode = std::filesystem::status(target_, error).permissions();
        if (!error && mode != std::filesystem::perms::unknown)
            std::filesystem::permissions(fresh_, mode, error);
        if (calls_.rename(fresh_.c_str(), target_.c_str()) != 0)
            ok = fail(errno);
    }
    if (!ok)
        _unlink(fresh_.c_str());
    kind_ = kind::closed;
    return ok;
}

void output_file::abort() {
    if (kind_ == kind::fresh) {
        _close(fd_);
        _unlink(fresh_.c_str());
    }
    fd_ = -1;
    kind_ = kind::closed;
    buffer_.clear();
}

#else

namespace {

// Symlinks followed from one name before it counts as a loop, as Linux counts.
constexpr int max_symlink_depth = 40;
// Extra room read past a symlink's stated length, to see that it was read whole.
constexpr std::size_t link_slack = 64;
// The mode bits that a file's permissions consist of (set-id and sticky included).
constexpr mode_t permission_bits = 07777;
// Times a writer starts over when the target changed while it waited for its lock.
constexpr int max_lock_attempts = 100;

// What the signal handler undoes when a write is cut short. The handler reads only
// these, and the name and the bytes are in place before the kind is raised.
enum undo_kind : int { undo_none, undo_remove, undo_put_back };
// Room for a path with its terminating zero (PATH_MAX on Linux).
constexpr std::size_t path_room = 4096;
char undo_name[path_room];
volatile std::sig_atomic_t undo = undo_none;
const std::uint8_t* undo_bytes;
std::size_t undo_size;

const int interrupts[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction old_size_limit;
struct sigaction old_interrupt[std::size(interrupts)];
bool caught[std::size(interrupts)];

// Writes `undo_bytes` back into `undo_name`; async-signal-safe. False on failure.
bool put_back() {
    const int fd = ::open(undo_name, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < undo_size) {
        const ssize_t n = ::write(fd, undo_bytes + done, undo_size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 && done == undo_size;
}

void undo_write() {
    if (undo == undo_remove)
        unlink(undo_name);
    else if (undo == undo_put_back)
        put_back();
}

// Undoes the write in progress, then ends the program as the signal would have.
void on_interrupt(int signal_number) {
    undo_write();
    undo = undo_none;
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signal_number, &standard, nullptr);
    raise(signal_number);
}

// For the time of one write: SIGXFSZ ignored, and the interrupt signals that are at
// their default action caught by on_interrupt when `catch_interrupts`.
void install_guard(bool catch_interrupts) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &old_size_limit);
    struct sigaction handler {};
    handler.sa_handler = on_interrupt;
    sigemptyset(&handler.sa_mask);
    for (const int s : interrupts)
        sigaddset(&handler.sa_mask, s);
    for (std::size_t k = 0; k < std::size(interrupts); ++k) {
        caught[k] = false;
        if (!catch_interrupts)
            continue;
        sigaction(interrupts[k], nullptr, &old_interrupt[k]);
        caught[k] =
            old_interrupt[k].sa_handler == SIG_DFL && (old_interrupt[k].sa_flags & SA_SIGINFO) == 0;
        if (caught[k])
            sigaction(interrupts[k], &handler, nullptr);
    }
}

void remove_guard() {
    for (std::size_t k = 0; k < std::size(interrupts); ++k)
        if (caught[k])
            sigaction(interrupts[k], &old_interrupt[k], nullptr);
    sigaction(SIGXFSZ, &old_size_limit, nullptr);
}

// Holds the interrupt signals back while the undo state changes together with the
// file it names.
class interrupts_held {
  public:
    interrupts_held() {
        sigset_t held;
        sigemptyset(&held);
        for (const int s : interrupts)
            sigaddset(&held, s);
        sigprocmask(SIG_BLOCK, &held, &before);
    }
    ~interrupts_held() { sigprocmask(SIG_SETMASK, &before, nullptr); }
    interrupts_held(const interrupts_held&) = delete;
    interrupts_held& operator=(const interrupts_held&) = delete;

  private:
    sigset_t before{};
};

// Follows `path` through every level of symlinks. On return `exists` tells whether
// the final name exists, and `info` holds its lstat when it does. The error number
// when the name cannot be followed (a loop, a component that is not a folder).
int resolve_target(std::string& path, struct stat& info, bool& exists) {
    exists = false;
    for (int level = 0; level < max_symlink_depth; ++level) {
        if (lstat(path.c_str(), &info) != 0)
            return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(info.st_mode)) {
            exists = true;
            return 0;
        }
        std::string link(static_cast<std::size_t>(info.st_size) + link_slack, '\0');
        for (;;) {
            const ssize_t n = readlink(path.c_str(), link.data(), link.size());
            if (n < 0)
                return errno;
            if (static_cast<std::size_t>(n) < link.size()) {
                link.resize(static_cast<std::size_t>(n));
                break;
            }
            link.resize(link.size() * 2);
        }
        if (link.empty())
            return ENOENT;
        if (link[0] != '/') {
            const std::size_t slash = path.rfind('/');
            link.insert(0, slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
        }
        path = link;
    }
    return ELOOP;
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Waits for the exclusive lock on `fd`; false on failure.
bool lock_exclusive(int fd) {
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

// True when `name` still leads to the file open as `fd` (a regular file).
bool still_named(int fd, const char* name) {
    struct stat held {};
    struct stat named {};
    return fstat(fd, &held) == 0 && lstat(name, &named) == 0 && same_file(held, named);
}

// Removes from `folder` the fresh files that no live writer holds: each one is
// removed only while this process holds its lock, and only if the name still leads
// to the file locked.
void remove_leftovers(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != fresh_prefix_length + fresh_unique_length ||
            name.compare(0, fresh_prefix_length, fresh_prefix) != 0)
            continue;
        const std::string path = folder + "/" + name;
        // A fresh file takes its target's mode, which may allow writing only.
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == EACCES)
            fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info {};
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            still_named(fd, path.c_str()))
            unlink(path.c_str());
        ::close(fd);
    }
    closedir(dir);
}

// Creates the fresh file beside `target`, locked, with its name in `undo_name` and
// marked for removal on an interrupt. The descriptor, or -1 with errno set.
int create_fresh(const std::string& target) {
    const std::string pattern = folder_of(target) + "/" + fresh_prefix + "XXXXXX";
    if (pattern.size() >= sizeof undo_name) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (int attempt = 0; attempt < max_lock_attempts; ++attempt) {
        const interrupts_held held;
        std::memcpy(undo_name, pattern.c_str(), pattern.size() + 1);
        const int fd = mkostemp(undo_name, O_CLOEXEC);
        if (fd < 0)
            return -1;
        undo = undo_remove;
        // Another writer's clean-up may have taken the name before the lock.
        if (lock_exclusive(fd) && still_named(fd, undo_name))
            return fd;
        ::close(fd);
        undo = undo_none;
    }
    errno = EAGAIN;
    return -1;
}

void remove_fresh() {
    const interrupts_held held;
    unlink(undo_name);
    undo = undo_none;
}

// Gives the fresh file the mode and owner that the target has (an existing file) or
// that a file created with "wb" would get. False when they cannot be kept.
bool take_attributes(int fd, const struct stat* existing) {
    if (existing == nullptr) {
        const mode_t mask = umask(0);
        umask(mask);
        return fchmod(fd, new_file_mode & ~mask) == 0;
    }
    struct stat fresh {};
    if (fstat(fd, &fresh) != 0)
        return false;
    if ((fresh.st_uid != existing->st_uid || fresh.st_gid != existing->st_gid) &&
        fchown(fd, existing->st_uid, existing->st_gid) != 0)
        return false;
    return fchmod(fd, existing->st_mode & permission_bits) == 0;
}

// Reads the whole of a regular file; false, with errno set, when it cannot be read.
bool read_whole(const std::string& path, std::vector<std::uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bytes.clear();
    std::uint8_t chunk[buffer_size];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return n == 0;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

} // namespace

/*
 * open: follows the name, takes the target's lock, and chooses the fresh file, the
 * write in place or the stream.
 */
bool output_file::open(const std::string& name) {
    abort();
    error_ = 0;
    if (!usable_name(name))
        return fail(EINVAL);
    for (int attempt = 0; attempt < max_lock_attempts; ++attempt) {
        std::string target = name;
        struct stat info {};
        bool exists = false;
        if (const int error = resolve_target(target, info, exists); error != 0)
            return fail(error);
        if (exists && S_ISDIR(info.st_mode))
            return fail(EISDIR);
        if (exists && !S_ISREG(info.st_mode)) {
            fd_ = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, new_file_mode);
            if (fd_ < 0)
                return fail(errno);
            install_guard(false);
            guarded_ = true;
            kind_ = kind::device;
            buffer_.reserve(buffer_size);
            return true;
        }
        if (!exists)
            return open_regular(target, nullptr);
        // Opening it for writing tests the permission that "wb" would need.
        lock_fd_ = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (lock_fd_ < 0)
            return fail(errno);
        if (!lock_exclusive(lock_fd_))
            return give_up(errno);
        // The writer before may have renamed a new file over the name.
        if (!still_named(lock_fd_, target.c_str())) {
            release();
            continue;
        }
        if (fstat(lock_fd_, &info) != 0)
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
    buffer_.reserve(buffer_size);
    remove_leftovers(folder_of(target));
    if (existing == nullptr || existing->st_nlink == 1) {
        fd_ = create_fresh(target);
        if (fd_ >= 0) {
            kind_ = kind::fresh;
            // A second descriptor keeps the fresh file locked from the close of fd_
            // until the rename is done.
            fresh_lock_fd_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
            if (fresh_lock_fd_ < 0)
                return give_up(errno);
            if (take_attributes(fd_, existing))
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
    if (!read_whole(target, saved_))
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

bool output_file::give_up(int error_number) {
    fail(error_number);
    abort();
    return false;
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
}

bool output_file::commit() {
    if (kind_ == kind::closed)
        return fail(EBADF);
    if (!flush())
        return give_up(error_);
    if (kind_ == kind::stream) {
        release();
        return true;
    }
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
        const int folder = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

bool output_file::attach(int fd) {
    abort();
    error_ = 0;
    fd_ = fd;
    install_guard(false);
    guarded_ = true;
    kind_ = kind::stream;
    buffer_.reserve(buffer_size);
    return true;
}
