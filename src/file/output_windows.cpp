// The safe write on Windows keeps what works there: a fresh file beside the target
// renamed over it, no locks (a file open for writing is not shared there anyway), no
// signals to catch.
#include "file/output.h"

#include "file/parts.h"

#if defined(_WIN32)

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <sys/stat.h>
#include <system_error>

using namespace safe_write;

namespace {

long system_write(int fd, const void* bytes, std::size_t size) {
    return _write(fd, bytes, static_cast<unsigned>(size));
}
int system_fsync(int fd) {
    // _commit is the runtime's counterpart of fsync: it pushes the file's cached bytes to disk.
    return _commit(fd);
}
int system_close(int fd) {
    return _close(fd);
}
int system_rename(const char* from, const char* to) {
    std::error_code error;
    // Unlike the C runtime's rename on Windows, this one replaces an existing target.
    std::filesystem::rename(from, to, error);
    if (!error)
        return 0;
    // Callers read errno, which the error_code overload does not promise to set, so every failure
    // is reported as EACCES.
    errno = EACCES;
    return -1;
}

} // namespace

const file_calls system_calls = {system_write, system_fsync, system_close, system_rename};

bool output_file::open(const std::string& name) {
    abort();
    error_ = 0;
    if (!usable_name(name))
        return fail(EINVAL);
    std::error_code error;
    if (std::filesystem::is_directory(name, error))
        return fail(EISDIR);
    if (std::filesystem::exists(name, error)) {
        // Opened without _O_TRUNC, so a target that refuses writing is found out now while its old
        // bytes stay untouched.
        const int probe = _open(name.c_str(), _O_WRONLY | _O_BINARY);
        if (probe < 0)
            return fail(errno);
        _close(probe);
    }
    constexpr int max_attempts = 100;
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        // For "a.dem" the names tried are "a.dem.kelvane-0" up to "a.dem.kelvane-99"; _O_EXCL
        // makes a name already taken fail with EEXIST instead of opening another file.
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
    buffer_.reserve(piece());
    return true;
}

// Windows has no call to start the writing to disk ahead of the commit.
void output_file::write_back() {}
void output_file::stop_write_back() {}

bool output_file::commit() {
    if (kind_ == kind::closed)
        return fail(EBADF);
    bool ok = flush_all();
    if (kind_ == kind::stream) {
        kind_ = kind::closed;
        return ok;
    }
    // After a failed flush the sync is skipped, but the descriptor is still closed below.
    ok = ok && calls_.fsync(fd_) == 0;
    if (!ok)
        fail(errno);
    // The close comes before the rename because Windows refuses to rename a file the runtime holds
    // open.
    if (calls_.close(fd_) != 0 && ok)
        ok = fail(errno);
    fd_ = -1;
    if (ok) {
        std::error_code error;
        const auto mode = std::filesystem::status(target_, error).permissions();
        // The fresh file takes over the old target's permissions; a failure here does not stop the
        // commit.
        if (!error && mode != std::filesystem::perms::unknown)
            std::filesystem::permissions(fresh_, mode, error);
        if (calls_.rename(fresh_.c_str(), target_.c_str()) != 0)
            ok = fail(errno);
    }
    // Whatever step failed, the target still holds its old content and only the fresh file goes.
    if (!ok)
        _unlink(fresh_.c_str());
    kind_ = kind::closed;
    return ok;
}

void output_file::abort() {
    // In any other kind there is no fresh file to close or delete, so open can call this on an
    // idle object.
    if (kind_ == kind::fresh) {
        _close(fd_);
        _unlink(fresh_.c_str());
    }
    fd_ = -1;
    kind_ = kind::closed;
    buffer_.clear();
}

#endif
