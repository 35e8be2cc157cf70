// End-to-end tests of the command line: conventions, info, trace, times and edit.
#include "e2e.h"
#include "recordings.h"

#include <filesystem>
#include <string>
#include <vector>

namespace e2e {
namespace {

// Runs the program through its command line on demos saved as files, then checks exit status, both
// output streams and the files it writes. A demo has to be saved before a command names it, so
// each test builds its input first. For edits, the input and the expected result come from the
// same edit_payload and edit_angles, so a change to the fixture moves both sides together. The
// tests also pin the split between status 2 for a wrong argument, which ends with this hint, and
// status 1 for a file that fails, which has no hint.
const std::string hint = "Try 'kelvane --help' for more information.\n";

using CliTest = Session;

// The edit fixture: position 0 is the sign-on (a server info, no time), positions 1
// to 10 hold the times 1.0 + 0.25 k for k = 0 to 9, position 11 holds no time, and
// positions 12 to 21 go on with k = 10 to 19. Block k = 15 holds two time messages,
// the first 0.125 s before the second. Every value is exact in single precision.
constexpr int edit_blocks = 22;
// The header's track, written as the line "3\n". Rows of the edit test that give a plain 3 as
// their track mean this same value, so change them together.
constexpr int edit_track = 3;

// Positions after 11 step back by two because both the sign-on and position 11 take a place
// without using up a time. Position 10 gives k = 9 and position 12 gives k = 10, so the times run
// on across the gap. Position 11 also gives 9 here, so a caller has to deal with it before asking
// for its time.
int time_index(int position) {
    return position <= 10 ? position - 1 : position - 2; // -1 for the sign-on; 11 has none
}

// Position 1 gives 1.0, position 10 gives 3.25, position 12 gives 3.5 and position 21 gives 5.75.
// For positions 0 and 11 the result stands for no message in the fixture.
float edit_time(int position) {
    return 1.0F + 0.25F * static_cast<float>(time_index(position));
}

// The payload of a position with its times lowered by `shift`.
demo::payload edit_payload(int position, float shift) {
    // The two positions without a time return before edit_time is asked, so a shift given for them
    // has no effect. That lets the callers below set one shift for a whole run of positions
    // without leaving out position 11.
    demo::payload p;
    if (position == 0)
        return p.serverinfo(15, 1, 0, "Edit Level", {"maps/edit.bsp", "progs/player.mdl"}, {})
            .signonnum(1);
    if (position == 11)
        return p.print("no time here\n");
    const float t = edit_time(position) - shift;
    // This is position 17, whose messages hold 4.625 and then 4.75. Both are lowered by the same
    // shift, so an edit that adjusts just one time message of a block changes the gap of 0.125 and
    // fails the comparison.
    if (time_index(position) == 15)
        p.time(t - 0.125F).nop();
    return p.time(t).nop();
}

// The first two angles differ from position to position, so a block that lands in the wrong place
// shows up even if its payload happens to match. Roll stays 0 because an edit writes that angle
// itself.
demo::vec3 edit_angles(int position) {
    return {static_cast<float>(position), 2.0F * static_cast<float>(position), 0.0F};
}

// The blocks go in by rising position with no shift, so a position is also the block number that
// the --delete options count by.
demo::file edit_fixture() {
    demo::file f;
    f.track(edit_track);
    for (int p = 0; p < edit_blocks; ++p)
        f.block(edit_angles(p), edit_payload(p, 0.0F));
    return f;
}

// A kept position and the amount by which its times are to be lowered.
struct kept {
    // The number in the fixture as loaded, not the place in the edited demo. The payload and first
    // two angles are rebuilt from it.
    int position;
    // In seconds, and subtracted: 0.5 turns a time of 2.0 into 1.5. Zero leaves the times as
    // loaded.
    float shift;
};

// The order of the deleted numbers and any repeats make no difference, since each position is just
// looked up in the list. The result is in rising order, as the edited demo must be, and each entry
// gets the same shift. Tests whose shift varies along the demo take this list and set the shift
// per position.
std::vector<kept> keep_all_but(const std::vector<int>& deleted, float shift = 0.0F) {
    std::vector<kept> out;
    for (int p = 0; p < edit_blocks; ++p) {
        bool gone = false;
        for (const int d : deleted)
            gone = gone || d == p;
        if (!gone)
            out.push_back({p, shift});
    }
    return out;
}

// Both ends are included, so span(5, 9) gives five positions. A first beyond last gives an empty
// list.
std::vector<int> span(int first, int last) {
    std::vector<int> out;
    for (int p = first; p <= last; ++p)
        out.push_back(p);
    return out;
}

// The demo that an edit with roll step `step` must write.
demo::file expected_edit(const std::vector<kept>& blocks, int track, int step) {
    demo::file f;
    f.track(track);
    // The sum is a plain int, so the step times the number of kept blocks has to fit in it. The
    // wrap at the 32-bit ends is tested apart, with literal angles.
    int angle = 0;
    for (const kept& k : blocks) {
        // The step is added before the block is written, so the first kept block already has one
        // step of roll. With step 5 the rolls are 5, 10, 15 and so on, counted over kept blocks
        // and not over loaded positions.
        angle += step;
        demo::vec3 a = edit_angles(k.position);
        // The roll is replaced, not added to the angle the block had. With step 0 each block
        // therefore gets roll 0.
        a[2] = static_cast<float>(angle);
        f.block(a, edit_payload(k.position, k.shift));
    }
    return f;
}

TEST_F(CliTest, HelpAndVersionGoToStandardOutput) {
    struct row {
        std::vector<std::string> args;
        std::string starts; // what standard output begins with
    };
    // The file x.dem is never saved here, so the row with edit also shows that the help comes out
    // without the demo being opened.
    const row rows[] = {
        {{"--help"}, "Usage: kelvane"},
        {{"-h"}, "Usage: kelvane"},
        {{"edit", "x.dem", "--help"}, "Usage: kelvane"}, // help wins over a command
        {{"--version"}, std::string("kelvane ") + KELVANE_VERSION + "\n"},
        {{"-V"}, std::string("kelvane ") + KELVANE_VERSION + "\n"},
    };
    for (const row& r : rows) {
        const program_run run = run_args(r.args);
        EXPECT_EQ(run.status, 0) << r.args[0];
        // Searching backwards from position 0 can match just at the very start, so this is a test
        // for a prefix. The help text in full is the next test's work.
        EXPECT_EQ(run.out.rfind(r.starts, 0), 0U) << r.args[0] << ": " << run.out;
        EXPECT_EQ(run.err, "") << r.args[0];
    }
    // The rows above compare the beginning alone. This holds the version output to that one line
    // with nothing after it.
    EXPECT_EQ(run_args({"--version"}).out, std::string("kelvane ") + KELVANE_VERSION + "\n");
}

// The help as the command and option tables lay it out: the usage lines (the
// dialogue's descriptions at column 36, a command's further lines under its
// operands), one line per command with its description at column 10, and one entry
// per option with its text at column 26, or under it when the names reach it.
TEST_F(CliTest, HelpIsTheUsageTheCommandsAndTheOptions) {
    // The help is split into the same four parts that the program prints one after another. A new
    // command or option has to be added to its part here in the place where the help lists it, as
    // the comparison covers the whole text.
    const std::string usage =
        "Usage: kelvane                      start the dialogue (prompts on standard input)\n"
        "       kelvane DEMO                 start the dialogue with DEMO opened\n"
        "       kelvane info [--json] DEMO...\n"
        "       kelvane trace DEMO [BLOCKS]\n"
        "       kelvane times DEMO [--all]\n"
        "       kelvane edit DEMO -o OUT [--delete BLOCKS]... [--delete-time T1-T2]...\n"
        "                    [--whole-blocks] [--remove NAME[:TEXT]]... [--remove-pauses]\n"
        "                    [--trim-intermission S] [--trim-finale S]\n"
        "                    [--cd N] [--roll STEP] [--continuous-time] [--dry-run]\n"
        "                    [--json]\n"
        "       kelvane join DEMO... -o OUT [--no-reconnect]\n"
        "       kelvane split DEMO -o PREFIX [--force]\n"
        "       kelvane dump DEMO [-o TEXT]\n"
        "       kelvane build TEXT -o DEMO\n"
        "       kelvane convert DEMO -o OUT [--dry-run] [--protocol P[:FLAGS]]\n";
    const std::string commands =
        "\nCommands:\n"
        "  info    one summary per demo: size, CD track, blocks, protocol, map, times\n"
        "  trace   the decoded trace of the given blocks (all when none)\n"
        "  times   the time listing without pages (every tenth block; every one with --all)\n"
        "  edit    cut, clean and write a new demo (-o - writes to standard output)\n"
        "  join    one demo of the blocks of each demo in turn, the disconnects of all\n"
        "          but the last removed\n"
        "  split   one demo per level, PREFIX-1.dem, PREFIX-2.dem, ...\n"
        "  dump    the demo as text that builds back to the same bytes\n"
        "  build   a demo from its text (- reads standard input)\n"
        "  convert the demo in the layouts of another protocol, or without the FTE\n"
        "          prefix, for engines that read only that\n"
        "  help    this text, as --help\n";
    const std::string options =
        "\nOptions:\n"
        "  -j, --json              info: one JSON object per line;\n"
        "                          edit: the plan of --dry-run as one JSON object\n"
        "  -a, --all               times: list every block\n"
        "  -o, --output OUT        edit, join, build, convert: the demo to write, -\n"
        "                          for standard output;\n"
        "                          split: the prefix of the demos to write;\n"
        "                          dump: the text to write (default: standard output)\n"
        "  -d, --delete BLOCKS     edit: delete blocks by number in the file as loaded\n"
        "  -t, --delete-time T1-T2 edit: delete the blocks whose time is from T1 to T2 s\n"
        "  -c, --cd N              edit: the CD track to write (default: the demo's own)\n"
        "  -r, --roll STEP         edit: the camera roll step in degrees (default 0)\n"
        "  -C, --continuous-time   edit: lower the times after each cut so they go on\n"
        "      --whole-blocks      edit: cut whole blocks only, carrying no state\n"
        "      --remove NAME[:TEXT]\n"
        "                          edit: drop the messages NAME (holding TEXT), such as\n"
        "                          centerprint:Grenade or svc_sound:misc/talk.wav\n"
        "      --remove-pauses     edit: cut every pause and drop the pause messages\n"
        "      --trim-intermission S\n"
        "                          edit: keep S seconds of each intermission\n"
        "      --trim-finale S     edit: keep S seconds of each finale\n"
        "  -n, --dry-run           edit: print the plan (each cut, removal, pause and\n"
        "                          trim, what is carried) and the summary; write nothing;\n"
        "                          convert: print the summary and write nothing\n"
        "  -p, --protocol P[:FLAGS]\n"
        "                          convert: the protocol to write, 15, 666 or 999 (with\n"
        "                          its flags; default: the demo's own without prefixes)\n"
        "  -R, --no-reconnect      join: blank each stuffed reconnect command with nops\n"
        "  -f, --force             split: remove the parts of an earlier split first\n"
        "  -h, --help              this text\n"
        "  -V, --version           the program's name and version\n";
    const std::string footer =
        "\nBLOCKS is a list of numbers and ranges such as 0-99,120,300- (300- runs to the end).\n"
        "DEMO may be - for standard input.\n"
        "info: \"cd track:\" is the header line's track (-1: no CD music), which edit\n"
        "keeps unless --cd gives another; the level table's \"cd track\" is the track\n"
        "that the level's last CD track message plays. \"untimed:\" counts the blocks\n"
        "that hold no time message (the sign-on's, for one).\n"
        "Exit status: 0 done, 1 a demo could not be read or written, 2 a wrong argument.\n";
    // The command help prints the same text.
    for (const char* args : {"--help", "help"}) {
        // Both spellings have to give status 0 and the same text, so the second pass guards
        // against the command and the option drifting apart.
        const program_run run = run_args({args});
        EXPECT_EQ(run.status, 0) << args;
        EXPECT_TRUE(same_text(usage + commands + options + footer, run.out)) << args;
        EXPECT_EQ(run.err, "") << args;
    }
}

TEST_F(CliTest, WrongArgumentsGiveOneLineAndTheHintWithStatusTwo) {
    save("d.dem", timed_demo(5));
    // A demo with a single block is needed for the message that says "1 block" and not "1 blocks".
    save("one.dem", timed_demo(1));
    struct row {
        std::vector<std::string> args;
        std::string line; // the line before the hint
    };
    // Blocks count from 0, so d.dem holds 0 to 4 and 5 is the first number refused. The numeric
    // rows sit one step outside the range: 2147483648 is 2^31, and -0x80000001 is -2147483649.
    // Names such as a.dem, b.dem and e.dem are never saved, so those rows also show that the
    // number of demos is checked before a missing file is reported.
    const row rows[] = {
        {{"--frobnicate"}, "kelvane: unknown option '--frobnicate'\n"},
        {{"info", "-x", "d.dem"}, "kelvane: unknown option '-x'\n"},
        {{"info", "--json=yes", "d.dem"}, "kelvane: option '--json' takes no value\n"},
        {{"edit", "d.dem", "--=x"}, "kelvane: unknown option '--'\n"}, // no long name
        {{"info"}, "kelvane: info: no demo named\n"},
        {{"times", "--json", "d.dem"}, "kelvane: option '--json' does not apply to times\n"},
        {{"d.dem", "--all"}, "kelvane: option '--all' does not apply to the dialogue\n"},
        {{"a.dem", "b.dem"},
         "kelvane: give one demo to open, or a command (info, trace, times, edit, join, split, "
         "dump, build, convert, help)\n"},
        {{"trace"}, "kelvane: trace: give one demo and at most one list of blocks\n"},
        {{"trace", "d.dem", "1-2-3"}, "kelvane: trace: bad list of blocks '1-2-3'\n"},
        {{"trace", "d.dem", "3-1"}, "kelvane: trace: bad list of blocks '3-1'\n"},
        {{"trace", "d.dem", "1,,2"}, "kelvane: trace: bad list of blocks '1,,2'\n"},
        // Block numbers are checked against the demo once it is loaded.
        {{"trace", "d.dem", "0,5"}, "kelvane: d.dem: no block 5 (it has 5 blocks)\n"},
        {{"trace", "d.dem", "7-"}, "kelvane: d.dem: no block 7 (it has 5 blocks)\n"},
        {{"trace", "one.dem", "1"}, "kelvane: one.dem: no block 1 (it has 1 block)\n"},
        {{"times", "d.dem", "e.dem"}, "kelvane: times: give one demo\n"},
        {{"edit", "d.dem"},
         "kelvane: edit: no output named (-o OUT, or -o - for standard output)\n"},
        {{"edit", "d.dem", "-o"}, "kelvane: option '-o' needs a value\n"},
        {{"edit", "d.dem", "-o", "x.dem", "--cd", "abc"}, "kelvane: edit: 'abc' is not a number\n"},
        {{"edit", "d.dem", "-ox.dem", "--roll=5x"}, "kelvane: edit: '5x' is not a number\n"},
        // Values beyond 32 bits are refused, not cut to the nearest end.
        {{"edit", "d.dem", "-o", "x.dem", "--cd", "2147483648"},
         "kelvane: edit: '2147483648' is outside the 32-bit range\n"},
        {{"edit", "d.dem", "-o", "x.dem", "--cd", "-2147483649"},
         "kelvane: edit: '-2147483649' is outside the 32-bit range\n"},
        {{"edit", "d.dem", "-o", "x.dem", "--roll", "0x100000000"},
         "kelvane: edit: '0x100000000' is outside the 32-bit range\n"},
        {{"edit", "d.dem", "-o", "x.dem", "-r", "-0x80000001"},
         "kelvane: edit: '-0x80000001' is outside the 32-bit range\n"},
        {{"edit", "d.dem", "-o", "x.dem", "--cd", "99999999999999999999999"},
         "kelvane: edit: '99999999999999999999999' is outside the 32-bit range\n"},
        {{"edit", "d.dem", "-o", "x.dem", "--delete", "4-2"},
         "kelvane: edit: bad list of blocks '4-2'\n"},
        {{"edit", "d.dem", "-o", "x.dem", "--delete", "2-9"},
         "kelvane: d.dem: no block 9 (it has 5 blocks)\n"},
        {{"edit", "d.dem", "-o", "x.dem", "--delete-time", "3"},
         "kelvane: edit: bad time range '3'\n"},
        {{"edit", "d.dem", "-o", "x.dem", "-t", "3-1"}, "kelvane: edit: bad time range '3-1'\n"},
        {{"edit", "d.dem", "-o", "x.dem", "-t", "-1-2"}, "kelvane: edit: bad time range '-1-2'\n"},
        {{"edit", "d.dem", "-o", "x.dem", "--json"},
         "kelvane: edit: --json gives the plan of a dry run (add --dry-run)\n"},
        // Split writes files only, and its error does not offer standard output.
        {{"split", "d.dem"}, "kelvane: split: no prefix named (-o PREFIX)\n"},
        {{"split", "d.dem", "-o", "-"},
         "kelvane: split: the parts go to files, not to standard output (give -o PREFIX)\n"},
        {{"split", "d.dem", "-o", "p", "--json"},
         "kelvane: option '--json' does not apply to split\n"},
        {{"join", "d.dem", "-o", "x.dem", "--force"},
         "kelvane: option '--force' does not apply to join\n"},
    };
    for (const row& r : rows) {
        const program_run run = run_args(r.args);
        // The expected line labels the failure because many rows share the same first argument.
        EXPECT_EQ(run.status, 2) << r.line;
        // The whole of standard error is compared, so a second message or a missing hint fails as
        // well.
        EXPECT_EQ(run.err, r.line + hint);
        EXPECT_EQ(run.out, "") << r.line;
    }
    // Many edit rows name x.dem as output, and so does the join row. Checking once at the end is
    // enough, since nothing in this test removes it: had any row created it, it would still be
    // there.
    EXPECT_FALSE(std::filesystem::exists(path("x.dem")));
}

TEST_F(CliTest, EditTakesBothEndsOfTheThirtyTwoBitRange) {
    save("d.dem", timed_demo(2));
    // The cases give the lowest and highest 32-bit values, in decimal and in hexadecimal, with the
    // header line each must produce. The line is always decimal: 0x7fffffff becomes 2147483647.
    const struct {
        const char* cd;
        const char* header;
    } cases[] = {{"-2147483648", "-2147483648\n"},
                 {"0x7fffffff", "2147483647\n"},
                 {"-0x80000000", "-2147483648\n"}};
    for (const auto& c : cases) {
        // Each case writes y.dem again, so from the second one on the edit also has to replace an
        // existing output.
        const program_run run = run_args({"edit", "d.dem", "-o", "y.dem", "--cd", c.cd});
        EXPECT_EQ(run.status, 0) << c.cd;
        // The file is read before the summary is checked because the expected line takes its byte
        // count from the file itself.
        const demo::bytes out = demo::read_file(path("y.dem"));
        // Only the summary line: nothing deleted, removed or carried.
        EXPECT_EQ(run.err, "kelvane: edit: 0 blocks deleted, 0.000 seconds removed, 0 messages "
                           "removed, 0 messages carried, " +
                               std::to_string(out.size()) + " bytes written\n")
            << c.cd;
        const std::string header = c.header;
        // The expected text includes the line break, so a track with further digits after the
        // right ones does not pass.
        EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(header.size())), header);
    }
    // A roll step at the negative end: the first block's roll is that step itself.
    const program_run run = run_args({"edit", "d.dem", "-o", "y.dem", "-r", "-2147483648"});
    // The step is -2^31, a power of two, so a float holds it exactly and the angle can be compared
    // without a tolerance. The second sum is -2^32, which leaves 0 in 32 bits.
    EXPECT_EQ(run.status, 0);
    int track = 0;
    std::vector<demo::parsed_block> blocks;
    // A failed parse or a wrong block count ends the test here, since the lines below index the
    // blocks.
    ASSERT_TRUE(demo::parse(demo::read_file(path("y.dem")), track, blocks));
    ASSERT_EQ(blocks.size(), 2U);
    EXPECT_EQ(blocks[0].angles[2], -2147483648.0F);
    EXPECT_EQ(blocks[1].angles[2], 0.0F); // the sum of the two steps wraps to 0
}

