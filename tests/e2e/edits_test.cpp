// End-to-end tests of the edits inside blocks: cuts that carry the game state,
// removals, pauses, trims, the repair of a cut-short end, the summary and warnings.
#include "edit_fixture.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace e2e {
namespace {

TEST_F(EditsTest, ACutCarriesEachKindOfStateIntoTheFirstKeptBlock) {
    payload kill;
    kill.killedmonster();
    const payload secret = raw({28});
    payload style_a;
    style_a.lightstyle(5, "a");
    payload style_m;
    style_m.lightstyle(5, "m");
    payload name;
    name.byte(13).byte(1).str("ranger");
    const payload frags = raw({14, 1, 3, 0});
    const payload colors = raw({17, 1, 0x4D});
    payload track;
    track.cdtrack(6, 6);
    const payload pause = raw({24, 1});
    const payload intermission = raw({30});
    payload print;
    print.print("said in the cut\n");
    struct row {
        const char* what;
        std::map<int, payload> extra; // in the blocks 5 to 7 that the cut deletes
        payload carried;              // what block 8 starts with afterwards
    };
    const std::vector<row> rows = {
        {"a kill", {{6, kill}}, kill},
        {"a secret", {{6, secret}}, secret},
        {"a light style, the last per style", {{5, style_a}, {7, style_m}}, style_m},
        {"a name", {{6, name}}, name},
        {"frags", {{6, frags}}, frags},
        {"colours", {{6, colors}}, colors},
        {"a CD track", {{6, track}}, track},
        {"a pause", {{6, pause}}, pause},
        {"an intermission", {{6, intermission}}, intermission},
        {"every kill, in order, and nothing of a print",
         {{5, join({kill, print})}, {6, join({style_a, kill})}},
         join({kill, style_a, kill})},
    };
    for (const row& r : rows) {
        const std::vector<block> original = fixture(r.extra);
        save("d.dem", file_of(original));
        std::vector<block> want = pick(original, all_but({5, 6, 7}));
        want[5].data = join({r.carried, want[5].data}); // block 8
        const int carried = r.what[0] == 'e' ? 3 : 1;
        const demo::file f = file_of(want);
        expect_edit(*this, run_args({"edit", "d.dem", "-o", "out.dem", "--delete", "5-7"}), f,
                    summary(3, "0.750", 0, carried, f.data().size()), r.what);
    }
}

TEST_F(EditsTest, CarriedMessagesGoInABlockOfTheirOwnWhenTheKeptBlockWouldGrowTooLarge) {
    payload kill;
    kill.killedmonster();
    payload style;
    style.lightstyle(2, "abc");
    // Block 8 holds 7994 bytes: its time (5), a print of 1 + 7986 + 1, its nop.
    payload big;
    big.print(std::string(7986, 'x'));
    std::vector<block> original = fixture({{6, join({kill, style})}, {8, big}});
    ASSERT_EQ(original[8].data.size(), 7994U);
    save("d.dem", file_of(original));
    std::vector<block> want = pick(original, all_but({5, 6, 7}));
    // The carried block: the kept block's angles, no time message.
    want.insert(want.begin() + 5, block{original[8].angles, join({kill, style})});
    const demo::file f = file_of(want);
    expect_edit(*this, run_args({"edit", "d.dem", "-o", "out.dem", "-d", "5-7"}), f,
                summary(3, "0.750", 0, 2, f.data().size()), "over 8000 bytes");
    // The dry run says where they go, by kind in file order.
    EXPECT_EQ(run_args({"edit", "d.dem", "-n", "-d", "5-7"}).out,
              "cut 1: blocks 5-7, times 1.500000 to 2.000000, 0.750 seconds removed\n"
              "  carried in blocks of their own before block 8: svc_killedmonster 1, "
              "svc_lightstyle 1\n");
    // Under 666 a block may hold 64000 bytes: the same messages go into the kept block.
    original = fixture({{6, join({kill, style})}, {8, big}}, 666);
    save("d.dem", file_of(original));
    want = pick(original, all_but({5, 6, 7}));
    want[5].data = join({kill, style, want[5].data});
    const demo::file wide = file_of(want);
    expect_edit(*this, run_args({"edit", "d.dem", "-o", "out.dem", "-d", "5-7"}), wide,
                summary(3, "0.750", 0, 2, wide.data().size()), "666, within 64000 bytes");
    // Seven bytes fit beside 7994 within 8000 (a kill and the 6-byte light style
    // make 7): they go into the kept block itself.
    original[8].data = time_block(8, [] {
        payload p;
        p.print(std::string(7985, 'x'));
        return p;
    }());
    ASSERT_EQ(original[8].data.size() + 7, 8000U);
    save("d.dem", file_of(original));
    want = pick(original, all_but({5, 6, 7}));
    want[5].data = join({kill, style, want[5].data});
    const demo::file g = file_of(want);
    expect_edit(*this, run_args({"edit", "d.dem", "-o", "out.dem", "-d", "5-7"}), g,
                summary(3, "0.750", 0, 2, g.data().size()), "exactly 8000 bytes");
}

TEST_F(EditsTest, RangesLeaveTheSignOnBlocksAndRestoreTheFinalDisconnect) {
    const std::vector<block> original = fixture();
    save("d.dem", file_of(original));
    // The sign-on blocks 0 to 2 stay; 3 and 4 go.
    const demo::file signon = file_of(pick(original, all_but({3, 4})));
    expect_edit(*this, run_args({"edit", "d.dem", "-o", "out.dem", "--delete", "0-4"}), signon,
                summary(2, "0.500", 0, 0, signon.data().size()), "a range over the sign-on");
    // A time range from 0 holds no sign-on block either.
    expect_edit(*this, run_args({"edit", "d.dem", "-o", "out.dem", "--delete-time", "0-1.25"}),
                signon, summary(2, "0.500", 0, 0, signon.data().size()), "a time range from 0");
    // A range of sign-on blocks only deletes nothing, with a warning.
    const demo::file same = file_of(original);
    expect_edit(*this, run_args({"edit", "d.dem", "-o", "out.dem", "--delete", "0-1"}), same,
                "kelvane: d.dem: warning: --delete 0-1 leaves every block it names\n" +
                    summary(0, "0.000", 0, 0, same.data().size()),
                "only sign-on blocks");
    // Cutting the end: the last kept block ends with the demo's disconnect.
    std::vector<block> want = pick(original, all_but({12, 13}));
    want.back().data.disconnect();
    const demo::file end = file_of(want);
    expect_edit(*this, run_args({"edit", "d.dem", "-o", "out.dem", "-d", "12-"}), end,
                summary(2, "0.250", 0, 1, end.data().size()), "a cut of the end");
}

TEST_F(EditsTest, AFinalDisconnectPutBackGoesInABlockOfItsOwnWhenTheLastKeptBlockIsFull) {
    // Block 11, the last kept by a cut of 12 and 13, holds its time (5 bytes), a print
    // of 1 + n + 1 and its nop: 7999 bytes for n = 7991, 8000 for n = 7992. The
    // disconnect makes the first 8000 bytes; the second is at protocol 15's limit, so
    // the disconnect follows in a block of one byte with its view angles.
    for (const std::size_t n : {std::size_t{7991}, std::size_t{7992}}) {
        payload big;
        big.print(std::string(n, 'x'));
        const std::vector<block> original = fixture({{11, big}});
        save("d.dem", file_of(original));
        std::vector<block> want = pick(original, all_but({12, 13}));
        ASSERT_EQ(want.back().data.data().size(), n + 8);
        if (n + 8 < 8000) {
            want.back().data.disconnect();
        } else {
            payload disconnect;
            disconnect.disconnect();
            want.push_back(block{want.back().angles, disconnect});
        }
        const demo::file end = file_of(want);
        expect_edit(*this, run_args({"edit", "d.dem", "-o", "out.dem", "-d", "12-"}), end,
                    summary(2, "0.250", 0, 1, end.data().size()),
                    n + 8 < 8000 ? "7999 bytes" : "8000 bytes");
    }
}

TEST_F(EditsTest, WholeBlocksCutAsBeforeWithNothingCarried) {
    payload kill;
    kill.killedmonster();
    const std::vector<block> original = fixture({{6, kill}});
    save("d.dem", file_of(original));
    const demo::file cut = file_of(pick(original, all_but({5, 6, 7})));
    expect_edit(*this, run_args({"edit", "d.dem", "-o", "out.dem", "-d", "5-7", "--whole-blocks"}),
                cut, summary(3, "0.750", 0, 0, cut.data().size()), "nothing carried");
    const demo::file signon = file_of(pick(original, all_but({0, 1})));
    expect_edit(*this, run_args({"edit", "d.dem", "-o", "out.dem", "-d", "0-1", "--whole-blocks"}),
                signon,
                "kelvane: d.dem: warning: --delete 0-1 takes the server info or sign-on of level "
                "1\n" +
                    summary(2, "0.000", 0, 0, signon.data().size()),
                "the sign-on goes too, with a warning");
    const demo::file end = file_of(pick(original, all_but({13})));
    expect_edit(*this, run_args({"edit", "d.dem", "-o", "out.dem", "-d", "13", "--whole-blocks"}),
                end, summary(1, "0.000", 0, 0, end.data().size()), "no disconnect put back");
}

TEST_F(EditsTest, RemoveDropsTheNamedMessagesAndAnEmptiedBlockGetsANop) {
    payload grenade;
    grenade.centerprint("Grenade 3");
    payload hello;
    hello.centerprint("Hello");
    payload talk; // sound 2 of the server info's list
    talk.sound(1, 2, {0, 0, 0});
    payload boom;
    boom.sound(1, 1, {0, 0, 0});
    payload print;
    print.print("bye\n");
    std::vector<block> original = fixture({{4, join({grenade, hello})}, {5, join({talk, boom})}});
    original[12].data = print; // a block of one print
    save("d.dem", file_of(original));
    struct row {
        std::vector<std::string> options;
        std::map<int, payload> kept; // the blocks that change, as they must be
        int removed;
    };
    payload nop;
    nop.nop();
    const std::vector<row> rows = {
        {{"--remove", "centerprint:Grenade"}, {{4, time_block(4, hello)}}, 1},
        {{"--remove", "svc_centerprint"}, {{4, time_block(4)}}, 2},
        {{"--remove", "sound:misc/talk.wav"}, {{5, time_block(5, boom)}}, 1},
        {{"--remove", "svc_sound:r_exp3"}, {{5, time_block(5, talk)}}, 1},
        {{"--remove", "print"}, {{12, nop}}, 1},
        {{"--remove", "print:bye", "--remove", "sound"}, {{5, time_block(5)}, {12, nop}}, 3},
    };
    for (const row& r : rows) {
        std::vector<block> want = original;
        for (const auto& [p, data] : r.kept)
            want[static_cast<std::size_t>(p)].data = data;
        std::vector<std::string> args = {"edit", "d.dem", "-o", "out.dem"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const demo::file f = file_of(want);
        expect_edit(*this, run_args(args), f, summary(0, "0.000", r.removed, 0, f.data().size()),
                    r.options[1]);
    }
    // A filter that matches nothing: a warning, the demo as it was.
    const demo::file same = file_of(original);
    expect_edit(
        *this, run_args({"edit", "d.dem", "-o", "out.dem", "--remove", "centerprint:Rocket"}), same,
        "kelvane: d.dem: warning: --remove centerprint:Rocket matches no message: the demo "
        "holds 2 centerprint messages, none holding 'Rocket'\n" +
            summary(0, "0.000", 0, 0, same.data().size()),
        "no match");
}

TEST_F(EditsTest, AStaticSoundIsMatchedByTheNameOfItsSound) {
    // Static sounds at the origin: sound 2 of the server info's list (misc/talk.wav)
    // and sound 1, each with volume 255 and attenuation 64; under 666 the second form,
    // with a two-byte sound number.
    const struct {
        std::int32_t version;
        const char* name;
        payload talk;
        payload boom;
    } cases[] = {
        {15, "spawnstaticsound:talk", raw({29, 0, 0, 0, 0, 0, 0, 2, 255, 64}),
         raw({29, 0, 0, 0, 0, 0, 0, 1, 255, 64})},
        {666, "spawnstaticsound2:talk", raw({44, 0, 0, 0, 0, 0, 0, 2, 0, 255, 64}),
         raw({44, 0, 0, 0, 0, 0, 0, 1, 0, 255, 64})},
    };
    for (const auto& c : cases) {
        const std::vector<block> original = fixture({{2, join({c.talk, c.boom})}}, c.version);
        save("d.dem", file_of(original));
        std::vector<block> want = original;
        want[2].data = payload().signonnum(3).raw(c.boom.data());
        const demo::file f = file_of(want);
        expect_edit(*this, run_args({"edit", "d.dem", "-o", "out.dem", "--remove", c.name}), f,
                    summary(0, "0.000", 1, 0, f.data().size()), c.name);
    }
}

TEST_F(EditsTest, SecondsRemovedStopAtTheCutsOwnLastTimeWhereTheClockStartsAgain) {
    // From block 9 on the times start again from 0.5 (as in a new level): a cut of
    // blocks 7 and 8 (2.0 and 2.25) removes a quarter of a second, not a negative span.
    std::vector<block> original = fixture();
    for (int p = 9; p < fixture_blocks; ++p)
        original[static_cast<std::size_t>(p)].data = time_block(p, {}, 2.0F);
    save("d.dem", file_of(original));
    const demo::file cut = file_of(pick(original, all_but({7, 8})));
    expect_edit(*this, run_args({"edit", "d.dem", "-o", "out.dem", "-d", "7-8"}), cut,
                summary(2, "0.250", 0, 0, cut.data().size()), "the clock starts again");
}

TEST_F(EditsTest, ASoundIsMatchedByNameUnderTheExtensionsItsServerInfoPutsInEffect) {
    // A server info behind the prefix FTE2 0x08 (replacement deltas) on protocol 666,
    // then a sound whose mask 0x84 (more flags: velocity; a pitch adjustment) puts
    // eight bytes before its entity and sound number 2, misc/talk.wav, and a plain
    // sound of number 1.
    payload info;
    info.byte(11).lng(0x32455446).lng(0x08).lng(666).byte(1).byte(0).str("Fte");
    info.str("maps/fte.bsp").str("").str("misc/a.wav").str("misc/talk.wav").str("");
    info.signonnum(1);
    payload extra_sound;
    extra_sound.byte(6).byte(0x84).byte(0x01).byte(7).shrt(8).shrt(16).shrt(24);
    extra_sound.shrt(1 << 3).byte(2).coord(1).coord(2).coord(3);
    payload rest;
    rest.nop();
    payload plain;
    plain.sound(0, 1, {0, 0, 0}).disconnect();
    const auto demo_of = [&](bool with_extra) {
        demo::file f;
        f.track(2);
        f.block({0, 0, 0}, info);
        f.block({1, 2, 0}, with_extra ? join({extra_sound, rest}) : rest);
        f.block({4, 5, 0}, plain);
        return f;
    };
    save("d.dem", demo_of(true));
    const demo::file want = demo_of(false);
    expect_edit(*this, run_args({"edit", "d.dem", "-o", "out.dem", "--remove", "sound:talk"}), want,
                summary(0, "0.000", 1, 0, want.data().size()), "the sound of misc/talk.wav");
}

TEST_F(EditsTest, MessagesThatHoldTheDemoTogetherCannotBeRemoved) {
    save("d.dem", file_of(fixture()));
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"svc_serverinfo", "kelvane: edit: 'svc_serverinfo' cannot be removed\n"},
        {"signonnum", "kelvane: edit: 'signonnum' cannot be removed\n"},
        {"time", "kelvane: edit: 'time' cannot be removed\n"},
        {"fast update", "kelvane: edit: 'fast update' cannot be removed\n"},
        {"svcfte_updateentities", "kelvane: edit: 'svcfte_updateentities' cannot be removed\n"},
        {"svc_frobnicate", "kelvane: edit: no message is named 'svc_frobnicate'\n"},
    };
    for (const auto& [name, text] : rows) {
        const program_run r = run_args({"edit", "d.dem", "-o", "out.dem", "--remove", name});
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_EQ(r.err, text + "Try 'kelvane --help' for more information.\n") << name;
        EXPECT_FALSE(std::filesystem::exists(path("out.dem"))) << name;
    }
}

