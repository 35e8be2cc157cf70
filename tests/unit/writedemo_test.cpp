// Tests of the demo writer and the safe output under it: the bytes written, the roll
// committed only after a whole write, every failing system call undone with its
// reason, and the reasons of targets that cannot be opened.
#include "edit/edit.h"

#include "capture.h"
#include "file/output.h"
#include "store/store.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Two loaded blocks in display order: slot 1 first, then slot 0.
void load_two_blocks() {
    load_block({0xAA, 0xBB}, 0, {1, 2, 3});
    load_block({0xCC}, 1, {4, 5, 6});
    vtable[0] = 1;
    vtable[1] = 0;
}

// The system calls made through the table, and the one that is made to fail.
enum class call { write, fsync, close, rename };

struct seam_log {
    std::vector<call> calls;
    call failing = call::write;
    int failing_call = 0; // which call of that kind fails; 0 for none
    int error = EIO;      // the errno it fails with
};
seam_log seam;

// True when this call is the one to fail.
bool fails(call c) {
    seam.calls.push_back(c);
    if (c != seam.failing ||
        std::count(seam.calls.begin(), seam.calls.end(), c) != seam.failing_call)
        return false;
    errno = seam.error;
    return true;
}

// The program's calls, with the four that the demo writer's tests fail.
const file_calls seam_calls = [] {
    file_calls calls = system_calls;
    calls.write = [](int fd, const void* bytes, std::size_t size) {
        return fails(call::write) ? -1L : static_cast<long>(::write(fd, bytes, size));
    };
    calls.fsync = [](int fd) { return fails(call::fsync) ? -1 : ::fsync(fd); };
    calls.close = [](int fd) {
        const bool fail = fails(call::close);
        const int closed = ::close(fd); // the descriptor is released either way
        if (fail)
            errno = seam.error;
        return fail ? -1 : closed;
    };
    calls.rename = [](const char* from, const char* to) {
        return fails(call::rename) ? -1 : std::rename(from, to);
    };
    return calls;
}();

std::int64_t calls_of(call c) {
    return std::count(seam.calls.begin(), seam.calls.end(), c);
}

// The demo that load_two_blocks gives with track 4, roll 0 and step 5.
demo::bytes two_blocks_written() {
    return demo::file().track(4).block({4, 5, 5}, {0xCC}).block({1, 2, 10}, {0xAA, 0xBB}).data();
}

using WriteDemoStreamTest = StoreTest;

TEST_F(WriteDemoStreamTest, WritesTheBlocksInDisplayOrderAndCommitsTheRoll) {
    load_two_blocks();
    roll = 350;
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    output_file out;
    ASSERT_TRUE(out.attach(fileno(file)));
    ASSERT_TRUE(writedemo(out, -1, 2, 5));
    const demo::bytes expected =
        demo::file().track(-1).block({4, 5, 355}, {0xCC}).block({1, 2, 0}, {0xAA, 0xBB}).data();
    demo::bytes got(expected.size() + 1);
    std::rewind(file);
    got.resize(std::fread(got.data(), 1, got.size(), file));
    std::fclose(file);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(roll, 0); // 350 + 5 + 5 lands on 360
    EXPECT_EQ(net_message[1].angles[2], 355.0F);
    EXPECT_EQ(net_message[0].angles[2], 0.0F);
}

TEST_F(WriteDemoStreamTest, FailedWriteChangesNeitherTheRollNorTheRecordsAndSaysWhy) {
    load_two_blocks();
    roll = 20;
    seam = seam_log{};
    seam.failing = call::write;
    seam.failing_call = 2; // the second block's
    seam.error = ENOSPC;
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    output_file out(seam_calls);
    ASSERT_TRUE(out.attach(fileno(file)));
    EXPECT_FALSE(writedemo(out, -1, 2, 5));
    std::fclose(file);
    EXPECT_EQ(out.reason(), "No space left on device");
    EXPECT_EQ(roll, 20);
    EXPECT_EQ(net_message[1].angles[2], 6.0F);
    EXPECT_EQ(net_message[0].angles[2], 3.0F);
}

