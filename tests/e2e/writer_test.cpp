// End-to-end tests of the writer: the dialogue, the camera roll and failed writes.
#include "e2e.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {
namespace {

// Answers of one write.
std::string write_answers(const std::string& track, const std::string& name,
                          const std::string& step) {
    return "-2\n" + track + "\n" + name + "\n" + step + "\n";
}

std::string write_dialogue() {
    return block_prompt + "preparing to write..\n" + track_prompt + file_prompt + step_prompt;
}

class WriterTest : public Session {
  protected:
    void SetUp() override {
        Session::SetUp();
        source = timed_demo(100);
        save("in.dem", source);
    }
    // The written file's blocks; fails the test when its layout is wrong.
    std::vector<demo::parsed_block> written(const std::string& name, int& track) const {
        std::vector<demo::parsed_block> blocks;
        EXPECT_TRUE(demo::parse(demo::read_file(path(name)), track, blocks)) << name;
        return blocks;
    }
    std::vector<float> rolls(const std::string& name) const {
        int track = 0;
        std::vector<float> out;
        for (const demo::parsed_block& b : written(name, track))
            out.push_back(b.angles[2]);
        return out;
    }
    demo::file source;
};

// The roll arithmetic is tabled in the unit tests (RollStepTest); this runs it
// through the program: two writes, the second going on from the first.
TEST_F(WriterTest, RollOfStepFiveRunsOnOverTwoWrites) {
    const program_run r = run("in\n" + write_answers("-1", "a.dem", "5") +
                              write_answers("-1", "b.dem", "5") + "-1\n");
    EXPECT_EQ(r.out, opening(3, 100) + write_dialogue() + chosen(-2) + write_dialogue() +
                         chosen(-2) + block_prompt + "ABORTING\n");
    const std::vector<float> a = rolls("a.dem");
    const std::vector<float> b = rolls("b.dem");
    ASSERT_EQ(a.size(), 100U);
    ASSERT_EQ(b.size(), 100U);
    for (int k = 0; k < 71; ++k)
        EXPECT_EQ(a[k], 5.0F * static_cast<float>(k + 1)) << k; // 5 .. 355
    EXPECT_EQ(a[71], 0.0F);                                     // the 72nd block
    for (int k = 72; k < 100; ++k)
        EXPECT_EQ(a[k], 5.0F * static_cast<float>(k - 71)) << k; // 5 .. 140
    EXPECT_EQ(a[99], 140.0F);
    EXPECT_EQ(b[0], 145.0F);
}

TEST_F(WriterTest, RoundTripKeepsBlocksAndHeaderFollowsTheAnswer) {
    const struct {
        const char* answer;
        const char* header;
    } tracks[] = {{"-1", "-1\n"}, {"010", "8\n"}, {"0x10", "16\n"}, {"2", "2\n"}};
    int expected_track = 0;
    std::vector<demo::parsed_block> original;
    ASSERT_TRUE(demo::parse(source.data(), expected_track, original));
    for (const auto& t : tracks) {
        run("in\n" + write_answers(t.answer, "o.dem", "0") + "-1\n");
        const demo::bytes out = demo::read_file(path("o.dem"));
        const std::string header = t.header;
        ASSERT_GE(out.size(), header.size());
        EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(header.size())), header);
        int track = 0;
        const std::vector<demo::parsed_block> blocks = written("o.dem", track);
        ASSERT_EQ(blocks.size(), original.size());
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            EXPECT_EQ(blocks[k].length, original[k].length);
            EXPECT_EQ(blocks[k].angles[0], original[k].angles[0]);
            EXPECT_EQ(blocks[k].angles[1], original[k].angles[1]);
            EXPECT_EQ(blocks[k].angles[2], 0.0F);
            EXPECT_EQ(blocks[k].data, original[k].data);
        }
    }
}

TEST_F(WriterTest, TraceAfterAWriteShowsTheNewRoll) {
    const program_run r = run("in\n" + write_answers("1", "a.dem", "5") + "2\n-1\n");
    EXPECT_NE(r.out.find("xyz: 2.000000000 -2.000000000 15.000000000\n"), std::string::npos);
}

TEST_F(WriterTest, EmptyDemoWritesOnlyTheHeader) {
    demo::file empty;
    empty.track(4);
    save("empty.dem", empty);
    run("empty\n" + write_answers("-1", "o.dem", "5") + "-1\n");
    const demo::bytes out = demo::read_file(path("o.dem"));
    EXPECT_EQ(std::string(out.begin(), out.end()), "-1\n");
}