TEST_F(EditsTest, RemovePausesCutsFromThePauseToTheEndOfIt) {
    payload style;
    style.lightstyle(1, "z");
    std::vector<block> original = fixture({{5, raw({24, 1})}, {6, style}, {8, raw({24, 0})}});
    // Blocks 6 and 7 are paused: their time stands at block 5's.
    for (const int p : {6, 7}) {
        payload b;
        b.time(fixture_time(5)).raw(p == 6 ? style.data() : bytes{}).nop();
        original[static_cast<std::size_t>(p)].data = b;
    }
    save("d.dem", file_of(original));
    std::vector<block> want = pick(original, all_but({6, 7}));
    want[5].data = time_block(5);                // block 5 without its pause
    want[6].data = join({style, time_block(8)}); // block 8, the style carried in
    const demo::file f = file_of(want);
    expect_edit(*this, run_args({"edit", "d.dem", "-o", "out.dem", "--remove-pauses"}), f,
                summary(2, "0.750", 2, 1, f.data().size()), "a pause");
    // A pause to the end of the level: cut up to the level's last block.
    original = fixture({{10, raw({24, 1})}});
    save("d.dem", file_of(original));
    want = pick(original, all_but({11, 12}));
    want[10].data = time_block(10);
    const demo::file g = file_of(want);
    expect_edit(*this, run_args({"edit", "d.dem", "-o", "out.dem", "--remove-pauses"}), g,
                summary(2, "0.500", 1, 0, g.data().size()), "a pause to the end");
    original = fixture();
    save("d.dem", file_of(original));
    const demo::file same = file_of(original);
    expect_edit(*this, run_args({"edit", "d.dem", "-o", "out.dem", "--remove-pauses"}), same,
                "kelvane: d.dem: warning: --remove-pauses finds no pause\n" +
                    summary(0, "0.000", 0, 0, same.data().size()),
                "no pause");
}

