// The signal guard of the safe write: while a write is open, SIGXFSZ is ignored, so
// that a size limit fails the write, and SIGINT, SIGTERM or SIGHUP first undo the
// write (remove the fresh file, or put the old bytes back), then end the program as
// the signal would have.
#include "file/parts.h"

#if defined(_WIN32)

namespace safe_write {

void install_guard(bool) {}
void remove_guard() {}

} // namespace safe_write

#else

#include <cerrno>
#include <csignal>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

namespace safe_write {

char undo_name[path_room];
volatile std::sig_atomic_t undo = undo_none;
const std::uint8_t* undo_bytes;
std::size_t undo_size;

namespace {

const int interrupts[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction old_size_limit;
struct sigaction old_interrupt[std::size(interrupts)];
bool caught[std::size(interrupts)];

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

} // namespace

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

interrupts_held::interrupts_held() {
    sigset_t held;
    sigemptyset(&held);
    for (const int s : interrupts)
        sigaddset(&held, s);
    sigprocmask(SIG_BLOCK, &held, &before);
}

interrupts_held::~interrupts_held() {
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void remove_fresh() {
    const interrupts_held held;
    unlink(undo_name);
    undo = undo_none;
}

} // namespace safe_write

#endif
