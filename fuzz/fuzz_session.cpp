// libFuzzer target: a whole dialogue over a demo that the input describes, with
// writes that the input can make fail.
//
// Input:
//   byte 0        the system call of a write that fails: value modulo 5 gives none,
//                 write, fsync, close or rename
//   byte 1        which call of that step fails: 1 + value modulo 8
//   bytes 2-3     length L of the demo description (little-endian)
//   L bytes       the demo description (below)
//   the rest      the answers typed into the dialogue, every '/' turned into '_'
// Demo description: a signed byte for the header's CD track, then records of a
// 16-bit repeat count R (little-endian), a length byte N and N payload bytes: R
// blocks with that payload. R's low 12 bits count blocks, times 32 when its top
// four bits are all set and N is at most 4; other records stop at 2800 blocks in
// all and 48 KiB each, so that the store's limit (reached by one record of the
// first kind) costs only the inputs that ask for it. Bytes that form no whole record
// are appended as they are, so the last block can be cut short (a length far beyond
// its bytes is lowered; see expand).
//
// At start-up a fresh temporary folder T is made (in /dev/shm when it exists) and
// standard output goes to /dev/null; at the first input the working directory
// becomes T/work. Before each input T/work holds old.dem (a regular file),
// linked.dem (with a second link in T/links, so it is written in place) and dev.dem
// (a symlink to /dev/null); after it, T/work and T/links are emptied. No answer can
// name a file outside T/work, since no '/' reaches the dialogue.
//
// Writes go through the table of calls given to the dialogue, which fails the chosen
// call and checks, before a regular file is synced, that it holds the whole demo
// (lengths, first two angles and payloads of the records in display order). After
// the dialogue no fresh file is left, a file written in place keeps its second link,
// the symlink to a device stays, and every regular file holds its old bytes or a
// whole demo.
#include "console/console.h"
#include "demo_builder.h"
#include "file/output.h"
#include "input/input.h"
#include "load/load.h"
#include "store/bytes.h"
#include "store/store.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string folder;
std::string demo_path;

// Upper bound on the blocks that a description expands to: a few past the store's
// first piece, so that the store grows.
constexpr std::int64_t max_described_blocks = STORE_PIECE + 3;
// Plain records stop adding blocks here: enough for 280 listing lines, while every
// input of the store's size costs a hundred plain ones.
constexpr std::int64_t max_plain_blocks = 2800;
// Records that fill the store hold payloads of at most this size: such an input
// costs a thousand plain ones even so.
constexpr std::uint8_t max_full_payload = 4;
// A plain record's blocks hold at most this many bytes: decoding them costs the most.
constexpr std::int64_t max_plain_bytes = std::int64_t{48} << 10;

void check(bool condition, const char* what) {
    if (condition)
        return;
    std::fprintf(stderr, "fuzz_session: %s\n", what);
    std::abort();
}