TEST_F(EditsTest, TrimsKeepTheirSecondsAfterTheScreenAndTheLevelsLastBlock) {
    payload kill;
    kill.killedmonster();
    payload finale;
    finale.byte(31).str("The end");
    for (const auto& [option, screen] : std::vector<std::pair<std::string, payload>>{
             {"--trim-intermission", raw({30})}, {"--trim-finale", finale}}) {
        // The screen in block 6 (1.75 s): 0.5 s keeps blocks 7 and 8 (up to 2.25 s);
        // 9 to 12 go, with the kill of block 10; block 13 ends the demo and stays.
        const std::vector<block> original = fixture({{6, screen}, {10, kill}});
        save("d.dem", file_of(original));
        std::vector<block> want = pick(original, all_but({9, 10, 11, 12}));
        want.back().data = join({kill, want.back().data});
        const demo::file f = file_of(want);
        expect_edit(*this, run_args({"edit", "d.dem", "-o", "out.dem", option, "0.5"}), f,
                    summary(4, "1.000", 0, 1, f.data().size()), option);
        // Seconds beyond the level's last time: the screen is found, nothing is cut.
        expect_edit(
            *this, run_args({"edit", "d.dem", "-o", "out.dem", option, "5"}), file_of(original),
            "kelvane: d.dem: warning: " + option + " 5 cuts nothing: no " +
                (option == "--trim-finale" ? "finale" : "intermission") + " lasts longer\n" +
                summary(0, "0.000", 0, 0, file_of(original).data().size()),
            option + " 5");
        const demo::file same = file_of(original);
        const std::string other =
            option == "--trim-finale" ? "--trim-intermission" : "--trim-finale";
        expect_edit(*this, run_args({"edit", "d.dem", "-o", "out.dem", other, "0.5"}), same,
                    "kelvane: d.dem: warning: " + other + " finds no " +
                        (other == "--trim-finale" ? "finale" : "intermission") + "\n" +
                        summary(0, "0.000", 0, 0, same.data().size()),
                    other);
    }
}

