// The names, the locks and the fresh files of the safe write on POSIX systems.
//
// Locks are flock locks: they belong to the open file, so the kernel drops them when
// their writer dies, however it dies, and a test for one (LOCK_NB) tells a fresh file
// that a live writer holds from one that a killed writer left.
#include "file/parts.h"

#if !defined(_WIN32)

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace safe_write {

namespace {

// Symlinks followed from one name before it counts as a loop, as Linux counts.
constexpr int max_symlink_depth = 40;
// Extra room read past a symlink's stated length, to see that it was read whole.
constexpr std::size_t link_slack = 64;
// The mode bits that a file's permissions consist of (set-id and sticky included).
constexpr mode_t permission_bits = 07777;

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` leads to the file open as `fd`, and failed (errno set) when that
// cannot be told.
enum class naming : std::uint8_t { same, other, failed };

naming name_of(const file_calls& calls, int fd, const char* name) {
    struct stat held {};
    struct stat named {};
    if (calls.fstat(fd, &held) != 0)
        return naming::failed;
    if (calls.lstat(name, &named) != 0)
        return errno == ENOENT ? naming::other : naming::failed;
    return same_file(held, named) ? naming::same : naming::other;
}

} // namespace

int resolve_target(const file_calls& calls, std::string& path, struct stat& info, bool& exists) {
    exists = false;
    for (int level = 0; level < max_symlink_depth; ++level) {
        if (calls.lstat(path.c_str(), &info) != 0)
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

bool lock_exclusive(const file_calls& calls, int fd) {
    while (calls.flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

bool still_named(const file_calls& calls, int fd, const char* name) {
    return name_of(calls, fd, name) == naming::same;
}

// Each fresh file is removed only while this process holds its lock, and only if the
// name still leads to the file locked. A call that fails passes the file over.
void remove_leftovers(const file_calls& calls, const std::string& folder) {
    DIR* dir = calls.opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = calls.readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != fresh_prefix_length + fresh_unique_length ||
            name.compare(0, fresh_prefix_length, fresh_prefix) != 0)
            continue;
        const std::string path = folder + "/" + name;
        // A fresh file takes its target's mode, which may allow writing only.
        int fd = calls.open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
        if (fd < 0 && errno == EACCES)
            fd = calls.open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
        if (fd < 0)
            continue;
        struct stat info {};
        if (calls.fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            calls.flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(calls, fd, path.c_str()))
            calls.unlink(path.c_str());
        ::close(fd);
    }
    closedir(dir);
}

int create_fresh(const file_calls& calls, const std::string& target) {
    const std::string pattern = folder_of(target) + "/" + fresh_prefix + "XXXXXX";
    if (pattern.size() >= sizeof undo_name) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (int attempt = 0; attempt < max_lock_attempts; ++attempt) {
        const interrupts_held held;
        std::memcpy(undo_name, pattern.c_str(), pattern.size() + 1);
        const int fd = calls.mkostemp(undo_name, O_CLOEXEC);
        if (fd < 0)
            return -1;
        undo = undo_remove;
        // Another writer's clean-up may have taken the name before the lock; then the
        // name is not this file's any more and another is made.
        const naming named =
            lock_exclusive(calls, fd) ? name_of(calls, fd, undo_name) : naming::failed;
        if (named == naming::same)
            return fd;
        const int error = errno;
        if (named == naming::failed)
            unlink(undo_name);
        ::close(fd);
        undo = undo_none;
        if (named == naming::failed) {
            errno = error;
            return -1;
        }
    }
    errno = EAGAIN;
    return -1;
}

bool take_attributes(const file_calls& calls, int fd, const struct stat* existing) {
    if (existing == nullptr) {
        const mode_t mask = umask(0);
        umask(mask);
        return fchmod(fd, new_file_mode & ~mask) == 0;
    }
    struct stat fresh {};
    if (calls.fstat(fd, &fresh) != 0)
        return false;
    if ((fresh.st_uid != existing->st_uid || fresh.st_gid != existing->st_gid) &&
        fchown(fd, existing->st_uid, existing->st_gid) != 0)
        return false;
    return fchmod(fd, existing->st_mode & permission_bits) == 0;
}

bool read_whole(const file_calls& calls, const std::string& path,
                std::vector<std::uint8_t>& bytes) {
    const int fd = calls.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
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

} // namespace safe_write

#endif