TEST_F(CliTest, FailuresNameTheFileWithStatusOne) {
    save("d.dem", timed_demo(5));
    std::filesystem::create_directory(path("folder"));
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    // These arguments are well formed and the fault lies with a file, so the status is 1. The
    // message names the file and the cause, and the hint about --help does not follow.
    const row rows[] = {
        {{"info", "missing.dem"}, "kelvane: missing.dem: cannot open: No such file or directory\n"},
        {{"trace", "missing.dem"},
         "kelvane: missing.dem: cannot open: No such file or directory\n"},
        {{"times", "folder"}, "kelvane: folder: is a directory\n"},
        {{"edit", "missing.dem", "-o", "x.dem"},
         "kelvane: missing.dem: cannot open: No such file or directory\n"},
        {{"edit", "d.dem", "-o", "nowhere/x.dem"},
         "kelvane: nowhere/x.dem: cannot write: No such file or directory\n"},
        // An existing folder under the output name stays as it was.
        {{"edit", "d.dem", "-o", "folder"}, "kelvane: folder: cannot write: Is a directory\n"},
    };
    for (const row& r : rows) {
        const program_run run = run_args(r.args);
        EXPECT_EQ(run.status, 1) << r.err;
        EXPECT_EQ(run.err, r.err);
        EXPECT_EQ(run.out, "") << r.err;
    }
    EXPECT_TRUE(std::filesystem::is_directory(path("folder")));
    // An empty folder shows that the refused edit also left no partial or temporary file inside
    // it.
    EXPECT_TRUE(std::filesystem::is_empty(path("folder")));
    EXPECT_FALSE(std::filesystem::exists(path("x.dem")));
}

