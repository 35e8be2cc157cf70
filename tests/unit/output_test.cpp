// Tests of the safe write's calls that follow the name, take the locks, make the
// fresh file and clean up what killed writers left: each of them failing, with what
// the write then does (its reason, the target as it was, no file of its own left).
#include "file/output.h"

#include "capture.h"
#include "demo_builder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The calls that the table below can fail.
enum class sys { open, flock, fstat, lstat, mkostemp, unlink, opendir, readdir, write, count };

const char* const sys_names[] = {"open",   "flock",   "fstat",   "lstat", "mkostemp",
                                 "unlink", "opendir", "readdir", "write"};

struct injection {
    sys failing = sys::count;
    int n = 0; // which call of that kind fails
    int error = 0;
    int made[static_cast<int>(sys::count)] = {};
};
injection inject;

// Counts the call; true, with errno set, when it is the one to fail.
bool fails(sys c) {
    const int made = ++inject.made[static_cast<int>(c)];
    if (c != inject.failing || made != inject.n)
        return false;
    errno = inject.error;
    return true;
}

const file_calls injected_calls = [] {
    file_calls calls = system_calls;
    calls.open = [](const char* name, int flags, mode_t mode) {
        return fails(sys::open) ? -1 : system_calls.open(name, flags, mode);
    };
    calls.flock = [](int fd, int operation) {
        return fails(sys::flock) ? -1 : system_calls.flock(fd, operation);
    };
    calls.fstat = [](int fd, struct stat* info) {
        return fails(sys::fstat) ? -1 : system_calls.fstat(fd, info);
    };
    calls.lstat = [](const char* name, struct stat* info) {
        return fails(sys::lstat) ? -1 : system_calls.lstat(name, info);
    };
    calls.mkostemp = [](char* pattern, int flags) {
        return fails(sys::mkostemp) ? -1 : system_calls.mkostemp(pattern, flags);
    };
    calls.unlink = [](const char* name) {
        return fails(sys::unlink) ? -1 : system_calls.unlink(name);
    };
    calls.opendir = [](const char* name) {
        return fails(sys::opendir) ? nullptr : system_calls.opendir(name);
    };
    calls.readdir = [](DIR* folder) {
        return fails(sys::readdir) ? nullptr : system_calls.readdir(folder);
    };
    calls.write = [](int fd, const void* bytes, std::size_t size) {
        return fails(sys::write) ? -1L : system_calls.write(fd, bytes, size);
    };
    return calls;
}();

enum class target_kind { none, regular, linked };
// What a write leaves: nothing new, a new file renamed over the name, or the old
// file (its inode) holding the new bytes.
enum class outcome { refused, replaced, in_place };

const demo::bytes old_bytes = {'o', 'l', 'd', '\n'};
const demo::bytes new_bytes = {'n', 'e', 'w', ' ', 'b', 'y', 't', 'e', 's', '\n'};
// A fresh file that a killed writer left: no lock on it.
const std::string stale = ".kelvane-Stale1";

class OutputCallsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = fs::path(private_folder()) /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(folder);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::vector<std::string> names() const { return names_in(folder.string()); }
    // An empty folder with the target made (absent, a file, or a file with a second
    // link `out.dem.other`) and, when `with_stale`, a leftover fresh file.
    fs::path start_case(target_kind kind, bool with_stale) {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(folder))
            fs::remove_all(entry.path(), ignored);
        const fs::path target = folder / "out.dem";
        demo::file f;
        f.raw(old_bytes);
        if (kind != target_kind::none) {
            EXPECT_TRUE(f.save(target.string()));
        }
        if (kind == target_kind::linked)
            fs::create_hard_link(target, target.string() + ".other");
        if (with_stale) {
            EXPECT_TRUE(f.save((folder / stale).string()));
        }
        return target;
    }
    // Opens, writes and commits the target with call `n` of `failing` failing. True
    // when the write was made; `reason` is then empty, otherwise the failure's text.
    bool write_target(const fs::path& target, sys failing, int n, int error, std::string& reason) {
        inject = injection{failing, n, error, {}};
        output_file out(injected_calls);
        const bool written = out.open(target.string()) &&
                             out.write(new_bytes.data(), new_bytes.size()) && out.commit();
        reason = out.error() == 0 ? "" : out.reason();
        inject.failing = sys::count;
        return written;
    }
    fs::path folder;
};

