// End-to-end tests of edits over level changes and of what the engine expects of an
// edited demo: times per level, whole blocks over a sign-on, carried blocks within
// the engine's size, pauses, and the warnings of edits that find nothing.
#include "edit_fixture.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace e2e {
namespace {

// Two levels: the fixture's blocks 0 to 12 (level 1, positions 0 to 12), then the
// whole fixture again (level 2, positions 13 to 26, its own server info at 13).
constexpr int level_2 = fixture_blocks - 1;

std::vector<block> two_levels(const std::map<int, payload>& extra = {}) {
    std::vector<block> blocks = fixture(extra);
    blocks.pop_back();
    for (const block& b : fixture())
        blocks.push_back(b);
    return blocks;
}

std::vector<int> all_of_two_but(const std::vector<int>& gone) {
    std::vector<int> out;
    for (int p = 0; p < 2 * fixture_blocks - 1; ++p)
        if (std::find(gone.begin(), gone.end(), p) == gone.end())
            out.push_back(p);
    return out;
}

using LevelsEditTest = Session;

TEST_F(LevelsEditTest, ContinuousTimeStaysInItsLevel) {
    const std::vector<block> original = two_levels();
    save("d.dem", file_of(original));
    // Blocks 3 and 4 (1.0, 1.25) lead to 1.5 for block 8: level 1's times after the
    // cut go down by 0.75; level 2 starts its clock afresh and keeps every time.
    std::vector<block> want = pick(original, all_of_two_but({5, 6, 7}));
    for (int p = 8; p < level_2; ++p)
        want[static_cast<std::size_t>(p - 3)].data = time_block(p, {}, 0.75F);
    const demo::file f = file_of(want);
    expect_edit(*this, run_args({"edit", "d.dem", "-o", "out.dem", "-d", "5-7", "-C"}), f,
                summary(3, "0.750", 0, 0, f.data().size()), "a cut in level 1");
    // A cut of level 2's first two times (1.0, 1.25): no time of level 2 comes before
    // it, so the next one (1.5) follows the first deleted and level 2's times after the
    // cut go down by 0.5, whatever level 1 wrote; level 1 keeps every time.
    std::vector<block> want_2 = pick(original, all_of_two_but({level_2 + 3, level_2 + 4}));
    for (int p = level_2 + 5; p < 2 * fixture_blocks - 1; ++p)
        want_2[static_cast<std::size_t>(p - 2)].data = time_block(p - level_2, {}, 0.5F);
    const demo::file f_2 = file_of(want_2);
    expect_edit(*this, run_args({"edit", "d.dem", "-o", "out.dem", "-d", "16-17", "-C"}), f_2,
                summary(2, "0.500", 0, 0, f_2.data().size()), "a cut at level 2's first time");
}

TEST_F(LevelsEditTest, WholeBlocksOverALevelChangeWarnAndCountSecondsPerLevel) {
    const std::vector<block> original = two_levels();
    save("d.dem", file_of(original));
    // Level 1 loses 2.75 to 3.25 (0.5 s, its level ends there), level 2 its sign-on
    // and the block of 1.0 up to the kept 1.25 (0.25 s).
    const demo::file whole = file_of(pick(original, all_of_two_but({10, 11, 12, 13, 14, 15, 16})));
    expect_edit(
        *this, run_args({"edit", "d.dem", "-o", "out.dem", "-d", "10-16", "--whole-blocks"}), whole,
        "kelvane: d.dem: warning: --delete 10-16 takes the server info or sign-on of level 2\n" +
            summary(7, "0.750", 0, 0, whole.data().size()),
        "whole blocks");
    // The carrying cut keeps the sign-on and removes the same seconds.
    const demo::file carried = file_of(pick(original, all_of_two_but({10, 11, 12, 16})));
    expect_edit(*this, run_args({"edit", "d.dem", "-o", "out.dem", "-d", "10-16"}), carried,
                summary(4, "0.750", 0, 0, carried.data().size()), "carrying");
}

TEST_F(LevelsEditTest, CarriedMessagesPastTheLimitGoInBlocksOfTheirOwnEachWithinIt) {
    // Block 6 holds six light styles of 1500 bytes each (1 + 1 + 1497 + 1): 9000
    // carried bytes, more than 8000, from one deleted block. They go in two blocks
    // of their own before block 7 (five styles, 7500 bytes, and the sixth), and
    // block 7 and every time after it stay as they were.
    std::vector<payload> styles(6);
    for (int k = 0; k < 6; ++k)
        styles[static_cast<std::size_t>(k)].lightstyle(k, std::string(1497, 'a' + k));
    const std::vector<block> original = fixture({{6, join(styles)}});
    ASSERT_EQ(original[6].data.size(), 9006U);
    save("d.dem", file_of(original));
    std::vector<block> want = pick(original, all_but({6}));
    const demo::vec3 angles = original[7].angles;
    want.insert(want.begin() + 6,
                block{angles, join({styles[0], styles[1], styles[2], styles[3], styles[4]})});
    want.insert(want.begin() + 7, block{angles, styles[5]});
    const demo::file f = file_of(want);
    expect_edit(*this, run_args({"edit", "d.dem", "-o", "out.dem", "-d", "6"}), f,
                summary(1, "0.250", 0, 6, f.data().size()), "two blocks' worth");
}

TEST_F(LevelsEditTest, APauseStillOnAtTheNextServerInfoKeepsTheLevelsLastBlock) {
    const std::vector<block> original = two_levels({{8, raw({24, 1})}});
    save("d.dem", file_of(original));
    // Paused from block 8 to the end of level 1: 9 to 11 go, 12 (its last) stays.
    std::vector<block> want = pick(original, all_of_two_but({9, 10, 11}));
    want[8].data = time_block(8);
    const demo::file f = file_of(want);
    expect_edit(*this, run_args({"edit", "d.dem", "-o", "out.dem", "--remove-pauses"}), f,
                summary(3, "0.750", 1, 0, f.data().size()), "a pause to the level's end");
}

TEST_F(LevelsEditTest, PausesTakeTheirAnnouncingPrints) {
    payload paused;
    paused.print("player paused the game\n").byte(24).byte(1);
    payload unpaused;
    unpaused.print("player unpaused the game\n").byte(24).byte(0);
    payload hello;
    hello.print("hello\n");
    const std::vector<block> original = fixture({{5, join({hello, paused})}, {8, unpaused}});
    save("d.dem", file_of(original));
    std::vector<block> want = pick(original, all_but({6, 7}));
    want[5].data = time_block(5, hello); // another print stays
    want[6].data = time_block(8);
    const demo::file f = file_of(want);
    expect_edit(*this, run_args({"edit", "d.dem", "-o", "out.dem", "--remove-pauses"}), f,
                summary(2, "0.500", 4, 0, f.data().size()), "two pauses' prints");
}

TEST_F(LevelsEditTest, TrimsAndFiltersThatFindNothingSayWhy) {
    const payload intermission = raw({30});
    struct row {
        const char* what;
        std::map<int, payload> extra;
        std::vector<std::string> options;
        std::string warning;
    };
    const std::vector<row> rows = {
        {"an intermission with no time before it in its level",
         {{1, intermission}},
         {"--trim-intermission", "0.5"},
         "--trim-intermission 0.5 cuts nothing: no block of level 1 up to its intermission "
         "holds a time to count from"},
        {"an intermission shorter than the seconds kept",
         {{11, intermission}},
         {"--trim-intermission", "5"},
         "--trim-intermission 5 cuts nothing: no intermission lasts longer"},
        {"a filter of a kind the demo lacks",
         {},
         {"--remove", "print"},
         "--remove print matches no message: the demo holds no print message"},
        {"a sound filter",
         {{5,
           [] {
               payload p;
               p.sound(1, 2, {0, 0, 0});
               return p;
           }()}},
         {"--remove", "sound:rocket"},
         "--remove sound:rocket matches no message: the demo holds 1 sound message, none of a "
         "sound whose name holds 'rocket'"},
    };
    for (const row& r : rows) {
        const std::vector<block> original = fixture(r.extra);
        save("d.dem", file_of(original));
        std::vector<std::string> args = {"edit", "d.dem", "-o", "out.dem"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const demo::file same = file_of(original);
        expect_edit(*this, run_args(args), same,
                    "kelvane: d.dem: warning: " + r.warning + "\n" +
                        summary(0, "0.000", 0, 0, same.data().size()),
                    r.what);
    }
}

} // namespace
} // namespace e2e