TEST_F(CliTest, ADemoNamedOnTheCommandLineOpensWithoutTheNamePrompt) {
    // The second argument is the track that the opening lines report, and it is chosen to differ
    // from the edit fixture's 3.
    save("d.dem", timed_demo(12, 4));
    // The name rule adds .dem as at the prompt.
    const program_run run = run_args({"d"}, "-1\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(same_text(
        banner + track_line(4) + "Total blocks: 12.\n" + block_prompt + "ABORTING\n", run.out));
    // The -- ends the options, and what follows is taken as the name. The expected output stops at
    // the error, so the -1 that waits on standard input must not bring up a block prompt.
    const program_run missing = run_args({"--", "nope"}, "-1\n");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, banner + "ERROR: couldn't open nope.dem!\n");
}

// The info fixture: a sign-on whose level name needs escaping, a block without a
// time, then times 2.0, 2.5, 3.0 and, after a level change, 0.5 and 1.0.
demo::file info_fixture(const std::string& level) {
    // The eight blocks are 0 for the sign-on, 1 for the print, 2 to 4 for the first level's times,
    // 5 for the level change, and 6 and 7 for the second level's times. Blocks 0, 1 and 5 hold no
    // time, which gives the count of 3 untimed blocks.
    demo::file f;
    f.track(-1);
    demo::payload signon;
    signon.serverinfo(15, 8, 1, level, {"maps/one.bsp", "progs/player.mdl"}, {"a.wav"});
    f.block({0, 0, 0}, signon);
    f.block({0, 0, 0}, demo::payload().print("hello\n"));
    for (const float t : {2.0F, 2.5F, 3.0F})
        f.block({0, 0, 0}, demo::payload().time(t));
    // The second server info starts a new level, so the summary must list two levels, with blocks
    // 0-4 and 5-7. Its times begin again at 0.5, which makes the demo's last time, 1.0, smaller
    // than its first, 2.0.
    demo::payload change;
    change.serverinfo(15, 8, 1, "Second", {"maps/two.bsp"}, {});
    f.block({0, 0, 0}, change);
    for (const float t : {0.5F, 1.0F})
        f.block({0, 0, 0}, demo::payload().time(t));
    return f;
}

