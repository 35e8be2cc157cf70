// The demo writer: the blocks in display order, a new CD track and the camera roll.
//
// Where the data goes depends on what the name leads to, symlinks followed:
// - a new name, or a regular file with one link whose mode and owner a new file can
//   take: the demo goes into a fresh file beside it, is flushed to disk and renamed
//   over the name, so a failed write leaves the old file as it was;
// - a regular file that must be written in place (a second hard link, a folder
//   that takes no new files, an owner that cannot be kept): its bytes are kept in
//   memory and put back when the write fails;
// - anything else that opens for writing (a device, a FIFO, a terminal): the demo
//   is written to it as a stream.
// A size limit makes the write fail instead of killing the program, and SIGINT,
// SIGTERM or SIGHUP during a write remove the fresh file (or put the old bytes
// back) before the signal ends the program. The roll and the records' third angles
// are committed only when the write has succeeded.
#include "edit/edit.h"

#include "input/input.h"
#include "store/bytes.h"
#include "store/store.h"

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <sys/stat.h>
#include <system_error>
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

std::int32_t roll;
bool (*write_hook)(write_step step, const char* name, std::int32_t count);

namespace {

// True when the seam makes `step` fail.
bool step_fails(write_step step) {
    return write_hook != nullptr && write_hook(step, nullptr, 0);
}

// The roll after one step: 32-bit two's-complement addition, then reset to 0 only
// when it lands exactly on 360.
std::int32_t roll_step(std::int32_t value, std::int32_t step) {
    const auto sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) +
                                               static_cast<std::uint32_t>(step));
    return sum == 360 ? 0 : sum;
}

// The rolls that one write gave its blocks, kept until the write is known to have
// succeeded.
struct written_rolls {
    std::vector<float> angles; // third angle of each written block, in display order
    std::int32_t last = 0;     // the roll after the last block
};

// Writes the header line and every block; false at the first failed write or flush.
bool write_blocks(std::FILE* out, std::int32_t cd_track, std::int32_t count, std::int32_t step,
                  written_rolls& rolls) {
    if (step_fails(write_step::write) || std::fprintf(out, "%i\n", cd_track) < 0)
        return false;
    rolls.angles.clear();
    rolls.angles.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
    std::int32_t angle = roll;
    for (std::int32_t p = 0; p < count; ++p) {
        const demo_block& block = net_message[find_index(p)];
        angle = roll_step(angle, step);
        const auto third = static_cast<float>(angle);
        std::uint8_t head[BLOCK_HEAD_SIZE];
        put_le_long(head, block.cursize);
        put_le_float(head + 4, block.angles[0]);
        put_le_float(head + 8, block.angles[1]);
        put_le_float(head + 12, third);
        const auto size = static_cast<std::size_t>(block.cursize);
        if (step_fails(write_step::write) ||
            std::fwrite(head, 1, sizeof head, out) != sizeof head ||
            std::fwrite(block.data, 1, size, out) != size || step_fails(write_step::flush) ||
            std::fflush(out) != 0)
            return false;
        rolls.angles.push_back(third);
    }
    rolls.last = angle;
    return true;
}

// Stores the rolls of a successful write into the written records and into `roll`.
void commit_roll(const written_rolls& rolls) {
    for (std::size_t p = 0; p < rolls.angles.size(); ++p)
        net_message[find_index(static_cast<std::int32_t>(p))].angles[2] = rolls.angles[p];
    roll = rolls.last;
}

#if defined(_WIN32)

// Opens a new file for binary writing; fails when the file exists already.
std::FILE* create_new(const std::string& path) {
    const int fd =
        _open(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    return fd < 0 ? nullptr : _fdopen(fd, "wb");
}

// Creates a file beside `target` that did not exist before; its name goes to `temp`.
std::FILE* create_beside(const std::string& target, std::string& temp) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = target + ".kelvane-" + std::to_string(attempt);
        std::FILE* file = create_new(temp);
        if (file != nullptr)
            return file;
        std::error_code ignored;
        if (!std::filesystem::exists(temp, ignored))
            return nullptr; // the folder is missing or not writable
    }
    return nullptr;
}