TEST_F(EditsTest, EditsCombineWithContinuousTimeAndStandardOutput) {
    payload kill;
    kill.killedmonster();
    payload print;
    print.print("drop me\n");
    const std::vector<block> original = fixture({{6, kill}, {9, print}});
    save("d.dem", file_of(original));
    // Blocks 3 and 4 written (1.0, 1.25): block 8 follows at 1.5, a shift of 0.75.
    std::vector<block> want;
    for (const int p : all_but({5, 6, 7})) {
        block b = original[static_cast<std::size_t>(p)];
        if (p >= 8)
            b.data = time_block(p, {}, 0.75F);
        want.push_back(b);
    }
    want[5].data = join({kill, want[5].data});
    const demo::file f = file_of(want, 7);
    const program_run r =
        run_args({"edit", "d.dem", "-o", "-", "--remove", "print", "-d", "5-7", "-C", "--cd", "7"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytes(r.out.begin(), r.out.end()), f.data());
    EXPECT_EQ(r.err, summary(3, "0.750", 1, 1, f.data().size()));
}

TEST_F(EditsTest, DryRunPrintsTheSummaryAndWritesNothing) {
    payload kill;
    kill.killedmonster();
    const std::vector<block> original = fixture({{6, kill}});
    save("d.dem", file_of(original));
    std::vector<block> want = pick(original, all_but({5, 6, 7}));
    want[5].data = join({kill, want[5].data});
    const std::size_t size = file_of(want).data().size();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"edit", "d.dem", "-o", "out.dem", "-d", "5-7", "--dry-run"},
          std::vector<std::string>{"edit", "d.dem", "-n", "-d", "5-7"}}) {
        const program_run r = run_args(args);
        EXPECT_EQ(r.status, 0);
        // The plan: the cut, its times (1.5 to 2.0, then 2.25 kept) and the kill carried.
        EXPECT_EQ(r.out, "cut 1: blocks 5-7, times 1.500000 to 2.000000, 0.750 seconds removed\n"
                         "  carried into block 8: svc_killedmonster 1\n");
        EXPECT_EQ(r.err, summary(3, "0.750", 0, 1, size, "to write (dry run: nothing written)"));
        EXPECT_FALSE(std::filesystem::exists(path("out.dem")));
    }
    const program_run r = run_args({"edit", "d.dem", "-n", "--delete-time", "100-200"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ""); // nothing to cut
    EXPECT_EQ(r.err, "kelvane: d.dem: warning: --delete-time 100-200 matches no block\n" +
                         summary(0, "0.000", 0, 0, file_of(original).data().size(),
                                 "to write (dry run: nothing written)"));
}