TEST_F(CliTest, InfoSummarisesEachDemoAndGoesOnAfterAFailure) {
    const demo::file plain = info_fixture("The Level");
    save("a.dem", plain);
    const demo::file escaped = info_fixture(std::string("Q\"\\\x01\n\xe9!"));
    save("b.dem", escaped);
    // Duration: the forward steps 0.5 + 0.5 + 0.5 (the level change steps back).
    const std::string a_text = "file:       a.dem\n"
                               "size:       " +
                               std::to_string(plain.data().size()) +
                               "\n"
                               "cd track:   -1\n"
                               "blocks:     8\n"
                               "protocol:   15\n"
                               "flags:      0x00\n"
                               "level:      The Level\n"
                               "map:        maps/one.bsp\n"
                               "levels:     2\n"
                               "first time: 2.000000\n"
                               "last time:  1.000000\n"
                               "duration:   1.500000\n"
                               "untimed:    3\n"
                               // The level table: two levels, neither with an intermission,
                               // so no completed time and no run time below.
                               "level  map           protocol  flags  blocks  first time  "
                               "last time  completed  kills  secrets  cd track  title\n"
                               "1      maps/one.bsp  15        0x00   0-4     2.000000    "
                               "3.000000   -          0/0    0/0      -         The Level\n"
                               "2      maps/two.bsp  15        0x00   5-7     0.500000    "
                               "1.000000   -          0/0    0/0      -         Second\n";
    // The missing demo stands between two good ones, so the run must go on after it and still end
    // with status 1. The blank line comes between summaries that were printed, and the failed one
    // adds no second blank line.
    const program_run text = run_args({"info", "a.dem", "missing.dem", "a.dem"});
    EXPECT_EQ(text.status, 1);
    EXPECT_TRUE(same_text(a_text + "\n" + a_text, text.out));
    EXPECT_EQ(text.err, "kelvane: missing.dem: cannot open: No such file or directory\n");

    // Values that the text shows as "-", such as the completed time, are null here. The flags are
    // a plain number, and the title has to be escaped in both places where it occurs.
    const std::string b_json =
        "{\"file\":\"b.dem\",\"size\":" + std::to_string(escaped.data().size()) +
        ",\"cd_track\":-1,\"blocks\":8,\"protocol\":15,\"flags\":0,"
        "\"level\":\"Q\\\"\\\\\\u0001\\n\\u00e9!\",\"map\":\"maps/one.bsp\",\"levels\":["
        "{\"level\":1,\"map\":\"maps/one.bsp\",\"title\":\"Q\\\"\\\\\\u0001\\n\\u00e9!\","
        "\"protocol\":15,\"flags\":0,\"first_block\":0,\"last_block\":4,\"first_time\":2.000000,"
        "\"last_time\":3.000000,\"completed\":null,\"kills\":0,\"total_kills\":0,\"secrets\":0,"
        "\"total_secrets\":0,\"cd_track\":null},"
        "{\"level\":2,\"map\":\"maps/two.bsp\",\"title\":\"Second\",\"protocol\":15,\"flags\":0,"
        "\"first_block\":5,\"last_block\":7,\"first_time\":0.500000,\"last_time\":1.000000,"
        "\"completed\":null,\"kills\":0,\"total_kills\":0,\"secrets\":0,\"total_secrets\":0,"
        "\"cd_track\":null}],"
        "\"first_time\":2.000000,\"last_time\":1.000000,\"duration\":1.500000,"
        "\"untimed_blocks\":3,\"run_time\":null}\n";
    const program_run json = run_args({"info", "--json", "b.dem"});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.err, "");
    EXPECT_TRUE(same_text(b_json, json.out));
}