// An existing target must be writable, as opening it for writing would require.
bool target_writable(const std::string& target) {
    std::error_code error;
    if (!std::filesystem::exists(target, error))
        return !error;
    std::FILE* probe = std::fopen(target.c_str(), "r+b");
    if (probe == nullptr)
        return false;
    std::fclose(probe);
    return true;
}

// Writes the demo to `name` through a fresh file renamed over it.
bool write_to_file(const std::string& name, const demo_body& body) {
    if (!target_writable(name))
        return false;
    std::string temp;
    std::FILE* out = create_beside(name, temp);
    if (out == nullptr)
        return false;
    const bool written = body(out);
    const bool closed = std::fclose(out) == 0;
    std::error_code error;
    if (written && closed) {
        const auto mode = std::filesystem::status(name, error).permissions();
        if (!error && mode != std::filesystem::perms::unknown)
            std::filesystem::permissions(temp, mode, error);
        std::filesystem::rename(temp, name, error);
        if (!error)
            return true;
    }
    std::filesystem::remove(temp, error);
    return false;
}

bool write_to_stream(std::FILE* out, const demo_body& body) {
    return body(out);
}

#else

// What the signal handler undoes when a write is cut short. The handler reads only
// these, and the name and the bytes are in place before the kind is raised.
enum undo_kind : int { undo_none, undo_remove, undo_put_back };
char undo_name[4096];
volatile std::sig_atomic_t undo = undo_none;
const std::uint8_t* undo_bytes;
std::size_t undo_size;

const int interrupts[] = {SIGINT, SIGTERM, SIGHUP};

