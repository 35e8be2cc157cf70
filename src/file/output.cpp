// The safe write of one output file: the buffer and what every kind of target
// shares. The bodies of open, commit and abort are in output_posix.cpp and
// output_windows.cpp.
#include "file/output.h"

#include "file/parts.h"

#include <cerrno>
#include <cstring>

using namespace safe_write;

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

bool output_file::give_up(int error_number) {
    fail(error_number);
    abort();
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
        handed_ += n;
    }
    if (gathered_)
        write_back();
    return true;
}

std::size_t output_file::piece() const {
    return gathered_ ? gathered_size : buffer_size;
}

bool output_file::write(const void* bytes, std::size_t size) {
    if (kind_ == kind::closed || error_ != 0)
        return fail(EBADF);
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    const std::size_t limit = piece();
    // Gathered, a large write goes to the system as it is, behind what is buffered,
    // instead of through the buffer.
    if (gathered_ && size >= limit / 2)
        return flush_all() && write_all(from, size);
    if (buffer_.size() + size <= limit) {
        buffer_.insert(buffer_.end(), from, from + size);
        return true;
    }
    return flush_all() &&
           (size >= limit ? write_all(from, size)
                          : (buffer_.insert(buffer_.end(), from, from + size), true));
}

bool output_file::flush() {
    if (gathered_ && kind_ != kind::closed && error_ == 0)
        return true;
    return flush_all();
}

bool output_file::flush_all() {
    if (kind_ == kind::closed || error_ != 0)
        return fail(EBADF);
    const bool written = write_all(buffer_.data(), buffer_.size());
    buffer_.clear();
    return written;
}

bool output_file::attach(int fd) {
    abort();
    error_ = 0;
    fd_ = fd;
    install_guard(false);
    guarded_ = true;
    kind_ = kind::stream;
    buffer_.reserve(piece());
    return true;
}