TEST_F(CliTest, InfoOfADemoWithoutServerInfoOrTimes) {
    demo::file f;
    f.track(7);
    // One message that sets nothing leaves the protocol, level, map and times unknown. They must
    // be null, not 0 or an empty string, while the track still comes from the header line.
    f.block({0, 0, 0}, demo::payload().nop());
    save("bare.dem", f);
    const program_run json = run_args({"info", "-j", "bare.dem"});
    EXPECT_EQ(json.out, "{\"file\":\"bare.dem\",\"size\":" + std::to_string(f.data().size()) +
                            ",\"cd_track\":7,\"blocks\":1,\"protocol\":null,\"flags\":null,"
                            "\"level\":null,\"map\":null,\"levels\":[],\"first_time\":null,"
                            "\"last_time\":null,\"duration\":null,\"untimed_blocks\":1,"
                            "\"run_time\":null}\n");
}

// Finds the first place where the name stands as a key, so a name used both for the demo and for
// its levels gives the demo's value only if that is printed first. This holds for protocol, flags,
// map and cd_track but not for first_time, which comes after the levels. The opening quote in the
// key keeps "blocks" from matching inside "untimed_blocks".
std::string json_field(const std::string& line, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const std::size_t at = line.find(key);
    if (at == std::string::npos)
        return "<missing>";
    const std::size_t begin = at + key.size();
    // The value ends at the next comma or closing brace, so this suits numbers, null and plain
    // strings. Strings keep their quotes. A string with a comma in it is cut short, and asking for
    // "levels" gives just the start of the array.
    return line.substr(begin, line.find_first_of(",}", begin) - begin);
}