void remove_folder() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// The demo file that a description stands for, built in `out` (kept between inputs
// so that its memory is reused). Each block is copied whole with memcpy: building a
// demo of the store's size byte by byte would cost most of the input's time.
void expand(const std::uint8_t* d, std::size_t size, demo::bytes& out) {
    const int track = size > 0 ? static_cast<std::int8_t>(d[0]) : 2;
    const std::string header = std::to_string(track) + "\n";
    // First the size of the whole file, then its bytes.
    std::size_t total = header.size();
    std::int64_t blocks = 0;
    std::size_t at = size > 0 ? 1 : 0;
    const auto repeat_at = [&](std::size_t pos) {
        const std::uint32_t raw = d[pos] | (std::uint32_t{d[pos + 1]} << 8U);
        const std::int64_t count = raw & 0x0FFFU;
        if ((raw & 0xF000U) == 0xF000U && d[pos + 2] <= max_full_payload)
            return std::min(count * 32, max_described_blocks - blocks);
        const std::int64_t by_bytes = max_plain_bytes / (BLOCK_HEAD_SIZE + d[pos + 2]);
        return std::max<std::int64_t>(0, std::min({count, max_plain_blocks - blocks, by_bytes}));
    };
    while (at + 3 <= size && at + 3 + d[at + 2] <= size) {
        const std::int64_t repeat = repeat_at(at);
        total += static_cast<std::size_t>(repeat) * (BLOCK_HEAD_SIZE + d[at + 2]);
        blocks += repeat;
        at += 3 + d[at + 2];
    }
    total += size - at;
    out.resize(total);
    std::uint8_t* o = out.data();
    std::memcpy(o, header.data(), header.size());
    o += header.size();
    blocks = 0;
    at = size > 0 ? 1 : 0;
    while (at + 3 <= size && at + 3 + d[at + 2] <= size) {
        const std::int64_t repeat = repeat_at(at);
        const std::int32_t length = d[at + 2];
        for (std::int64_t k = 0; k < repeat; ++k, ++blocks) {
            put_le_long(o, length);
            put_le_float(o + 4, static_cast<float>(blocks % 64));
            put_le_float(o + 8, static_cast<float>(blocks % 360));
            put_le_float(o + 12, static_cast<float>(k % 7));
            std::memcpy(o + BLOCK_HEAD_SIZE, d + at + 3, static_cast<std::size_t>(length));
            o += BLOCK_HEAD_SIZE + length;
        }
        at += 3 + static_cast<std::size_t>(length);
    }
    // The last block: a length more than 4 KiB beyond the bytes held is taken modulo
    // 4 KiB past them, so that it loads cut short instead of being refused as no
    // demo's.
    if (size > at)
        std::memcpy(o, d + at, size - at);
    if (size - at >= 4) {
        const auto held = static_cast<std::uint32_t>(
            size - at >= BLOCK_HEAD_SIZE ? size - at - BLOCK_HEAD_SIZE : 0);
        auto length = static_cast<std::uint32_t>(get_le_long(o));
        if (length > held + 4096U && length <= 0x7FFFFFFFU)
            length = held + length % 4096U;
        put_le_long(o, static_cast<std::int32_t>(length));
    }
}