// The dry run's plan of a removal, a pause, a trim and a range together. Block 4
// holds the grenade counter, block 5 begins a pause that block 8 ends, block 6 a
// kill, block 10 the intermission (2.75 s): 0.25 s keeps block 11 (3.0 s) and cuts
// block 12 (3.25 s), the level's last block 13 stays. The cut is blocks 3, 6-7, 12.
TEST_F(EditsTest, DryRunListsEachStepAndEachCutAsTextAndAsJson) {
    payload grenade;
    grenade.centerprint("Grenade 3");
    payload kill;
    kill.killedmonster();
    const std::vector<block> original =
        fixture({{4, grenade}, {5, raw({24, 1})}, {6, kill}, {8, raw({24, 0})}, {10, raw({30})}});
    save("d.dem", file_of(original));
    std::vector<block> want = original;
    want[4].data = time_block(4);
    want[5].data = time_block(5);
    want[8].data = join({kill, time_block(8)});
    const std::size_t size = file_of(pick(want, all_but({3, 6, 7, 12}))).data().size();
    const std::vector<std::string> options = {"edit",
                                              "d.dem",
                                              "-n",
                                              "--remove",
                                              "centerprint:Grenade",
                                              "--remove-pauses",
                                              "--trim-intermission",
                                              "0.25",
                                              "-d",
                                              "3"};
    const program_run text = run_args(options);
    EXPECT_EQ(text.status, 0);
    EXPECT_TRUE(same_text("--remove centerprint:Grenade: 1 message\n"
                          "--remove-pauses: 2 svc_setpause messages\n"
                          "pause: blocks 6-7\n"
                          "--trim-intermission 0.25: block 12\n"
                          "cut 1: block 3, time 1.000000, 0.250 seconds removed\n"
                          "cut 2: blocks 6-7, times 1.750000 to 2.000000, 0.500 seconds removed\n"
                          "  carried into block 8: svc_killedmonster 1\n"
                          "cut 3: block 12, time 3.250000, 0.250 seconds removed\n",
                          text.out));
    EXPECT_EQ(text.err, summary(4, "1.000", 3, 1, size, "to write (dry run: nothing written)"));
    std::vector<std::string> json_options = options;
    json_options.push_back("--json");
    const program_run json = run_args(json_options);
    EXPECT_EQ(json.status, 0);
    EXPECT_TRUE(same_text(
        "{\"file\":\"d.dem\",\"removals\":[{\"filter\":\"centerprint:Grenade\",\"messages\":1}],"
        "\"pause_messages\":2,\"pauses\":[{\"first_block\":6,\"last_block\":7}],"
        "\"trims\":[{\"screen\":\"intermission\",\"seconds\":0.250000,\"first_block\":12,"
        "\"last_block\":12}],\"cuts\":["
        "{\"first_block\":3,\"last_block\":3,\"first_time\":1.000000,\"last_time\":1.000000,"
        "\"seconds_removed\":0.250000,\"carried_into\":null,\"own_blocks\":false,\"carried\":[]},"
        "{\"first_block\":6,\"last_block\":7,\"first_time\":1.750000,\"last_time\":2.000000,"
        "\"seconds_removed\":0.500000,\"carried_into\":8,\"own_blocks\":false,"
        "\"carried\":[{\"message\":\"svc_killedmonster\",\"count\":1}]},"
        "{\"first_block\":12,\"last_block\":12,\"first_time\":3.250000,\"last_time\":3.250000,"
        "\"seconds_removed\":0.250000,\"carried_into\":null,\"own_blocks\":false,\"carried\":[]}],"
        "\"disconnect_restored\":false,\"blocks_deleted\":4,\"seconds_removed\":1.000000,"
        "\"messages_removed\":3,\"messages_carried\":1,\"bytes\":" +
            std::to_string(size) + "}\n",
        json.out));
    EXPECT_FALSE(std::filesystem::exists(path("out.dem")));
    // A cut of the end: its own last time ends it, and the disconnect is put back.
    const program_run end = run_args({"edit", "d.dem", "-n", "-d", "12-", "--whole-blocks"});
    EXPECT_EQ(end.out, "cut 1: blocks 12-13, times 3.250000 to 3.500000, 0.250 seconds removed\n");
    const program_run carried = run_args({"edit", "d.dem", "-n", "-d", "12-"});
    EXPECT_EQ(carried.out, "cut 1: blocks 12-13, times 3.250000 to 3.500000, 0.250 seconds "
                           "removed\n  the final svc_disconnect put back\n");
}

