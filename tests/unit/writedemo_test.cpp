// Tests of the writer's stream entry point: the bytes it writes, and that the roll
// and the records change only when the whole write has succeeded; and of its file
// entry point through the seam: every failing step leaves the target as it was.
#include "edit/edit.h"

#include "capture.h"
#include "store/store.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <stdlib.h>

namespace {

using WriteDemoStreamTest = StoreTest;

// Two loaded blocks in display order: slot 1 first, then slot 0.
void load_two_blocks() {
    load_block({0xAA, 0xBB}, 0, {1, 2, 3});
    load_block({0xCC}, 1, {4, 5, 6});
    vtable[0] = 1;
    vtable[1] = 0;
}

TEST_F(WriteDemoStreamTest, WritesTheBlocksInDisplayOrderAndCommitsTheRoll) {
    load_two_blocks();
    roll = 350;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(writedemo_stream(out, -1, 2, 5));
    const demo::bytes expected =
        demo::file().track(-1).block({4, 5, 355}, {0xCC}).block({1, 2, 0}, {0xAA, 0xBB}).data();
    demo::bytes got(expected.size() + 1);
    std::rewind(out);
    got.resize(std::fread(got.data(), 1, got.size(), out));
    std::fclose(out);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(roll, 0); // 350 + 5 + 5 lands on 360
    EXPECT_EQ(net_message[1].angles[2], 355.0F);
    EXPECT_EQ(net_message[0].angles[2], 0.0F);
}

TEST_F(WriteDemoStreamTest, FailedWriteChangesNeitherTheRollNorTheRecords) {
    load_two_blocks();
    roll = 20;
    // Room for the header and the first block only.
    char room[3 + BLOCK_HEAD_SIZE + 1];
    std::FILE* out = fmemopen(room, sizeof room, "wb");
    ASSERT_NE(out, nullptr);
    std::setvbuf(out, nullptr, _IONBF, 0);
    EXPECT_FALSE(writedemo_stream(out, -1, 2, 5));
    std::fclose(out);
    EXPECT_EQ(roll, 20);
    EXPECT_EQ(net_message[1].angles[2], 6.0F);
    EXPECT_EQ(net_message[0].angles[2], 3.0F);
}

} // namespace

namespace {

namespace fs = std::filesystem;

// Steps that the writer's seam saw, and the one call that it made fail.
struct seam_log {
    std::vector<write_step> steps;
    write_step failing = write_step::begin;
    int failing_call = 0;
    int calls = 0;
};
seam_log seam;

bool log_step(write_step step, const char*, std::int32_t) {
    seam.steps.push_back(step);
    return step == seam.failing && ++seam.calls == seam.failing_call;
}

std::int64_t steps_of(write_step step) {
    return std::count(seam.steps.begin(), seam.steps.end(), step);
}

enum class target_kind { none, regular, linked };

const demo::bytes old_bytes = {'9', '\n', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};

// Makes the target: absent, a regular file, or a file with a second link (written in
// place).
void make_target(const fs::path& target, target_kind kind) {
    if (kind == target_kind::none)
        return;
    demo::file f;
    ASSERT_TRUE(f.raw(old_bytes).save(target.string()));
    if (kind == target_kind::linked)
        fs::create_hard_link(target, target.string() + ".other");
}

// A fresh folder for the files of one test, removed with it.
class WriteDemoFileTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        std::string pattern = (fs::temp_directory_path() / "kelvane-seam-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        seam = seam_log{};
        write_hook = log_step;
    }
    void TearDown() override {
        write_hook = nullptr;
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // An empty folder, the modules reset, the two blocks loaded and the target made;
    // the seam fails call `call` of `step`. Returns the target's path.
    fs::path start_case(target_kind kind, write_step step, int call) {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(folder))
            fs::remove_all(entry.path(), ignored);
        reset_all();
        write_hook = log_step;
        seam = seam_log{};
        seam.failing = step;
        seam.failing_call = call;
        load_two_blocks();
        const fs::path target = folder / "out.dem";
        make_target(target, kind);
        return target;
    }
    fs::path folder;
};

TEST_F(WriteDemoFileTest, EachFailingStepLeavesTheTargetAndTheFolderAsTheyWere) {
    struct row {
        const char* what;
        target_kind kind;
        write_step step;
        int call;
    };
    const row rows[] = {
        {"header write, new file", target_kind::none, write_step::write, 1},
        {"second block's write, new file", target_kind::none, write_step::write, 3},
        {"first block's flush, new file", target_kind::none, write_step::flush, 1},
        {"final flush, new file", target_kind::none, write_step::flush, 3},
        {"close, new file", target_kind::none, write_step::close, 1},
        {"rename, new file", target_kind::none, write_step::rename, 1},
        {"first block's write, old file", target_kind::regular, write_step::write, 2},
        {"final flush, old file", target_kind::regular, write_step::flush, 3},
        {"close, old file", target_kind::regular, write_step::close, 1},
        {"rename, old file", target_kind::regular, write_step::rename, 1},
        {"header write, in place", target_kind::linked, write_step::write, 1},
        {"second block's flush, in place", target_kind::linked, write_step::flush, 2},
        {"close, in place", target_kind::linked, write_step::close, 1},
    };
    for (const row& r : rows) {
        const fs::path target = start_case(r.kind, r.step, r.call);
        roll = 20;
        const std::vector<std::string> before = names();
        EXPECT_FALSE(writedemo(target.string(), 4, 2, 5)) << r.what;
        EXPECT_EQ(names(), before) << r.what << ": a file was left behind or removed";
        if (r.kind != target_kind::none) {
            EXPECT_EQ(demo::read_file(target.string()), old_bytes) << r.what;
        }
        EXPECT_EQ(roll, 20) << r.what;
        EXPECT_EQ(net_message[1].angles[2], 6.0F) << r.what;
        EXPECT_EQ(seam.steps.front(), write_step::begin) << r.what;
        EXPECT_EQ(seam.steps.back(), write_step::failed) << r.what;
    }
}

TEST_F(WriteDemoFileTest, TheSeamSeesEveryStepOfAGoodWrite) {
    // Two blocks: the header and each block are written (3 writes), each block is
    // flushed and the file once more before its close (3 flushes); a fresh file is
    // renamed over the name, a file with a second link is written in place.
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
        const fs::path target = start_case(r.kind, write_step::begin, 0);
        ASSERT_TRUE(writedemo(target.string(), 4, 2, 5)) << r.what;
        EXPECT_EQ(steps_of(write_step::write), 3) << r.what;
        EXPECT_EQ(steps_of(write_step::flush), 3) << r.what;
        EXPECT_EQ(steps_of(write_step::close), 1) << r.what;
        EXPECT_EQ(steps_of(write_step::rename), r.renames) << r.what;
        EXPECT_EQ(seam.steps.front(), write_step::begin) << r.what;
        EXPECT_EQ(seam.steps.back(), write_step::succeeded) << r.what;
        const demo::bytes expected =
            demo::file().track(4).block({4, 5, 5}, {0xCC}).block({1, 2, 10}, {0xAA, 0xBB}).data();
        EXPECT_EQ(demo::read_file(target.string()), expected) << r.what;
        if (r.kind == target_kind::linked) {
            EXPECT_EQ(demo::read_file(target.string() + ".other"), expected) << r.what;
        }
    }
}

TEST_F(WriteDemoFileTest, TheSeamIsOffAfterTheReset) {
    reset_all();
    EXPECT_EQ(write_hook, nullptr);
}

} // namespace