// Writes `undo_bytes` back into `undo_name`; async-signal-safe. False on failure.
bool put_back() {
    const int fd = open(undo_name, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < undo_size) {
        const ssize_t n = write(fd, undo_bytes + done, undo_size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return close(fd) == 0 && done == undo_size;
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

// For the time of one write: SIGXFSZ ignored, so that a size limit fails the write,
// and the interrupt signals that are at their default action caught by
// on_interrupt. Everything is put back as it was at the end.
class write_guard {
  public:
    explicit write_guard(bool catch_interrupts) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, &old_size_limit);
        if (!catch_interrupts)
            return;
        struct sigaction handler {};
        handler.sa_handler = on_interrupt;
        sigemptyset(&handler.sa_mask);
        for (const int s : interrupts)
            sigaddset(&handler.sa_mask, s);
        for (std::size_t k = 0; k < std::size(interrupts); ++k) {
            sigaction(interrupts[k], nullptr, &old_interrupt[k]);
            caught[k] = old_interrupt[k].sa_handler == SIG_DFL &&
                        (old_interrupt[k].sa_flags & SA_SIGINFO) == 0;
            if (caught[k])
                sigaction(interrupts[k], &handler, nullptr);
        }
    }
    ~write_guard() {
        for (std::size_t k = 0; k < std::size(interrupts); ++k)
            if (caught[k])
                sigaction(interrupts[k], &old_interrupt[k], nullptr);
        sigaction(SIGXFSZ, &old_size_limit, nullptr);
    }
    write_guard(const write_guard&) = delete;
    write_guard& operator=(const write_guard&) = delete;

  private:
    struct sigaction old_size_limit {};
    struct sigaction old_interrupt[std::size(interrupts)]{};
    bool caught[std::size(interrupts)] = {};
};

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
// the final name exists, and `info` holds its lstat when it does. False when the
// name cannot be followed (a loop, a component that is not a folder).
bool resolve_target(std::string& path, struct stat& info, bool& exists) {
    for (int level = 0; level < 40; ++level) {
        if (lstat(path.c_str(), &info) != 0) {
            exists = false;
            return errno == ENOENT;
        }
        if (!S_ISLNK(info.st_mode)) {
            exists = true;
            return true;
        }
        std::string link(static_cast<std::size_t>(info.st_size) + 64, '\0');
        for (;;) {
            const ssize_t n = readlink(path.c_str(), link.data(), link.size());
            if (n < 0)
                return false;
            if (static_cast<std::size_t>(n) < link.size()) {
                link.resize(static_cast<std::size_t>(n));
                break;
            }
            link.resize(link.size() * 2);
        }
        if (link.empty())
            return false;
        if (link[0] != '/') {
            const std::size_t slash = path.rfind('/');
            link.insert(0, slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
        }
        path = link;
    }
    return false;
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Flushes a regular file to disk and closes it; false when any step fails.
bool finish_file(std::FILE* out) {
    bool ok = !step_fails(write_step::flush) && std::fflush(out) == 0;
    ok = fsync(fileno(out)) == 0 && ok;
    ok = !step_fails(write_step::close) && ok;
    return std::fclose(out) == 0 && ok;
}

// Creates the fresh file beside `target` with a unique name in `undo_name`, marked
// for removal on an interrupt. The descriptor, or -1 when the folder takes no file.
int create_fresh(const std::string& target) {
    const std::string pattern = folder_of(target) + "/.kelvane-XXXXXX";
    if (pattern.size() >= sizeof undo_name)
        return -1;
    const interrupts_held held;
    std::memcpy(undo_name, pattern.c_str(), pattern.size() + 1);
    const int fd = mkstemp(undo_name);
    if (fd >= 0)
        undo = undo_remove;
    return fd;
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
        return fchmod(fd, 0666 & ~mask) == 0;
    }
    struct stat fresh {};
    if (fstat(fd, &fresh) != 0)
        return false;
    if ((fresh.st_uid != existing->st_uid || fresh.st_gid != existing->st_gid) &&
        fchown(fd, existing->st_uid, existing->st_gid) != 0)
        return false;
    return fchmod(fd, existing->st_mode & 07777) == 0;
}

enum class outcome { written, failed, in_place };

// Writes a fresh file and renames it over `target`. in_place when the target must
// be written in place instead.
outcome replace_file(const std::string& target, const struct stat* existing,
                     const demo_body& body) {
    const int fd = create_fresh(target);
    if (fd < 0)
        return existing != nullptr ? outcome::in_place : outcome::failed;
    if (!take_attributes(fd, existing)) {
        close(fd);
        remove_fresh();
        return existing != nullptr ? outcome::in_place : outcome::failed;
    }
    std::FILE* out = fdopen(fd, "wb");
    if (out == nullptr) {
        close(fd);
        remove_fresh();
        return outcome::failed;
    }
    const bool written = body(out);
    if (finish_file(out) && written) {
        const interrupts_held held;
        if (!step_fails(write_step::rename) && rename(undo_name, target.c_str()) == 0) {
            undo = undo_none;
            // The rename itself reaches the disk with the folder.
            const int folder = open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder >= 0) {
                fsync(folder);
                close(folder);
            }
            return outcome::written;
        }
    }
    remove_fresh();
    return outcome::failed;
}

// Reads the whole of a regular file; false when it cannot be read.
bool read_whole(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        return false;
    bytes.clear();
    std::uint8_t chunk[65536];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    const bool ok = std::ferror(in) == 0;
    std::fclose(in);
    return ok;
}

// Writes over an existing regular file as "wb" does, its old bytes kept in memory and
// put back when the write fails or is interrupted.
bool overwrite_file(const std::string& target, const demo_body& body) {
    std::vector<std::uint8_t> original;
    if (target.size() >= sizeof undo_name || !read_whole(target, original))
        return false;
    {
        const interrupts_held held;
        std::memcpy(undo_name, target.c_str(), target.size() + 1);
        undo_bytes = original.data();
        undo_size = original.size();
        undo = undo_put_back;
    }
    std::FILE* out = std::fopen(target.c_str(), "wb");
    bool written = out != nullptr;
    if (out != nullptr) {
        written = body(out);
        written = finish_file(out) && written;
    }
    const interrupts_held held;
    if (!written)
        put_back();
    undo = undo_none;
    return written;
}

bool write_to_stream(std::FILE* out, const demo_body& body) {
    const write_guard guard(false);
    return body(out);
}

// Opens what is not a regular file (a device, a FIFO) for writing and writes the demo
// to it as a stream.
bool write_to_device(const std::string& target, const demo_body& body) {
    std::FILE* out = std::fopen(target.c_str(), "wb");
    if (out == nullptr)
        return false;
    const bool written = write_to_stream(out, body);
    const bool fails = step_fails(write_step::close);
    return std::fclose(out) == 0 && !fails && written;
}

// Writes the demo wherever `name` leads.
bool write_to_file(const std::string& name, const demo_body& body) {
    std::string target = name;
    struct stat info {};
    bool exists = false;
    if (!resolve_target(target, info, exists))
        return false;
    if (exists && S_ISDIR(info.st_mode))
        return false;
    if (exists && !S_ISREG(info.st_mode))
        return write_to_device(target, body);
    if (exists) {
        // Refused as opening it for writing would refuse it.
        const int probe = open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (probe < 0)
            return false;
        close(probe);
    }
    const write_guard guard(true);
    outcome result = outcome::in_place;
    if (!exists || info.st_nlink == 1)
        result = replace_file(target, exists ? &info : nullptr, body);
    if (result == outcome::in_place)
        return overwrite_file(target, body);
    return result == outcome::written;
}

#endif

} // namespace