ino_t inode_of(const fs::path& p) {
    struct stat info {};
    return stat(p.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(OutputCallsTest, EachFailingCallEndsAsItShould) {
    struct row {
        const char* what;
        target_kind kind;
        bool with_stale;
        sys failing;
        int n;
        int error;
        outcome result;
        bool stale_stays;
    };
    // The calls in the order a write makes them. A new name: lstat of the name, the
    // clean-up (opendir, readdir; for each leftover open, fstat, flock LOCK_NB,
    // fstat, lstat and unlink), then the fresh file (mkostemp, flock, fstat, lstat).
    // An old file: lstat, then its lock (open, flock, fstat, lstat) and its status
    // (fstat) before the clean-up and the fresh file, whose mode and owner take one
    // more fstat. A second link: the old bytes are read (open) instead.
    const row rows[] = {
        {"name cannot be followed", target_kind::none, false, sys::lstat, 1, EACCES,
         outcome::refused, false},
        {"folder cannot be listed: clean-up passed over", target_kind::none, true, sys::opendir, 1,
         EMFILE, outcome::replaced, true},
        {"listing fails: clean-up stops", target_kind::none, true, sys::readdir, 1, EIO,
         outcome::replaced, true},
        {"leftover cannot be opened", target_kind::none, true, sys::open, 1, EMFILE,
         outcome::replaced, true},
        {"leftover's status cannot be read", target_kind::none, true, sys::fstat, 1, EIO,
         outcome::replaced, true},
        {"leftover's lock cannot be tested", target_kind::none, true, sys::flock, 1, ENOLCK,
         outcome::replaced, true},
        {"leftover cannot be removed", target_kind::none, true, sys::unlink, 1, EBUSY,
         outcome::replaced, true},
        {"leftover removed, then the fresh file", target_kind::none, true, sys::count, 0, 0,
         outcome::replaced, false},
        {"fresh file cannot be made for a new name", target_kind::none, false, sys::mkostemp, 1,
         ENOSPC, outcome::refused, false},
        {"fresh file cannot be locked", target_kind::none, false, sys::flock, 1, ENOLCK,
         outcome::refused, false},
        {"fresh file's status cannot be read", target_kind::none, false, sys::fstat, 1, EIO,
         outcome::refused, false},
        {"fresh file's name cannot be checked", target_kind::none, false, sys::lstat, 2, EIO,
         outcome::refused, false},
        {"old file cannot be opened to lock", target_kind::regular, false, sys::open, 1, EACCES,
         outcome::refused, false},
        {"old file cannot be locked", target_kind::regular, false, sys::flock, 1, ENOLCK,
         outcome::refused, false},
        {"old file's name unchecked: starts over", target_kind::regular, false, sys::fstat, 1, EIO,
         outcome::replaced, false},
        {"old file's status after its lock", target_kind::regular, false, sys::fstat, 2, EIO,
         outcome::refused, false},
        {"no fresh file beside an old file: in place", target_kind::regular, false, sys::mkostemp,
         1, EACCES, outcome::in_place, false},
        {"fresh file's status unread: in place", target_kind::regular, false, sys::fstat, 3, EIO,
         outcome::in_place, false},
        {"fresh file cannot take the mode: in place", target_kind::regular, false, sys::fstat, 4,
         EIO, outcome::in_place, false},
        {"old bytes of a linked file cannot be read", target_kind::linked, false, sys::open, 2,
         EACCES, outcome::refused, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const fs::path target = start_case(r.kind, r.with_stale);
        const ino_t before = inode_of(target);
        std::string reason;
        const bool written = write_target(target, r.failing, r.n, r.error, reason);
        EXPECT_EQ(written, r.result != outcome::refused);
        EXPECT_EQ(reason, r.result == outcome::refused ? std::strerror(r.error) : "");
        std::vector<std::string> expected;
        if (r.stale_stays)
            expected.push_back(stale);
        if (r.kind != target_kind::none || r.result != outcome::refused)
            expected.push_back("out.dem");
        if (r.kind == target_kind::linked)
            expected.push_back("out.dem.other");
        EXPECT_EQ(names(), expected) << "a file was left behind or removed";
        if (r.result != outcome::refused) {
            EXPECT_EQ(demo::read_file(target.string()), new_bytes);
        } else if (r.kind != target_kind::none) {
            EXPECT_EQ(demo::read_file(target.string()), old_bytes);
        }
        if (r.kind == target_kind::linked) {
            EXPECT_EQ(demo::read_file(target.string() + ".other"),
                      r.result == outcome::refused ? old_bytes : new_bytes);
        }
        if (r.result == outcome::in_place) {
            EXPECT_EQ(inode_of(target), before);
        }
    }
}

TEST_F(OutputCallsTest, AFailureAtAnyCallLeavesTheOldBytesOrTheNewOnesAndNothingElse) {
    // Every call of every kind in turn, until a write makes no more of that kind.
    for (const target_kind kind : {target_kind::none, target_kind::regular, target_kind::linked})
        for (int c = 0; c < static_cast<int>(sys::count); ++c)
            for (int n = 1;; ++n) {
                const auto failing = static_cast<sys>(c);
                SCOPED_TRACE(std::string(sys_names[c]) + " call " + std::to_string(n) +
                             ", target kind " + std::to_string(static_cast<int>(kind)));
                const fs::path target = start_case(kind, true);
                std::string reason;
                const bool written = write_target(target, failing, n, EIO, reason);
                EXPECT_EQ(reason, written ? "" : "Input/output error");
                const bool exists = fs::exists(target);
                EXPECT_EQ(exists, written || kind != target_kind::none);
                if (exists) {
                    EXPECT_EQ(demo::read_file(target.string()), written ? new_bytes : old_bytes);
                }
                if (kind == target_kind::linked) {
                    EXPECT_EQ(demo::read_file(target.string() + ".other"),
                              written ? new_bytes : old_bytes);
                }
                for (const std::string& name : names())
                    EXPECT_TRUE(name == stale || name.rfind(".kelvane-", 0) != 0)
                        << name << " left behind";
                if (inject.made[c] < n)
                    break; // the write made fewer calls: this one never failed
            }
}

TEST_F(OutputCallsTest, AGatheredWriteGoesOutInPiecesOfOneMebibyte) {
    constexpr std::size_t chunk = std::size_t{64} << 10;
    const std::vector<std::size_t> chunks(40, chunk);
    // Writes of at least half a piece skip the buffer: what is buffered goes first,
    // then the large write, so that the bytes keep their order.
    const std::vector<std::size_t> large = {100, std::size_t{600} << 10, 100,
                                            std::size_t{700} << 10, 10};
    struct row {
        const char* what;
        const std::vector<std::size_t>* sizes; // of the writes, each followed by a flush
        bool gathered;
        int failing_write; // 0 for none
        int writes;        // made in all
    };
    // 40 chunks of 64 KiB: one write each, or, gathered, 1 MiB at the 17th chunk and
    // at the 33rd and the last half MiB at the commit. The large writes, gathered:
    // 100 bytes, then 600 KiB; 100 bytes, then 700 KiB; the last 10 at the commit.
    const row rows[] = {
        {"flushed per chunk", &chunks, false, 0, 40},
        {"gathered", &chunks, true, 0, 3},
        {"gathered, the second piece fails", &chunks, true, 2, 2},
        {"gathered, the commit's piece fails", &chunks, true, 3, 3},
        {"large writes", &large, true, 0, 5},
        {"large writes, the second large one fails", &large, true, 4, 4},
        {"large writes, the commit's bytes fail", &large, true, 5, 5},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        demo::bytes content;
        for (const std::size_t size : *r.sizes)
            for (std::size_t k = 0; k < size; ++k)
                content.push_back(static_cast<std::uint8_t>(content.size() * 7 + size / 100));
        const fs::path target = start_case(target_kind::regular, false);
        inject =
            injection{r.failing_write != 0 ? sys::write : sys::count, r.failing_write, ENOSPC, {}};
        output_file out(injected_calls);
        if (r.gathered)
            out.gather();
        bool written = out.open(target.string());
        std::size_t at = 0;
        for (const std::size_t size : *r.sizes) {
            written = written && out.write(content.data() + at, size) && out.flush();
            at += size;
        }
        written = written && out.commit();
        if (!written)
            out.abort();
        EXPECT_EQ(inject.made[static_cast<int>(sys::write)], r.writes);
        EXPECT_EQ(written, r.failing_write == 0);
        EXPECT_EQ(out.error() == 0 ? "" : out.reason(),
                  r.failing_write == 0 ? "" : "No space left on device");
        EXPECT_EQ(demo::read_file(target.string()), r.failing_write == 0 ? content : old_bytes);
        EXPECT_EQ(names(), std::vector<std::string>{"out.dem"});
    }
}

} // namespace