TEST_F(CliTest, AnUndecodableProtocolIsNamedOnStandardErrorWithTheFile) {
    // The time block comes first so that the server info is in block 1. The warning must therefore
    // name the block that brings in the protocol, not simply the first one.
    demo::file f;
    f.track(2)
        .block({0, 0, 0}, demo::payload().time(0.5F))
        .block({0, 0, 0}, demo::payload().serverinfo(667, 1, 0, "x", {"maps/x.bsp"}, {}));
    save("w.dem", f);
    const program_run r = run_args({"info", "--json", "w.dem"});
    // The warning does not make the command fail. The protocol number and the map are still read
    // from the server info and reported.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(json_field(r.out, "protocol"), "667");
    EXPECT_EQ(json_field(r.out, "map"), "\"maps/x.bsp\"");
    EXPECT_EQ(r.err, "kelvane: w.dem: warning: block 1 uses protocol 667 that this program "
                     "does not decode; its traces and times may be wrong\n");
}

TEST_F(CliTest, InfoOfTheSharedRecordingsMatchesTheirReadme) {
    struct row {
        const char* file;
        const char* bytes;
        const char* track;
        const char* blocks;
        const char* untimed;
        const char* protocol;
        const char* levels;
    };
    // The numbers are kept as text because json_field returns text, so no conversion can hide a
    // difference.
    const row rows[] = {
        {"demo1.dem", "802498", "2", "4598", "19", "15", "1"},
        {"demo3.dem", "990469", "-1", "5685", "36", "15", "1"},
        {"qwtf-intro.dem", "252521", "-1", "2312", "36", "15", "1"},
        {"ctf8.dem", "170138", "-1", "3042", "33", "15", "1"},
        {"mp-rogue-demo1.dem", "300136", "2", "1840", "28", "15", "1"},
        {"lq-demo2-666.dem", "561151", "-1", "2222", "18", "666", "2"},
        {"lq-demo3-999.dem", "876380", "-1", "4568", "6", "999", "1"},
        {"lq-demo3-999-0x82.dem", "79763", "-1", "1238", "5", "999", "1"},
    };
    const std::filesystem::path demos = KELVANE_DEMOS;
    // One file stands for the whole folder: without demo1.dem the test is skipped, but once it is
    // there, a missing file among the others is a failure.
    if (!std::filesystem::exists(demos / "demo1.dem"))
        GTEST_SKIP() << no_recordings();
    for (const row& r : rows) {
        const std::string name = (demos / r.file).string();
        const program_run run = run_args({"info", "--json", name});
        ASSERT_EQ(run.status, 0) << r.file << ": " << run.err;
        EXPECT_EQ(json_field(run.out, "file"), "\"" + name + "\"");
        EXPECT_EQ(json_field(run.out, "size"), r.bytes) << r.file;
        EXPECT_EQ(json_field(run.out, "cd_track"), r.track) << r.file;
        EXPECT_EQ(json_field(run.out, "blocks"), r.blocks) << r.file;
        EXPECT_EQ(json_field(run.out, "protocol"), r.protocol) << r.file;
        EXPECT_EQ(json_field(run.out, "untimed_blocks"), r.untimed) << r.file;
        // One object per level in the array "levels".
        std::size_t objects = 0;
        // The opening brace is part of the search because the demo itself also has a "level" key,
        // which follows a comma. Only the entries of the array begin with this text.
        for (std::size_t at = run.out.find("{\"level\":"); at != std::string::npos;
             at = run.out.find("{\"level\":", at + 1))
            ++objects;
        EXPECT_EQ(std::to_string(objects), r.levels) << r.file;
        // Only the 0x82 recording has 999 flags: int32 coords and short angles.
        EXPECT_EQ(json_field(run.out, "flags"),
                  std::string(r.file).find("0x82") != std::string::npos ? "130" : "0")
            << r.file;
        EXPECT_EQ(run.err, "") << r.file;
    }
}

