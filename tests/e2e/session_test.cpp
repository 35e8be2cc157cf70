// End-to-end tests of start-up and the command loop, driven through the real binary.
#include "e2e.h"

#include <filesystem>
#include <string>

namespace e2e {
namespace {

using SessionTest = Session;

// The trace of a block of timed_demo.
std::string timed_trace(int k) {
    const auto angle = static_cast<float>(k);
    // The svc_time message takes five bytes, one for its id and four for the float, so svc_nop is
    // expected at offset 5 and, being one byte long, brings the block to 6. Negating the float
    // rather than the int matters for k = 0: the second angle is then -0.0, which keeps its sign,
    // where an int would give plain 0.
    return "------------------------\n" + angles_line({angle, -angle, 45.0F}) +
           name_line("svc_time", 0) + "}\n" +
           line("  Time =  %8.8f;\n", static_cast<double>(block_time(k))) + "}\n" +
           name_line("svc_nop", 5) + "}\n}\n" + end_line(6);
}

TEST_F(SessionTest, OpensTracesAndAborts) {
    save("run.dem", timed_demo(3, 2));
    // Typing run opens run.dem, because a name without a dot gets the extension added. The three
    // inputs are the name, a block number and -1, which ends the command loop.
    const program_run r = run("run\n1\n-1\n");
    EXPECT_EQ(r.out, opening(2, 3) + block_prompt + timed_trace(1) + chosen(1) + block_prompt +
                         "ABORTING\n");
    EXPECT_EQ(r.status, 0);
}

// A name that already holds a dot is tried as typed; otherwise .dem is appended. The failure is
// final: the output stops after the error, with no second name prompt.
TEST_F(SessionTest, MissingDemoShowsTheNameAsTried) {
    const struct {
        const char* typed;
        const char* tried;
    } cases[] = {{"nothere", "nothere.dem"}, {"nothere.x", "nothere.x"}};
    for (const auto& c : cases) {
        const program_run r = run(std::string(c.typed) + "\n");
        EXPECT_EQ(r.out, banner + name_prompt + "ERROR: couldn't open " + c.tried + "!\n");
    }
}

TEST_F(SessionTest, LongNamesAreOpenedWhole) {
    // The name has 41 characters, 45 with the extension, so a reader that cut it at sixteen would
    // look for a file that does not exist.
    const std::string name = "a-demo-name-far-longer-than-sixteen-bytes";
    save(name + ".dem", timed_demo(1));
    const program_run r = run(name + "\n-1\n");
    EXPECT_EQ(r.out, opening(3, 1) + block_prompt + "ABORTING\n");
}

TEST_F(SessionTest, BogusValuesAndCommandNumbers) {
    save("d.dem", timed_demo(2));
    // 2 equals the count; -5 and -100 lie below the commands; 0x10 and 010 are 16 and 8
    const program_run r = run("d.dem\n2\n-5\n-100\n0x10 010\n-1\n");
    std::string expected = opening(3, 2);
    // The message shows the parsed value in decimal, so 0x10 comes back as 16. A rejected number
    // is still echoed by chosen(v) before the next prompt.
    for (const int v : {2, -5, -100, 16, 8})
        expected += block_prompt + "Bogus value (" + std::to_string(v) +
                    ") chosen - doesnt exist!\n" + chosen(v);
    expected += block_prompt + "ABORTING\n";
    EXPECT_EQ(r.out, expected);
}

TEST_F(SessionTest, TwoNumbersOnOneLineAndOctalHexBlocks) {
    save("d.dem", timed_demo(20));
    // Input is taken number by number, not line by line, so each number gets its own prompt even
    // when two share a line. Twenty blocks make 8, 10 and 16 all valid, so reading 010 as decimal
    // would trace block 10 and fail the comparison.
    const program_run r = run("d\n0 1\n010 0x10\n-1\n");
    EXPECT_EQ(r.out, opening(3, 20) + block_prompt + timed_trace(0) + chosen(0) + block_prompt +
                         timed_trace(1) + chosen(1) + block_prompt + timed_trace(8) + chosen(8) +
                         block_prompt + timed_trace(16) + chosen(16) + block_prompt + "ABORTING\n");
}

TEST_F(SessionTest, NotANumberIsReportedAndAskedAgain) {
    save("d.dem", timed_demo(1));
    // Each token is accepted or refused whole: 5x must not yield 5 and leave x behind, and 08
    // fails because its leading zero makes it octal, where 8 is no digit. Unlike a bogus value, a
    // refused token produces no chosen() text.
    const program_run r = run("d\nfive 5x 08 -\n-1\n");
    std::string expected = opening(3, 1);
    for (const char* token : {"five", "5x", "08", "-"})
        expected += block_prompt + "'" + token + "' is not a number; please type a number.\n";
    expected += block_prompt + "ABORTING\n";
    EXPECT_EQ(r.out, expected);
}

TEST_F(SessionTest, EndOfInputEndsCleanlyAtEveryPrompt) {
    save("d.dem", timed_demo(30));
    const struct {
        const char* what;
        std::string input;
        std::string tail; // output after the opening
    } cases[] = {
        {"block prompt", "d\n", block_prompt + end_of_input},
        {"after a command", "d\n0\n",
         block_prompt + timed_trace(0) + chosen(0) + block_prompt + end_of_input},
        {"writer's track question", "d\n-2\n",
         block_prompt + "preparing to write..\n" + track_prompt + end_of_input},
        {"writer's name question", "d\n-2 1\n",
         block_prompt + "preparing to write..\n" + track_prompt + file_prompt + end_of_input},
        {"writer's step question", "d\n-2 1 out.dem\n",
         block_prompt + "preparing to write..\n" + track_prompt + file_prompt + step_prompt +
             end_of_input},
        {"deletion's START", "d\n-4\n",
         block_prompt + "preparing to delete block(s)..\n" + start_prompt(30) + end_of_input},
        {"deletion's END", "d\n-4 3\n",
         block_prompt + "preparing to delete block(s)..\n" + start_prompt(30) + end_prompt(30) +
             end_of_input},
    };
    for (const auto& c : cases) {
        const program_run r = run(c.input);
        EXPECT_EQ(r.out, opening(3, 30) + c.tail) << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
    }
    // This case stands outside the table because input ends before a demo is opened, so there is
    // no opening to expect.
    const program_run at_name = run("");
    EXPECT_EQ(at_name.out, banner + name_prompt + end_of_input);
    // The writer was cut off at its step question after it had been given out.dem, and must not
    // have created the file by then.
    EXPECT_FALSE(std::filesystem::exists(path("out.dem")));
}

TEST_F(SessionTest, HeaderWithCarriageReturnAndAWhiteSpaceLength) {
    demo::file f;
    demo::payload p; // 32 bytes: its length field begins with the byte 0x20
    for (int i = 0; i < 32; ++i)
        p.nop();
    // The length is stored low byte first, so the byte right after the newline is 0x20, a space. A
    // header reader that skips white space past the line end would swallow it and misread the
    // length.
    f.header("3   \r\n").block({0, 0, 0}, p);
    save("d.dem", f);
    const program_run r = run("d\n-1\n");
    EXPECT_EQ(r.out, opening(3, 1) + block_prompt + "ABORTING\n");
}

TEST_F(SessionTest, ANegativeLengthEndsTheBlocks) {
    demo::file f;
    // Four 0xFF bytes read as a signed 32-bit length give -1. The complete block before them must
    // stay usable.
    f.track(1).block({0, 0, 0}, demo::bytes{1}).raw({0xFF, 0xFF, 0xFF, 0xFF});
    save("d.dem", f);
    const program_run r = run("d\n1\n-1\n");
    // Only block 0 was kept, so the count is 1 and block 1 is out of range.
    EXPECT_EQ(r.out, opening(1, 1) + block_prompt + "Bogus value (1) chosen - doesnt exist!\n" +
                         chosen(1) + block_prompt + "ABORTING\n");
    // The warning goes to the error stream, leaving the normal output unchanged, and it numbers
    // blocks from 0 as the prompt does.
    EXPECT_EQ(r.err, "warning: block 1 declares a negative length (-1); the file is not read past "
                     "it (is it a demo?)\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(SessionTest, EveryBlockOfALongDemoLoads) {
    // Two pieces of the store and one block more; the last block is block 131072.
    const int count = 2 * 65536 + 1;
    demo::file f;
    f.track(1);
    for (int k = 0; k < count; ++k)
        f.block({0, 0, 0}, demo::bytes{1});
    save("d.dem", f);
    // With 131073 blocks, 131072 is the last valid number and 131073 the first invalid one, so
    // both sides of the limit are checked.
    const program_run r = run("d\n131072\n131073\n-1\n");
    EXPECT_EQ(r.out, opening(1, count) + block_prompt +
                         "------------------------\nxyz: 0.000000000 0.000000000 0.000000000\n"
                         "svc_nop:  0;\n}\n}\nEND OF MESSAGE:  0;\n" +
                         chosen(131072) + block_prompt +
                         "Bogus value (131073) chosen - doesnt exist!\n" + chosen(131073) +
                         block_prompt + "ABORTING\n");
}

TEST_F(SessionTest, EmptyDemoHasOnlyBogusBlocks) {
    demo::file f;
    f.track(2);
    save("d.dem", f);
    // A track line alone is a valid demo with a count of 0, so even block 0 is out of range.
    const program_run r = run("d\n0\n-1\n");
    EXPECT_EQ(r.out, opening(2, 0) + block_prompt + "Bogus value (0) chosen - doesnt exist!\n" +
                         chosen(0) + block_prompt + "ABORTING\n");
}

} // namespace
} // namespace e2e