bool writedemo(const std::string& name, std::int32_t cd_track, std::int32_t count,
               std::int32_t step) {
    // A name holding a NUL byte cannot be handed to the system whole.
    if (name.empty() || name.find('\0') != std::string::npos)
        return false;
    if (write_hook != nullptr)
        write_hook(write_step::begin, name.c_str(), count);
    written_rolls rolls;
    const bool written = write_to_file(
        name, [&](std::FILE* out) { return write_blocks(out, cd_track, count, step, rolls); });
    if (written)
        commit_roll(rolls);
    if (write_hook != nullptr)
        write_hook(written ? write_step::succeeded : write_step::failed, name.c_str(), count);
    return written;
}

bool writedemo_stream(std::FILE* out, std::int32_t cd_track, std::int32_t count,
                      std::int32_t step) {
    written_rolls rolls;
    if (!write_to_stream(out, [&](std::FILE* stream) {
            return write_blocks(stream, cd_track, count, step, rolls);
        }))
        return false;
    commit_roll(rolls);
    return true;
}

bool writebody(const std::string& name, const demo_body& body) {
    if (name.empty() || name.find('\0') != std::string::npos)
        return false;
    return write_to_file(name, body);
}

bool writebody_stream(std::FILE* out, const demo_body& body) {
    return write_to_stream(out, body);
}

/*
 * writefile: the dialogue (CD track, file name, roll step), then the write. The
 * roll that a block receives is the value after that block's step.
 */
void writefile(std::int32_t count) {
    std::int32_t cd_track = 0;
    std::string name;
    std::int32_t step = 0;
    if (!read_number("Enter CD TRACK (-1 = no cd music): ", cd_track) ||
        !read_word("Enter filename WITH extension: ", name) ||
        !read_number("Degree/camera (5 = rolls, 0 = normal-just for you PROCESS): ", step))
        return;
    if (!writedemo(name, cd_track, count, step))
        std::printf("not successful.\n");
}

void edit_reset() {
    roll = 0;
    write_hook = nullptr;
}
