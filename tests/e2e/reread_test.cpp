// End-to-end tests of the demo file read again after loading: a demo that shrinks on
// disk while it is open, a write whose target is the loaded demo itself (also through
// a hard link or a symbolic link), and input that cannot be read again (a FIFO).
#include "e2e.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace e2e {
namespace {

namespace fs = std::filesystem;

class ReadAgainTest : public Session {
  protected:
    void SetUp() override {
        if (windows_binary())
            GTEST_SKIP() << "a Windows program has no FIFOs or symbolic links here";
        Session::SetUp();
    }
    // in.dem as timed_demo(30) makes it, hard.dem a hard link and soft.dem a symbolic
    // link to it.
    void fresh_demo_and_links() const {
        fs::remove(path("hard.dem"));
        fs::remove(path("soft.dem"));
        save("in.dem", timed_demo(30));
        fs::create_hard_link(path("in.dem"), path("hard.dem"));
        fs::create_symlink("in.dem", path("soft.dem"));
    }
};

const std::string changed = "kelvane: in.dem: the demo changed on disk since it was loaded\n";

// The demo that a roll-0 write of blocks `first` to `last` of timed_demo gives: the
// CD track asked for, and every third angle 0.
demo::file written_timed(int first, int last, int track) {
    demo::file f;
    f.track(track);
    for (int k = first; k <= last; ++k) {
        demo::payload p;
        p.time(block_time(k)).nop();
        f.block({static_cast<float>(k), -static_cast<float>(k), 0.0F}, p);
    }
    return f;
}

// timed_demo gives each block a time message (5 bytes) and a nop behind its head.
constexpr int timed_block_bytes = 16 + 6;

TEST_F(ReadAgainTest, ADemoThatShrankOnDiskFailsEachJobThatReadsItAndWritesNothing) {
    save("in.dem", timed_demo(30));
    // The dialogue reads its answers from a FIFO; once its first block prompt shows
    // that loading is over, the demo loses its last ten blocks, then the rest of the
    // answers follow: a trace of block 25, the time listing, a write.
    {
        std::ofstream answers(path("answers"), std::ios::binary);
        answers << "25\n-3\n-2\n3\nout.dem\n0\n-1\n";
    }
    const std::string script =
        "mkfifo cmds && { " KELVANE_RUNNER " \"$0\" <cmds >out.txt 2>err.txt & pid=$!; "
        "exec 3>cmds; printf 'in\\n' >&3; i=0; "
        "until grep -q 'Enter block number' out.txt || [ $i -gt 3000 ]; do "
        "i=$((i + 1)); sleep 0.01; done; "
        "truncate -s " +
        std::to_string(2 + 20 * timed_block_bytes) +
        " in.dem; cat answers >&3; exec 3>&-; wait $pid; echo $? >status.txt; }";
    const program_run r = run_program("/bin/sh", folder, "", "", {"-c", script, KELVANE_BINARY});
    ASSERT_EQ(r.status, 0) << r.err;
    const demo::bytes out = demo::read_file(path("out.txt"));
    const demo::bytes err = demo::read_file(path("err.txt"));
    const demo::bytes status = demo::read_file(path("status.txt"));
    EXPECT_TRUE(same_text(opening(3, 30) + block_prompt + chosen(25) + block_prompt +
                              "showing time values..\n" + time_line(0, block_time(0)) +
                              time_line(10, block_time(10)) + chosen(-3) + block_prompt +
                              "preparing to write..\n" + track_prompt + file_prompt + step_prompt +
                              "not successful.\n" + chosen(-2) + block_prompt + "ABORTING\n",
                          std::string(out.begin(), out.end())));
    EXPECT_EQ(std::string(err.begin(), err.end()), changed + changed + changed);
    EXPECT_EQ(std::string(status.begin(), status.end()), "0\n");
    EXPECT_FALSE(fs::exists(path("out.dem")));
}

TEST_F(ReadAgainTest, ACommandWhoseDemoShrinksOnDiskFailsAndSaysSo) {
    // 60000 blocks (1.3 MB) give far more trace and listing text than a FIFO holds,
    // so the command waits on its output long before it has read the first MiB of
    // blocks; the demo is then cut to 100000 bytes and the rest of the text drained.
    save("in.dem", timed_demo(60000));
    for (const char* command : {"trace in.dem", "times --all in.dem"}) {
        const std::string script =
            std::string("rm -f out status.txt; mkfifo out && { ") + "{ " KELVANE_RUNNER " \"$0\" " +
            command +
            " >out 2>err.txt; echo $? >status.txt; } & "
            "exec 3<out; head -c 1000 <&3 >/dev/null; truncate -s 100000 in.dem; "
            "cat <&3 >/dev/null; exec 3<&-; wait; }";
        const program_run r =
            run_program("/bin/sh", folder, "", "", {"-c", script, KELVANE_BINARY});
        ASSERT_EQ(r.status, 0) << command << r.err;
        const demo::bytes err = demo::read_file(path("err.txt"));
        const demo::bytes status = demo::read_file(path("status.txt"));
        EXPECT_EQ(std::string(err.begin(), err.end()), changed) << command;
        EXPECT_EQ(std::string(status.begin(), status.end()), "1\n") << command;
        save("in.dem", timed_demo(60000));
    }
}

TEST_F(ReadAgainTest, AWriteOverTheLoadedDemoWritesTheBlocksItLoaded) {
    // Ten blocks are deleted first, so every kept block lies elsewhere in the new
    // file than in the old one; a second write after it still has them all.
    const std::string deletion = block_prompt + "preparing to delete block(s)..\n" +
                                 start_prompt(30) + end_prompt(30) +
                                 "deletion successful. time segments have not been updated "
                                 "(for future ref.)\n" +
                                 chosen(-4);
    const std::string write = block_prompt + "preparing to write..\n" + track_prompt + file_prompt +
                              step_prompt + chosen(-2);
    const demo::bytes expected = written_timed(10, 29, 5).data();
    for (const char* target : {"in.dem", "hard.dem", "soft.dem"}) {
        fs::remove(path("copy.dem"));
        fresh_demo_and_links();
        const program_run r =
            run(std::string("in\n-4\n0\n9\n-2\n5\n") + target + "\n0\n-2\n5\ncopy.dem\n0\n-1\n");
        EXPECT_TRUE(same_text(
            opening(3, 30) + deletion + write + write + block_prompt + "ABORTING\n", r.out))
            << target;
        EXPECT_EQ(r.err, "") << target;
        EXPECT_EQ(r.status, 0) << target;
        EXPECT_EQ(demo::read_file(path(target)), expected) << target;
        EXPECT_EQ(demo::read_file(path("copy.dem")), expected) << target;
    }
}

TEST_F(ReadAgainTest, AnEditWrittenOverItsOwnDemoWritesTheBlocksItLoaded) {
    const demo::bytes expected = written_timed(10, 29, 3).data();
    for (const char* target : {"in.dem", "hard.dem", "soft.dem"}) {
        fresh_demo_and_links();
        const program_run r =
            run_args({"edit", "in.dem", "-o", target, "-d", "0-9", "--whole-blocks"});
        EXPECT_EQ(r.status, 0) << target << r.err;
        EXPECT_EQ(demo::read_file(path(target)), expected) << target;
    }
}

TEST_F(ReadAgainTest, AFifoIsReadIntoMemoryAndServesEveryJob) {
    save("in.dem", timed_demo(30));
    ASSERT_EQ(mkfifo(path("pipe.dem").c_str(), 0600), 0);
    const std::string feed = "(cat in.dem > pipe.dem &) && ";
    std::string listing;
    for (int k = 0; k < 30; ++k)
        listing += time_line(k, block_time(k));
    const program_run times = run_program(KELVANE_BINARY, folder, "", feed + KELVANE_RUNNER,
                                          {"times", "--all", "pipe.dem"});
    EXPECT_EQ(times.status, 0) << times.err;
    EXPECT_TRUE(same_text(listing, times.out));
    EXPECT_EQ(times.err, "");
    const program_run edit =
        run_program(KELVANE_BINARY, folder, "", feed + KELVANE_RUNNER,
                    {"edit", "pipe.dem", "-o", "out.dem", "-d", "0-9", "--whole-blocks"});
    EXPECT_EQ(edit.status, 0) << edit.err;
    EXPECT_EQ(demo::read_file(path("out.dem")), written_timed(10, 29, 3).data());
}

} // namespace
} // namespace e2e