TEST(RollStepTest, EachBlockAddsTheStepAndOnlyThreeSixtyItselfTurnsToZero) {
    struct row {
        const char* what;
        std::int32_t start;
        std::int32_t step;
        std::vector<std::int32_t> rolls; // the rolls that the first blocks receive
    };
    const row rows[] = {
        {"step 7 passes 360 without landing on it", 350, 7, {357, 364, 371}},
        {"negative steps are never wrapped", -350, -5, {-355, -360, -365}},
        {"step 360 from 0 always lands on 360", 0, 360, {0, 0, 0}},
        {"step 720 is not reduced", 0, 720, {720, 1440, 2160}},
        {"step 360 from 5 never lands on 360", 5, 360, {365, 725, 1085}},
        {"step 0 keeps the roll", 140, 0, {140, 140}},
        {"the sum wraps as 32-bit two's complement", INT32_MAX, 1, {INT32_MIN, INT32_MIN + 1}},
        {"landing on 360 from below", 355, 5, {0, 5, 10}},
    };
    for (const row& r : rows) {
        std::int32_t value = r.start;
        for (std::size_t k = 0; k < r.rolls.size(); ++k) {
            value = roll_step(value, r.step);
            EXPECT_EQ(value, r.rolls[k]) << r.what << ", block " << k;
        }
    }
    // Two writes of 100 blocks with step 5: 5 .. 355, 0 at the 72nd, then 5 .. 140;
    // the second write starts at 145.
    std::int32_t value = 0;
    for (int k = 1; k <= 100; ++k) {
        value = roll_step(value, 5);
        EXPECT_EQ(value, k < 72 ? 5 * k : 5 * (k - 72)) << "block " << k;
    }
    EXPECT_EQ(roll_step(value, 5), 145);
}

enum class target_kind { none, regular, linked };

const demo::bytes old_bytes = {'9', '\n', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};

// A fresh folder for the files of one test, removed with it.
class WriteDemoFileTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        std::string pattern = (fs::temp_directory_path() / "kelvane-seam-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        StoreTest::TearDown();
    }
    std::vector<std::string> names() const { return names_in(folder.string()); }
    // An empty folder, the modules reset, the two blocks loaded and the target made:
    // absent, a regular file, or a file with a second link (written in place). The
    // seam fails call `n` of `failing` with `error`. Returns the target's path.
    fs::path start_case(target_kind kind, call failing, int n, int error) {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(folder))
            fs::remove_all(entry.path(), ignored);
        reset_all();
        seam = seam_log{{}, failing, n, error};
        load_two_blocks();
        const fs::path target = folder / "out.dem";
        if (kind != target_kind::none) {
            demo::file f;
            EXPECT_TRUE(f.raw(old_bytes).save(target.string()));
        }
        if (kind == target_kind::linked)
            fs::create_hard_link(target, target.string() + ".other");
        return target;
    }
    fs::path folder;
};

TEST_F(WriteDemoFileTest, EachFailingCallLeavesTheTargetAndTheFolderAsTheyWere) {
    // Two blocks: the header goes out with the first block's write, the second
    // block has its own; then one fsync, one close and, for a fresh file, a rename.
    struct row {
        const char* what;
        target_kind kind;
        call failing;
        int n;
        int error;
        const char* reason;
    };
    const row rows[] = {
        {"first write, new file", target_kind::none, call::write, 1, ENOSPC,
         "No space left on device"},
        {"second write, new file", target_kind::none, call::write, 2, EFBIG, "File too large"},
        {"fsync, new file", target_kind::none, call::fsync, 1, EIO, "Input/output error"},
        {"close, new file", target_kind::none, call::close, 1, EIO, "Input/output error"},
        {"rename, new file", target_kind::none, call::rename, 1, EXDEV,
         "Invalid cross-device link"},
        {"second write, old file", target_kind::regular, call::write, 2, ENOSPC,
         "No space left on device"},
        {"fsync, old file", target_kind::regular, call::fsync, 1, EIO, "Input/output error"},
        {"rename, old file", target_kind::regular, call::rename, 1, EACCES, "Permission denied"},
        {"first write, in place", target_kind::linked, call::write, 1, ENOSPC,
         "No space left on device"},
        {"second write, in place", target_kind::linked, call::write, 2, EDQUOT,
         "Disk quota exceeded"},
        {"close, in place", target_kind::linked, call::close, 1, EIO, "Input/output error"},
    };
    for (const row& r : rows) {
        const fs::path target = start_case(r.kind, r.failing, r.n, r.error);
        roll = 20;
        const std::vector<std::string> before = names();
        output_file out(seam_calls);
        ASSERT_TRUE(out.open(target.string())) << r.what;
        EXPECT_FALSE(writedemo(out, 4, 2, 5)) << r.what;
        EXPECT_EQ(out.reason(), r.reason) << r.what;
        EXPECT_EQ(names(), before) << r.what << ": a file was left behind or removed";
        if (r.kind != target_kind::none) {
            EXPECT_EQ(demo::read_file(target.string()), old_bytes) << r.what;
        }
        if (r.kind == target_kind::linked) {
            EXPECT_EQ(demo::read_file(target.string() + ".other"), old_bytes) << r.what;
        }
        EXPECT_EQ(roll, 20) << r.what;
        EXPECT_EQ(net_message[1].angles[2], 6.0F) << r.what;
    }
}