TEST_F(CliTest, TraceEqualsTheDialoguesTraceForTheSameBlocks) {
    save("d.dem", timed_demo(30));
    // With 30 blocks the list means 3, 7, 8, 9, 28 and 29: the open range 28- stops at the last
    // block. This mixes a single number, a closed range and an open one.
    const program_run cli = run_args({"trace", "d.dem", "3,7-9,28-"});
    ASSERT_EQ(cli.status, 0);
    EXPECT_EQ(cli.err, "");
    // Block 3 by the trace rules: its angles, the time message, the nop, the end.
    const std::string block3 = "------------------------\n" + angles_line({3, -3, 45}) +
                               name_line("svc_time", 0) + "}\n" +
                               line("  Time =  %8.8f;\n", static_cast<double>(block_time(3))) +
                               "}\n" + name_line("svc_nop", 5) + "}\n}\n" + end_line(6);
    // More than one block: a line "block N" before each trace.
    ASSERT_EQ(cli.out.rfind("block 3\n" + block3, 0), 0U) << cli.out;
    // The dialogue prints the same traces, each between its prompt and chosen line.
    const int numbers[] = {3, 7, 8, 9, 28, 29};
    // The loop cuts the command's output into its traces and builds from them what the dialogue
    // should print. Block 3 was checked above against literal rules, and the dialogue then has to
    // agree with the command on the rest.
    std::string input;
    std::string expected = opening(3, 30);
    std::size_t at = 0;
    for (const int n : numbers) {
        input += std::to_string(n) + "\n";
        const std::string head = "block " + std::to_string(n) + "\n";
        ASSERT_EQ(cli.out.compare(at, head.size(), head), 0) << n << ": " << cli.out.substr(at);
        at += head.size();
        // A trace runs up to the line break before the next "block" line, and that break belongs
        // to the trace, hence the + 1. The last trace has no follower and runs to the end of the
        // output.
        const std::size_t next = cli.out.find("\nblock ", at);
        const std::size_t end = next == std::string::npos ? cli.out.size() : next + 1;
        const std::string trace = cli.out.substr(at, end - at);
        // Comparing the two outputs alone would not notice the same wrong block in both, so each
        // trace must also show the angles of its own number.
        EXPECT_NE(trace.find(angles_line({static_cast<float>(n), -static_cast<float>(n), 45})),
                  std::string::npos)
            << n;
        expected += block_prompt + trace + chosen(n);
        at = end;
    }
    EXPECT_EQ(at, cli.out.size()); // exactly six traces
    // The first input line answers the name prompt, the next six choose the blocks and -1 ends the
    // dialogue.
    const program_run dialogue = run("d\n" + input + "-1\n");
    EXPECT_TRUE(same_text(expected + block_prompt + "ABORTING\n", dialogue.out));
}

