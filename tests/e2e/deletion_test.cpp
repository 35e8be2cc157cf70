// End-to-end tests of the block deletion.
#include "e2e.h"

#include <string>
#include <vector>

namespace e2e {
namespace {

using DeletionTest = Session;

// Output from a block prompt answered with -4 up to the START question. The END question is left
// to the caller, since a listing or a cancel can come before it.
std::string deletion(int count) {
    return block_prompt + "preparing to delete block(s)..\n" + start_prompt(count);
}
// Printed when a deletion went through. A cancel or a refusal prints its own line instead, and
// chosen(-4) follows in each of the three cases.
const std::string done =
    "deletion successful. time segments have not been updated (for future ref.)\n";

// The roll-0 write of the current order, then the slots of the written blocks
// recovered from their first angle (timed_demo gives block k the angle k).
std::vector<int> written_slots(const Session& s, const std::string& file) {
    // The parser hands back the track too, which is not used here. A failed parse is recorded, but
    // EXPECT_TRUE does not return, so the slots then come from whatever blocks holds.
    int track = 0;
    std::vector<demo::parsed_block> blocks;
    EXPECT_TRUE(demo::parse(demo::read_file(s.path(file)), track, blocks));
    std::vector<int> slots;
    for (const demo::parsed_block& b : blocks)
        slots.push_back(static_cast<int>(b.angles[0]));
    return slots;
}

// The numbers 0 to count - 1 without first to last, both ends included. With first above last
// nothing is left out, so range_except(20, 1, 0) is the whole demo.
std::vector<int> range_except(int count, int first, int last) {
    std::vector<int> out;
    for (int k = 0; k < count; ++k)
        if (k < first || k > last)
            out.push_back(k);
    return out;
}

// Answers in the order of the prompts: write, CD track 1, file name, step 0. The program is back
// at the block prompt afterwards, so each use adds -1 to leave.
const std::string write_o = "-2\n1\no.dem\n0\n";

TEST_F(DeletionTest, RangesCutOutOfTheWrittenDemo) {
    save("d.dem", timed_demo(250));
    // One inner block, the last block, a longer range, and the whole demo, which leaves no block.
    const struct { int first, last; } cases[] = {{7, 7}, {249, 249}, {100, 110}, {0, 249}};
    for (const auto& c : cases) {
        const std::string answers = std::to_string(c.first) + "\n" + std::to_string(c.last) + "\n";
        const program_run r = run("d\n-4\n" + answers + write_o + "-1\n");
        // Both ends are deleted too: 100 to 110 takes 11 blocks and leaves 239.
        const int left = 250 - (c.last - c.first + 1);
        EXPECT_EQ(r.out, opening(3, 250) + deletion(250) + end_prompt(250) + done + chosen(-4) +
                             block_prompt + "preparing to write..\n" + track_prompt + file_prompt +
                             step_prompt + chosen(-2) + block_prompt + "ABORTING\n")
            << c.first;
        EXPECT_EQ(written_slots(*this, "o.dem"), range_except(250, c.first, c.last)) << c.first;
        EXPECT_EQ(static_cast<int>(written_slots(*this, "o.dem").size()), left);
    }
}

TEST_F(DeletionTest, AllBlocksDeletedWritesTheHeaderOnly) {
    save("d.dem", timed_demo(5));
    const program_run r = run("d\n-4\n0\n4\n0\n" + write_o + "-1\n");
    EXPECT_NE(r.out.find(done + chosen(-4) + block_prompt + "Bogus value (0) chosen"),
              std::string::npos);
    const demo::bytes out = demo::read_file(path("o.dem"));
    // The 1 is the track answered in write_o, not the 3 that timed_demo stores by default.
    EXPECT_EQ(std::string(out.begin(), out.end()), "1\n");
}

TEST_F(DeletionTest, TraceAfterADeletionShowsTheBlockThatMovedUp) {
    save("d.dem", timed_demo(100));
    // Of 100 blocks 90 stay, at positions 0 to 89, so 90 is the first number refused.
    const program_run r = run("d\n-4\n10\n19\n10\n90\n-1\n");
    // position 10 is now the block loaded as 20, and position 90 no longer exists
    EXPECT_NE(r.out.find(done + chosen(-4) + block_prompt +
                         "------------------------\n"
                         "xyz: 20.000000000 -20.000000000"),
              std::string::npos);
    EXPECT_NE(r.out.find("Bogus value (90) chosen - doesnt exist!\n"), std::string::npos);
}

TEST_F(DeletionTest, MinusOneListsAndAsksTheSameQuestionAgain) {
    save("d.dem", timed_demo(20));
    // The listing takes every tenth block, so 20 blocks give two lines.
    const std::string listing = time_line(0, block_time(0)) + time_line(10, block_time(10));
    const program_run r = run("d\n-4\n-1\n3\n-1\n5\n" + write_o + "-1\n");
    EXPECT_EQ(r.out, opening(3, 20) + deletion(20) + listing + start_prompt(20) + end_prompt(20) +
                         listing + end_prompt(20) + done + chosen(-4) + block_prompt +
                         "preparing to write..\n" + track_prompt + file_prompt + step_prompt +
                         chosen(-2) + block_prompt + "ABORTING\n");
    EXPECT_EQ(written_slots(*this, "o.dem"), range_except(20, 3, 5)); // START kept its value
}

TEST_F(DeletionTest, CancelAtEitherQuestionChangesNothing) {
    save("d.dem", timed_demo(20));
    for (const char* answers : {"-2\n", "-3\n", "-100\n", "4\n-2\n", "4\n-100\n"}) {
        // write_o begins with -2, which cancels at a deletion question but writes at the block
        // prompt, so the write works only if the cancel has returned there.
        const program_run r = run("d\n-4\n" + std::string(answers) + write_o + "-1\n");
        EXPECT_NE(r.out.find("Aborting...\n" + chosen(-4)), std::string::npos) << answers;
        EXPECT_EQ(written_slots(*this, "o.dem"), range_except(20, 1, 0)) << answers;
    }
}

TEST_F(DeletionTest, RangesOutsideTheDemoAreRefused) {
    save("d.dem", timed_demo(20));
    const struct {
        const char* answers;
        const char* line;
    } cases[] = {
        {"5\n4\n",
         "Range 5 - 4 not deleted: START and END must satisfy 0 <= START <= END <= 19.\n"},
        {"0\n20\n",
         "Range 0 - 20 not deleted: START and END must satisfy 0 <= START <= END <= 19.\n"},
        {"25\n30\n",
         "Range 25 - 30 not deleted: START and END must satisfy 0 <= START <= END <= 19.\n"},
    };
    for (const auto& c : cases) {
        const program_run r = run("d\n-4\n" + std::string(c.answers) + write_o + "-1\n");
        // The END question before the refusal shows that START is not checked by itself: 25 is
        // still followed by that question.
        EXPECT_NE(r.out.find(end_prompt(20) + c.line + chosen(-4)), std::string::npos) << c.answers;
        EXPECT_EQ(written_slots(*this, "o.dem"), range_except(20, 1, 0)) << c.answers;
    }
}

TEST_F(DeletionTest, TwoDeletionsInARowWorkOnTheOrderLeft) {
    save("d.dem", timed_demo(30));
    // first cut 5..9 (25 left), then positions 5..6, which now hold slots 10 and 11
    const program_run r = run("d\n-4\n5\n9\n-4\n5\n6\n" + write_o + "-1\n");
    EXPECT_NE(r.out.find(done + chosen(-4) + deletion(25) + end_prompt(25) + done),
              std::string::npos);
    // Slots 5 to 9 and then 10 and 11 are gone, which makes one gap from 5 to 11.
    EXPECT_EQ(written_slots(*this, "o.dem"), range_except(30, 5, 11));
}

TEST_F(DeletionTest, ListingAfterADeletionShowsSlotsAndTheTimeJump) {
    save("d.dem", timed_demo(100));
    const program_run r = run("d\n-4\n5\n14\n-3\n-1\n");
    std::string listing;
    // The listing steps through positions but prints slots: position 10 holds slot 20, whose time
    // is 0.5 + 20 / 4 = 5.5.
    for (int p = 0; p < 90; p += 10) {
        const int slot = p < 5 ? p : p + 10;
        listing += time_line(slot, block_time(slot));
    }
    EXPECT_NE(r.out.find(done + chosen(-4) + block_prompt + "showing time values..\n" + listing +
                         chosen(-3)),
              std::string::npos);
}

TEST_F(DeletionTest, NotANumberAtAQuestionIsAskedAgain) {
    save("d.dem", timed_demo(20));
    // Each word is refused at its own question, and START = END = 2 then deletes one block.
    const program_run r = run("d\n-4\nfirst\n2\nlast\n2\n-1\n");
    EXPECT_EQ(r.out, opening(3, 20) + deletion(20) +
                         "'first' is not a number; please type a number.\n" + start_prompt(20) +
                         end_prompt(20) + "'last' is not a number; please type a number.\n" +
                         end_prompt(20) + done + chosen(-4) + block_prompt + "ABORTING\n");
}

} // namespace
} // namespace e2e
