// The demo writer: the blocks in display order, a new CD track and the camera roll.
//
// The new demo is written to a fresh file beside the target and renamed over it
// only when every byte has been written, flushed and closed, so a failed write
// leaves an existing file of that name as it was and no partial file under that
// name. The roll and the records' third angles are committed only after that.
#include "edit/edit.h"

#include "console/input.h"
#include "store/bytes.h"
#include "store/store.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif

std::int32_t roll;

namespace {

// The roll after one step: 32-bit two's-complement addition, then reset to 0 only
// when it lands exactly on 360.
std::int32_t roll_step(std::int32_t value, std::int32_t step) {
    const auto sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) +
                                               static_cast<std::uint32_t>(step));
    return sum == 360 ? 0 : sum;
}

// Opens a new file for binary writing; fails when the file exists already.
std::FILE* create_new(const std::string& path) {
#if defined(_WIN32)
    const int fd =
        _open(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    return fd < 0 ? nullptr : _fdopen(fd, "wb");
#else
    return std::fopen(path.c_str(), "wbx");
#endif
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

// Writes the header line and every block; false at the first failed write or flush.
bool write_blocks(std::FILE* out, std::int32_t cd_track, std::int32_t count, std::int32_t step) {
    if (std::fprintf(out, "%i\n", cd_track) < 0)
        return false;
    std::int32_t angle = roll;
    for (std::int32_t p = 0; p < count; ++p) {
        const demo_block& block = net_message[find_index(p)];
        angle = roll_step(angle, step);
        std::uint8_t head[BLOCK_HEAD_SIZE];
        put_le_long(head, block.cursize);
        put_le_float(head + 4, block.angles[0]);
        put_le_float(head + 8, block.angles[1]);
        put_le_float(head + 12, static_cast<float>(angle));
        const auto size = static_cast<std::size_t>(block.cursize);
        if (std::fwrite(head, 1, sizeof head, out) != sizeof head ||
            std::fwrite(block.data, 1, size, out) != size || std::fflush(out) != 0)
            return false;
    }
    return true;
}

// Stores the roll of this write into each written record and into `roll`.
void commit_roll(std::int32_t count, std::int32_t step) {
    for (std::int32_t p = 0; p < count; ++p) {
        roll = roll_step(roll, step);
        net_message[find_index(p)].angles[2] = static_cast<float>(roll);
    }
}

// Writes the demo to `name`; false when anything on the way fails.
bool write_to_file(const std::string& name, std::int32_t cd_track, std::int32_t count,
                   std::int32_t step) {
    if (!target_writable(name))
        return false;
    std::string temp;
    std::FILE* out = create_beside(name, temp);
    if (out == nullptr)
        return false;
    const bool written = write_blocks(out, cd_track, count, step);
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

} // namespace

bool writedemo(const std::string& name, std::int32_t cd_track, std::int32_t count,
               std::int32_t step) {
    if (!write_to_file(name, cd_track, count, step))
        return false;
    commit_roll(count, step);
    return true;
}

bool writedemo_stream(std::FILE* out, std::int32_t cd_track, std::int32_t count,
                      std::int32_t step) {
    if (!write_blocks(out, cd_track, count, step))
        return false;
    commit_roll(count, step);
    return true;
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
}
