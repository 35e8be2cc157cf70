// The lock on a folder that a set of outputs holds while its files are written.
#include "file/output.h"

#include <cerrno>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

folder_lock::~folder_lock() {
#if !defined(_WIN32)
    if (fd_ >= 0)
        close(fd_); // closing the only descriptor drops the lock
#endif
}

bool folder_lock::acquire(const std::string& path) {
#if defined(_WIN32)
    (void)path;
    return true;
#else
    if (fd_ >= 0)
        return true;
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd);
            return false;
        }
    }
    fd_ = fd;
    return true;
#endif
}