TEST_F(WriteDemoFileTest, AGoodWriteMakesEachCallOnce) {
    // One write per block (the header with the first), one fsync and one close; a
    // fresh file is renamed over the name, a file with a second link is written in
    // place.
    struct row {
        const char* what;
        target_kind kind;
        std::int64_t renames;
    };
    const row rows[] = {
        {"new file", target_kind::none, 1},
        {"old file", target_kind::regular, 1},
        {"in place", target_kind::linked, 0},
    };
    for (const row& r : rows) {
        const fs::path target = start_case(r.kind, call::write, 0, 0);
        output_file out(seam_calls);
        ASSERT_TRUE(out.open(target.string())) << r.what;
        ASSERT_TRUE(writedemo(out, 4, 2, 5)) << r.what;
        EXPECT_EQ(out.error(), 0) << r.what;
        EXPECT_EQ(calls_of(call::write), 2) << r.what;
        EXPECT_EQ(calls_of(call::fsync), 1) << r.what;
        EXPECT_EQ(calls_of(call::close), 1) << r.what;
        EXPECT_EQ(calls_of(call::rename), r.renames) << r.what;
        EXPECT_EQ(demo::read_file(target.string()), two_blocks_written()) << r.what;
        if (r.kind == target_kind::linked) {
            EXPECT_EQ(demo::read_file(target.string() + ".other"), two_blocks_written()) << r.what;
        }
        EXPECT_EQ(names().size(), r.kind == target_kind::linked ? 2U : 1U) << r.what;
    }
}

TEST_F(WriteDemoFileTest, TargetsThatCannotBeOpenedGiveTheSystemsReason) {
    fs::create_directory(folder / "sub");
    ASSERT_EQ(symlink("loop.dem", (folder / "loop.dem").c_str()), 0);
    ASSERT_EQ(symlink("sub/x.dem/y", (folder / "through.dem").c_str()), 0);
    demo::file f;
    ASSERT_TRUE(f.raw(old_bytes).save((folder / "sub/x.dem").string()));
    struct row {
        std::string name;
        const char* reason;
    };
    const row rows[] = {
        {(folder / "nodir/x.dem").string(), "No such file or directory"},
        {(folder / "sub").string(), "Is a directory"},
        {(folder / "loop.dem").string(), "Too many levels of symbolic links"},
        {(folder / "sub/x.dem/y.dem").string(), "Not a directory"},
        {(folder / "through.dem").string(), "Not a directory"},
        {"", "Invalid argument"},
        {std::string("a\0b.dem", 7), "Invalid argument"},
    };
    for (const row& r : rows) {
        output_file out;
        EXPECT_FALSE(out.open(r.name)) << r.name;
        EXPECT_EQ(out.reason(), r.reason) << r.name;
    }
    EXPECT_EQ(demo::read_file((folder / "sub/x.dem").string()), old_bytes);
    if (geteuid() != 0) {
        fs::permissions(folder / "sub/x.dem", fs::perms::owner_read);
        output_file out;
        EXPECT_FALSE(out.open((folder / "sub/x.dem").string()));
        EXPECT_EQ(out.reason(), "Permission denied");
    }
}

TEST_F(WriteDemoFileTest, AnAbortedOrDestroyedOutputLeavesNothing) {
    const fs::path target = start_case(target_kind::regular, call::write, 0, 0);
    {
        output_file out;
        ASSERT_TRUE(out.open(target.string()));
        ASSERT_TRUE(out.write("new", 3));
        ASSERT_TRUE(out.flush());
        EXPECT_EQ(names().size(), 2U); // the fresh file beside the target
        out.abort();
        EXPECT_EQ(names(), std::vector<std::string>{"out.dem"});
        ASSERT_TRUE(out.open(target.string()));
        ASSERT_TRUE(out.write("new", 3));
        ASSERT_TRUE(out.flush());
    }
    EXPECT_EQ(names(), std::vector<std::string>{"out.dem"});
    EXPECT_EQ(demo::read_file(target.string()), old_bytes);
}

} // namespace
