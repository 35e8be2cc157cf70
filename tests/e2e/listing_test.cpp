// End-to-end tests of the time listing and its page prompt.
#include "e2e.h"

#include <string>

namespace e2e {
namespace {

using ListingTest = Session;

// The listing lines for positions first, first + 10, … below `last` of timed_demo.
std::string lines(int first, int last) {
    std::string out;
    for (int p = first; p < last; p += 10)
        out += time_line(p, block_time(p));
    return out;
}

TEST_F(ListingTest, ShortListingsNeverPrompt) {
    const struct {
        int blocks;
        std::string listing;
    } cases[] = {
        {1, lines(0, 1)},
        {10, lines(0, 10)},   // one line
        {11, lines(0, 11)},   // positions 0 and 10
        {250, lines(0, 250)}, // 25 lines and no prompt
        {251, lines(0, 250) + page_prompt + lines(250, 251)},
    };
    for (const auto& c : cases) {
        save("d.dem", timed_demo(c.blocks));
        const program_run r = run("d\n-3\n-1\n");
        EXPECT_EQ(r.out, opening(3, c.blocks) + block_prompt + "showing time values..\n" +
                             c.listing + chosen(-3) + block_prompt + "ABORTING\n")
            << c.blocks;
    }
}

TEST_F(ListingTest, FirstPromptTakesTheLeftoverLineFeedAndTheSecondWaits) {
    save("d.dem", timed_demo(520));
    const std::string head = opening(3, 520) + block_prompt + "showing time values..\n" +
                             lines(0, 250) + page_prompt + lines(250, 500) + page_prompt;
    const program_run enter = run("d\n-3\n\n-1\n");
    EXPECT_EQ(enter.out, head + lines(500, 520) + chosen(-3) + block_prompt + "ABORTING\n");
    const program_run stop = run("d\n-3\nn\n-1\n");
    EXPECT_EQ(stop.out, head + chosen(-3) + block_prompt + "ABORTING\n");
    // CR LF line ends behave like LF: the CR LF after -3 answers the first prompt.
    const program_run crlf = run("d\r\n-3\r\n\r\n-1\r\n");
    EXPECT_EQ(crlf.out, head + lines(500, 520) + chosen(-3) + block_prompt + "ABORTING\n");
    // The CR LF after -3 is one answer, so the n on the next line answers the second
    // prompt; a CR taken on its own would leave the LF for it instead.
    const program_run crlf_stop = run("d\r\n-3\r\nn\r\n-1\r\n");
    EXPECT_EQ(crlf_stop.out, head + chosen(-3) + block_prompt + "ABORTING\n");
    // Only a lower-case n ends the listing.
    const program_run upper = run("d\n-3\nN\n-1\n");
    EXPECT_EQ(upper.out, head + lines(500, 520) + chosen(-3) + block_prompt + "ABORTING\n");
}

// Regression: a CR that no LF follows is a reply of its own, and the character
// behind it stays for the next prompt.
TEST_F(ListingTest, ALoneCarriageReturnAnswersOnePromptAndKeepsWhatFollows) {
    save("d.dem", timed_demo(751)); // 76 lines: three page prompts
    const std::string head = opening(3, 751) + block_prompt + "showing time values..\n" +
                             lines(0, 250) + page_prompt +  // takes the line feed after -3
                             lines(250, 500) + page_prompt; // waits, takes the CR
    const std::string stopped_at_third =
        head + lines(500, 750) + page_prompt + chosen(-3) + block_prompt + "ABORTING\n";
    // The n behind the CR answers the third prompt and ends the listing.
    EXPECT_EQ(run("d\n-3\n\rn\n-1\n").out, stopped_at_third);
    // A CR LF pair is one reply, so again the n answers the third prompt.
    EXPECT_EQ(run("d\n-3\n\r\nn\n-1\n").out, stopped_at_third);
}

TEST_F(ListingTest, EachCharacterOfAReplyAnswersOnePrompt) {
    save("d.dem", timed_demo(1251)); // 126 lines: five page prompts
    const program_run r = run("d\n-3\nxy\nn\n-1\n");
    EXPECT_EQ(r.out, opening(3, 1251) + block_prompt + "showing time values..\n" + lines(0, 250) +
                         page_prompt +                     // takes the line feed after -3
                         lines(250, 500) + page_prompt +   // waits, takes x
                         lines(500, 750) + page_prompt +   // takes y
                         lines(750, 1000) + page_prompt +  // takes the line feed
                         lines(1000, 1250) + page_prompt + // waits, takes n
                         chosen(-3) + block_prompt + "ABORTING\n");
}

TEST_F(ListingTest, EndOfInputAtThePagePromptEndsTheProgram) {
    save("d.dem", timed_demo(520));
    const program_run r = run("d\n-3\n");
    EXPECT_EQ(r.out, opening(3, 520) + block_prompt + "showing time values..\n" + lines(0, 250) +
                         page_prompt + lines(250, 500) + page_prompt + end_of_input);
    EXPECT_EQ(r.status, 0);
}

TEST_F(ListingTest, BlocksWithoutATimeValueAreListedPlainly) {
    demo::file f;
    f.track(-1);
    for (int k = 0; k < 21; ++k) {
        demo::payload p;
        if (k == 0)
            p.nop(); // no time message at all, as in the sign-on blocks of real demos
        else if (k == 10)
            p.byte(7).byte(0); // a time message cut short by the payload's end
        else
            p.time(block_time(k));
        f.block({0, 0, 0}, p);
    }
    save("d.dem", f);
    const std::string none = " no time value (the block holds no time message);\n";
    const program_run r = run("d\n-3\n-1\n");
    EXPECT_EQ(r.out, opening(-1, 21) + block_prompt + "showing time values..\n" +
                         "Frame 0: " + none + "Frame 10: " + none + time_line(20, block_time(20)) +
                         chosen(-3) + block_prompt + "ABORTING\n");
}

} // namespace
} // namespace e2e