TEST_F(CliTest, TimesListsEveryTenthOrEveryBlockWithoutPages) {
    // The timed blocks are 0 to 259. The block added after them gets number 260, a multiple of
    // ten, so its line belongs in the short listing as well as in the full one.
    demo::file f = timed_demo(260);
    f.block({0, 0, 0}, demo::payload().nop()); // position 260: no time
    save("d.dem", f);
    std::string tenth;
    // This gives 26 lines, for blocks 0 to 250. With the untimed one they make the 27 expected
    // below.
    for (int p = 0; p < 260; p += 10)
        tenth += time_line(p, block_time(p));
    const std::string untimed = "Frame 260:  no time value (the block holds no time message);\n";
    const program_run run = run_args({"times", "d.dem"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(same_text(tenth + untimed, run.out)); // 27 lines and no page prompt
    std::string every;
    for (int p = 0; p < 260; ++p)
        every += time_line(p, block_time(p));
    EXPECT_TRUE(same_text(every + untimed, run_args({"times", "--all", "d.dem"}).out));
}

TEST_F(CliTest, TraceAndTimesOfADemoWithoutBlocksPrintNothing) {
    // The file holds its header line and nothing else. That counts as a demo with no blocks and
    // not as a broken one, so the status is 0 and both streams stay empty.
    demo::file f;
    f.track(2);
    save("empty.dem", f);
    for (const std::string command : {"trace", "times"}) {
        const program_run run = run_args({command, "empty.dem"});
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_EQ(run.out, "") << command;
        EXPECT_EQ(run.err, "") << command;
    }
}

TEST_F(CliTest, EditWithNothingDeletedWritesTheDemoBack) {
    const demo::file f = edit_fixture(); // every roll angle 0, header "3\n"
    save("d.dem", f);
    const program_run file = run_args({"edit", "d.dem", "-o", "out.dem"});
    EXPECT_EQ(file.status, 0);
    EXPECT_EQ(file.out, "");
    // The summary line: nothing deleted, removed or carried, the demo's size written.
    EXPECT_EQ(file.err, "kelvane: edit: 0 blocks deleted, 0.000 seconds removed, 0 messages "
                        "removed, 0 messages carried, " +
                            std::to_string(f.data().size()) + " bytes written\n");
    // The bytes can be equal only because the fixture's rolls are 0: an edit without --roll still
    // writes roll 0 into each block.
    EXPECT_EQ(demo::read_file(path("out.dem")), f.data());
    const program_run stream = run_args({"edit", "d.dem", "-o", "-"});
    EXPECT_EQ(stream.status, 0);
    // Standard output has to hold the demo and nothing more. A summary line printed there would
    // make the bytes differ.
    EXPECT_EQ(demo::bytes(stream.out.begin(), stream.out.end()), f.data());
}

TEST_F(CliTest, EditDeletesByBlocksAndTimesAndKeepsTimeContinuousOnRequest) {
    save("d.dem", edit_fixture());
    struct row {
        const char* what;
        std::vector<std::string> options;
        std::vector<kept> blocks;
        int track;
        int step;
    };
    // Block 2 has time 1.25, so block 5 should follow at 1.5 and not 2.0, which lowers it by 0.5.
    // After the second cut, block 7 stands at 2.0 and block 10 must move from 3.25 to 2.25. That
    // is 1.0 in all, the sum of both cuts.
    std::vector<kept> two_gaps; // --delete 3-4 --delete 8-9 -C
    for (const kept& k : keep_all_but({3, 4, 8, 9}))
        two_gaps.push_back({k.position, k.position < 3 ? 0.0F : k.position < 8 ? 0.5F : 1.0F});
    // Both ends of the range count: the times 2.0 to 3.0 belong to positions 5 to 9, and position
    // 10 is the first one kept after them.
    std::vector<kept> cut_inside; // -t 2-3 -C: 1.75 + 0.25 follows, so 3.25 becomes 2.0
    for (const kept& k : keep_all_but(span(5, 9)))
        cut_inside.push_back({k.position, k.position < 5 ? 0.0F : 1.25F});
    // No timed block is left before this cut, so there is no earlier time to go on from. Position
    // 4 takes over the time of the first deleted block, and 1.75 - 1.0 gives the 0.75.
    std::vector<kept> cut_start; // -t 0-1.5 -C: the first deleted time, 1.0, for 1.75
    for (const kept& k : keep_all_but(span(1, 3)))
        cut_start.push_back({k.position, k.position < 1 ? 0.0F : 0.75F});
    // Each row gives the options, the positions that must remain with their shifts, and the track
    // and roll step. For 3.25-3.5 the times match positions 10 and 12, and position 11 between
    // them has to go too. For 5.5- the match begins at position 20.
    const row rows[] = {
        {"overlapping block ranges merge, numbers as loaded",
         {"--delete", "2-4", "--delete", "3-6", "-d", "20-"},
         keep_all_but({2, 3, 4, 5, 6, 20, 21}),
         edit_track,
         0},
        {"a list of blocks, CD track and roll",
         {"--delete=1,5,9-10", "--cd", "0x10", "--roll", "5"},
         keep_all_but({1, 5, 9, 10}),
         16,
         5},
        {"a time range, times left as they are", {"-t", "2-3"}, keep_all_but(span(5, 9)), 3, 0},
        {"a block without a time goes with the block before it",
         {"--delete-time", "3.25-3.5"},
         keep_all_but({10, 11, 12}),
         3,
         0},
        {"the sign-on is never deleted by a time range",
         {"--delete-time", "0-1.5"},
         keep_all_but(span(1, 3)),
         3,
         0},
        {"an open time range runs to the end", {"-t", "5.5-"}, keep_all_but(span(20, 21)), 3, 0},
        {"continuous time after a cut inside the demo",
         {"-t", "2.0-3.0", "--continuous-time"},
         cut_inside,
         3,
         0},
        {"continuous time over two cuts, the second on top of the first",
         {"-d", "3-4", "-d", "8-9", "-C"},
         two_gaps,
         3,
         0},
        {"continuous time after a cut at the start", {"-t", "0-1.5", "-C"}, cut_start, 3, 0},
        {"continuous time with nothing deleted changes nothing", {"-C"}, keep_all_but({}), 3, 0},
    };
    for (const row& r : rows) {
        std::vector<std::string> args = {"edit", "d.dem", "-o", "out.dem"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const program_run run = run_args(args);
        // A failed run ends the test here, since out.dem could still be the one an earlier row
        // wrote.
        ASSERT_EQ(run.status, 0) << r.what << ": " << run.err;
        EXPECT_EQ(run.out, "") << r.what;
        int got_track = 0;
        int want_track = 0;
        std::vector<demo::parsed_block> got;
        std::vector<demo::parsed_block> want;
        // The expected demo goes through the same reader as the written one, so the two can be
        // compared block by block and a failure can name the block.
        ASSERT_TRUE(demo::parse(demo::read_file(path("out.dem")), got_track, got)) << r.what;
        ASSERT_TRUE(demo::parse(expected_edit(r.blocks, r.track, r.step).data(), want_track, want));
        EXPECT_EQ(got_track, want_track) << r.what;
        // The loop below uses one index for the written blocks, the expected ones and the row's
        // positions, so the counts have to agree first.
        ASSERT_EQ(got.size(), want.size()) << r.what;
        // The first block that differs, payload (its time values) and angles.
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (got[i].data == want[i].data && got[i].angles == want[i].angles)
                continue;
            // The message gives both numbers, as the place in the output and the position in the
            // loaded fixture differ after a cut.
            ADD_FAILURE() << r.what << ": block " << i << " (position " << r.blocks[i].position
                          << ") differs";
            EXPECT_EQ(got[i].data, want[i].data);
            EXPECT_EQ(got[i].angles, want[i].angles);
            // One block that is missing or shifted would make the later ones differ too, so only
            // the first is reported. The break leaves just this loop, and the next row still runs.
            break;
        }
    }
}

} // namespace
} // namespace e2e