TEST_F(WriterTest, LongOutputNameIsUsedWhole) {
    const std::string name = "an-output-name-much-longer-than-twelve-bytes.dem";
    run("in\n" + write_answers("1", name, "0") + "-1\n");
    EXPECT_TRUE(std::filesystem::exists(path(name)));
}

TEST_F(WriterTest, OverwritingTheLoadedDemoGivesTheNewContent) {
    run("in\n" + write_answers("9", "in.dem", "5") + "-1\n");
    int track = 0;
    const std::vector<demo::parsed_block> blocks = written("in.dem", track);
    EXPECT_EQ(track, 9);
    ASSERT_EQ(blocks.size(), 100U);
    EXPECT_EQ(blocks[0].angles[2], 5.0F);
}

// Files in the test folder other than the program's own stdin and stdout.
std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name != ".stdin" && name != ".stdout")
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(WriterTest, FailedOpenChangesNothing) {
    const program_run r = run("in\n" + write_answers("1", "no/such/dir/o.dem", "5") +
                              write_answers("1", "a.dem", "5") + "-1\n");
    EXPECT_EQ(r.out, opening(3, 100) + write_dialogue() + "not successful.\n" + chosen(-2) +
                         write_dialogue() + chosen(-2) + block_prompt + "ABORTING\n");
    EXPECT_EQ(r.err, "kelvane: no/such/dir/o.dem: cannot write: No such file or directory\n");
    EXPECT_EQ(rolls("a.dem")[0], 5.0F); // the failed write did not move the roll
    EXPECT_EQ(listing(folder), (std::vector<std::string>{"a.dem", "in.dem"}));
}

TEST_F(WriterTest, WriteFailingPartWayLeavesTheExistingFileAndTheRoll) {
    const std::string precious = "precious bytes\n";
    {
        demo::file keep;
        keep.header(precious);
        save("o.dem", keep);
    }
    // A file-size limit of 4 KiB stops the write after a few dozen blocks; the
    // ignored SIGXFSZ makes the write fail instead of killing the program.
    demo::file big;
    big.track(1);
    for (int k = 0; k < 200; ++k)
        big.block({0, 0, 0}, demo::bytes(100, 1));
    save("big.dem", big);
    const program_run r = run("big\n" + write_answers("1", "o.dem", "5") + "0\n-1\n",
                              "ulimit -f 4 && trap '' XFSZ &&");
    EXPECT_EQ(r.out.find(write_dialogue() + "not successful.\n" + chosen(-2)),
              opening(1, 200).size());
    // The trace after it meets the size limit on standard output too, which is said
    // after this line.
    // The reason is the system's: a Windows C library, under wine, reports the limit as
    // an invalid argument.
    const std::string reason = windows_binary() ? "Invalid argument" : "File too large";
    EXPECT_EQ(r.err.rfind("kelvane: o.dem: cannot write: " + reason + "\n", 0), 0U) << r.err;
    // The trace of block 0 shows its third angle unchanged.
    EXPECT_NE(r.out.find("xyz: 0.000000000 0.000000000 0.000000000\n"), std::string::npos);
    const demo::bytes kept = demo::read_file(path("o.dem"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), precious);
    EXPECT_EQ(listing(folder), (std::vector<std::string>{"big.dem", "in.dem", "o.dem"}));
}

TEST_F(WriterTest, ReadOnlyTargetIsRefused) {
    // Run as nobody when the tests run as root, for whom every file is writable; the
    // folder lets that user in and create files, so only the file's mode refuses.
    if (windows_binary() && running_as_root())
        GTEST_SKIP() << "wine runs only as the owner of its prefix, and root writes any file";
    demo::file keep;
    keep.header("keep\n");
    save("ro.dem", keep);
    std::filesystem::permissions(path("ro.dem"), std::filesystem::perms::owner_read);
    if (running_as_root())
        std::filesystem::permissions(folder, std::filesystem::perms::all);
    const program_run r = run("in\n" + write_answers("1", "ro.dem", "0") + "-1\n", unprivileged());
    EXPECT_EQ(r.out, opening(3, 100) + write_dialogue() + "not successful.\n" + chosen(-2) +
                         block_prompt + "ABORTING\n");
    EXPECT_EQ(r.err, "kelvane: ro.dem: cannot write: Permission denied\n");
    const demo::bytes kept = demo::read_file(path("ro.dem"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep\n");
    EXPECT_EQ(listing(folder), (std::vector<std::string>{"in.dem", "ro.dem"}));
}

} // namespace
} // namespace e2e