TEST_F(EditsTest, ACutShortLastBlockKeepsItsWholeMessages) {
    // The last block: time (5 bytes), a print (1 + 4 + 1), a kill (1), a disconnect (1).
    payload last;
    last.time(9.0F).print("end\n").killedmonster().disconnect();
    const std::vector<std::int32_t> ends = {5, 11, 12, 13};
    std::vector<block> blocks = fixture();
    blocks.push_back({{1, 2, 3}, last});
    const bytes whole = file_of(blocks).data();
    const std::size_t head = whole.size() - last.size() - 16; // where the last block begins
    for (std::size_t cut = head + 4; cut < whole.size(); ++cut) {
        const std::string what = "cut at " + std::to_string(cut - head);
        std::filesystem::remove(path("out.dem"));
        {
            std::FILE* file = std::fopen(path("d.dem").c_str(), "wb");
            ASSERT_NE(file, nullptr);
            ASSERT_EQ(std::fwrite(whole.data(), 1, cut, file), cut);
            std::fclose(file);
        }
        const std::int32_t held = cut >= head + 16 ? static_cast<std::int32_t>(cut - head - 16) : 0;
        std::int32_t kept = 0;
        for (const std::int32_t end : ends)
            kept = end <= held ? end : kept;
        const program_run r = run_args({"edit", "d.dem", "-o", "out.dem"});
        EXPECT_EQ(r.status, 0) << what;
        int track = 0;
        std::vector<demo::parsed_block> got;
        ASSERT_TRUE(demo::parse(demo::read_file(path("out.dem")), track, got)) << what;
        ASSERT_EQ(got.size(), blocks.size()) << what;
        // The whole messages, then the disconnect where playback ends.
        bytes want(last.data().begin(), last.data().begin() + kept);
        want.push_back(2);
        EXPECT_EQ(got.back().data, want) << what;
        EXPECT_EQ(got.back().length, static_cast<std::int32_t>(want.size())) << what;
        if (cut >= head + 16) {
            EXPECT_EQ(got.back().angles, (demo::vec3{1, 2, 0})) << what;
        }
        const std::size_t size = whole.size() - last.size() - 16 + 16 + want.size();
        EXPECT_EQ(r.err, "kelvane: d.dem: the last block is cut short by the end of the file; " +
                             counted(held - kept, "byte", "bytes") +
                             " of an incomplete message dropped, svc_disconnect added\n" +
                             summary(0, "0.000", 0, 0, size))
            << what;
    }
}

} // namespace
} // namespace e2e