bool write_bytes(const std::string& path, const demo::bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// The names in the working folder, sorted.
std::vector<std::string> listing() {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(".", ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The system call that fails, and which call of it.
enum class call : std::uint8_t { none, write, fsync, close, rename };
call failing = call::none;
int failing_call = 0;
int calls = 0;

bool fails(call c) {
    if (c != failing || ++calls != failing_call)
        return false;
    errno = EIO;
    return true;
}

// The layout of the writer in `file`: a "%i\n" header line, then whole blocks and
// nothing after the last. With `records`, each block's head and payload as the
// record at that display position holds them (lengths, first two angles, payloads;
// the third angle is the write's own).
void check_layout(const demo::bytes& file, const char* what, bool records) {
    const auto line = std::find(file.begin(), file.end(), '\n');
    check(line != file.end(), what);
    std::size_t at = static_cast<std::size_t>(line - file.begin()) + 1;
    for (std::int32_t p = 0; at < file.size(); ++p) {
        check(file.size() - at >= BLOCK_HEAD_SIZE, what);
        const auto length = static_cast<std::uint32_t>(get_le_long(file.data() + at));
        check(file.size() - at - BLOCK_HEAD_SIZE >= length, what);
        if (records) {
            const demo_block& record = net_message[find_index(p)];
            check(static_cast<std::int32_t>(length) == record.cursize, what);
            for (int k = 0; k < 2; ++k)
                check(static_cast<std::uint32_t>(get_le_long(file.data() + at + 4 + 4 * k)) ==
                          std::bit_cast<std::uint32_t>(record.angles[k]),
                      what);
            // A payload still in the demo file is read back to be compared.
            check(length == 0 ||
                      (fetch_block(find_index(p)) &&
                       std::memcmp(file.data() + at + BLOCK_HEAD_SIZE, record.data, length) == 0),
                  what);
        }
        at += BLOCK_HEAD_SIZE + length;
    }
}

// Before a regular file's data is synced, everything has been written: the file
// must hold the whole demo.
int checked_fsync(int fd) {
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        const std::string path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
        check_layout(demo::read_file(path), "a file about to be synced is not the whole demo",
                     true);
    }
    return fails(call::fsync) ? -1 : fsync(fd);
}

const file_calls fuzz_calls = [] {
    file_calls calls = system_calls;
    calls.write = [](int fd, const void* bytes, std::size_t size) {
        return fails(call::write) ? -1L : static_cast<long>(write(fd, bytes, size));
    };
    calls.fsync = checked_fsync;
    calls.close = [](int fd) {
        const bool fail = fails(call::close);
        const int closed = close(fd);
        return fail ? -1 : closed;
    };
    calls.rename = [](const char* from, const char* to) {
        return fails(call::rename) ? -1 : rename(from, to);
    };
    return calls;
}();

// After the dialogue: no fresh file is left, the two links of linked.dem still hold
// one file, dev.dem still leads to /dev/null, and every regular file holds its old
// bytes or a whole demo of the writer's layout.
void check_folder(const demo::bytes& old) {
    for (const std::string& name : listing()) {
        check(name.rfind(".kelvane-", 0) != 0, "a fresh file was left behind");
        struct stat info {};
        if (lstat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        const demo::bytes bytes = demo::read_file(name);
        if (bytes != old)
            check_layout(bytes, "a file holds neither its old bytes nor a whole demo", false);
    }
    struct stat a {};
    struct stat b {};
    check(stat("linked.dem", &a) == 0 && stat("../links/linked.dem", &b) == 0 &&
              a.st_ino == b.st_ino,
          "a write in place broke the second link");
    check(fs::read_symlink("dev.dem") == "/dev/null", "a write replaced the symlink to a device");
}

// The old bytes of the working folder's fixed files.
const demo::bytes old = {'3', '\n', 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

bool prepare_folder() {
    return write_bytes("old.dem", old) && write_bytes("linked.dem", old) &&
           link("linked.dem", "../links/linked.dem") == 0 && symlink("/dev/null", "dev.dem") == 0;
}

void empty_folder(const std::string& path) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(path, ignored))
        fs::remove_all(entry.path(), ignored);
}

// T/work becomes the working directory at the first input, not at start-up:
// libFuzzer's parent process of -jobs writes its workers' logs to its own.
void enter_folder() {
    static const bool entered = chdir((folder + "/work").c_str()) == 0;
    if (!entered)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A folder in memory where there is one: every good write ends with fsync.
    std::error_code error;
    const fs::path base =
        fs::is_directory("/dev/shm", error) ? "/dev/shm" : fs::temp_directory_path();
    std::string pattern = (base / "kelvane-session-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        return 1;
    folder = pattern;
    std::atexit(remove_folder);
    demo_path = folder + "/demo/in.dem";
    fs::create_directory(folder + "/demo", error);
    fs::create_directory(folder + "/work", error);
    fs::create_directory(folder + "/links", error);
    if (error)
        return 1;
    return std::freopen("/dev/null", "w", stdout) == nullptr ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    enter_folder();
    if (size < 4)
        return 0;
    const std::size_t described = std::min<std::size_t>(get_le_short(data + 2) & 0xFFFF, size - 4);
    static demo::bytes demo_file;
    expand(data + 4, described, demo_file);
    if (!write_bytes(demo_path, demo_file) || !prepare_folder()) {
        empty_folder(".");
        empty_folder("../links");
        return 0;
    }
    static const call steps[] = {call::none, call::write, call::fsync, call::close, call::rename};
    failing = steps[data[0] % 5];
    failing_call = 1 + data[1] % 8;
    calls = 0;

    std::vector<char> answers(data + 4 + described, data + size);
    std::replace(answers.begin(), answers.end(), '/', '_');
    // A typed name of the fresh files' form would be taken for a killed writer's
    // leftover (and removed by the next write), so no typed name begins that way.
    const std::string_view fresh = ".kelvane-";
    for (auto at = std::search(answers.begin(), answers.end(), fresh.begin(), fresh.end());
         at != answers.end(); at = std::search(at, answers.end(), fresh.begin(), fresh.end()))
        *at = '_';
    console_in = answers.empty() ? std::fopen("/dev/null", "rb")
                                 : fmemopen(answers.data(), answers.size(), "rb");
    if (console_in != nullptr) {
        kelvane_main("../demo/in.dem", fuzz_calls);
        std::fflush(stdout);
        check_folder(old);
        std::fclose(console_in);
    }
    kelvane_reset();
    empty_folder(".");
    empty_folder("../links");
    return 0;
}
