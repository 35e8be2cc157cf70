// End-to-end tests of the command line's conventions: standard input as a demo,
// traces that name their blocks, names and titles kept on one line, and splits that
// never mix their parts with those of an earlier one.
#include "e2e.h"
#include "recordings.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace e2e {
namespace {

using ConventionsTest = Session;

std::string as_text(const demo::file& f) {
    return {f.data().begin(), f.data().end()};
}

// The trace of block k of timed_demo: its angles, the time message, the nop, the end.
std::string timed_trace(int k) {
    const auto a = static_cast<float>(k);
    return "------------------------\n" + angles_line({a, -a, 45}) + name_line("svc_time", 0) +
           "}\n" + line("  Time =  %8.8f;\n", static_cast<double>(block_time(k))) + "}\n" +
           name_line("svc_nop", 5) + "}\n}\n" + end_line(6);
}

TEST_F(ConventionsTest, ADashReadsTheDemoFromStandardInput) {
    const demo::file f = timed_demo(5);
    const std::string input = as_text(f);
    // No server info: no protocol, level or table; times 0.5 to 1.5 in steps of 0.25.
    const program_run info = run_args({"info", "-"}, input);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.err, "");
    EXPECT_TRUE(same_text("file:       -\n"
                          "size:       -\n"
                          "cd track:   3\n"
                          "blocks:     5\n"
                          "protocol:   -\n"
                          "flags:      -\n"
                          "level:      -\n"
                          "map:        -\n"
                          "levels:     0\n"
                          "first time: 0.500000\n"
                          "last time:  1.500000\n"
                          "duration:   1.000000\n"
                          "untimed:    0\n",
                          info.out));
    const program_run trace = run_args({"trace", "-", "2"}, input);
    EXPECT_EQ(trace.status, 0);
    EXPECT_EQ(trace.out, timed_trace(2));
    const program_run times = run_args({"times", "-"}, input);
    EXPECT_EQ(times.out, time_line(0, block_time(0)));
    // An edit of standard input: block 1 (0.75 s, then 1.0 s kept) goes, roll 0.
    const program_run edit = run_args({"edit", "-", "-o", "out.dem", "-d", "1"}, input);
    EXPECT_EQ(edit.status, 0) << edit.err;
    demo::file want;
    want.track(3);
    for (const int k : {0, 2, 3, 4}) {
        const auto a = static_cast<float>(k);
        want.block({a, -a, 0}, demo::payload().time(block_time(k)).nop());
    }
    EXPECT_EQ(demo::read_file(path("out.dem")), want.data());
    EXPECT_EQ(edit.err, "kelvane: edit: 1 block deleted, 0.250 seconds removed, 0 messages "
                        "removed, 0 messages carried, " +
                            std::to_string(want.data().size()) + " bytes written\n");
    // Empty input is no demo, and the diagnostics call it standard input.
    const program_run empty = run_args({"info", "-"}, "");
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "kelvane: standard input: warning: the first line holds no number, "
                         "where a demo names its CD track (is it a demo?)\n"
                         "kelvane: standard input: not a demo (the first line is not a number)\n");
}

TEST_F(ConventionsTest, ATraceOfMoreThanOneBlockNamesEachBlock) {
    save("d.dem", timed_demo(4));
    demo::file one;
    one.track(3).block({0.0F, -0.0F, 45}, demo::payload().time(block_time(0)).nop());
    save("one.dem", one);
    const struct {
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        {{"trace", "d.dem", "2"}, timed_trace(2)}, // one block: no line before it
        {{"trace", "one.dem"}, timed_trace(0)},    // every block, which is one
        {{"trace", "d.dem", "3,1"}, "block 3\n" + timed_trace(3) + "block 1\n" + timed_trace(1)},
        {{"trace", "d.dem", "2-"}, "block 2\n" + timed_trace(2) + "block 3\n" + timed_trace(3)},
    };
    for (const auto& row : rows) {
        const program_run r = run_args(row.args);
        EXPECT_EQ(r.status, 0) << row.args[2];
        EXPECT_TRUE(same_text(row.out, r.out)) << row.args.back();
    }
}

// A level whose title and map hold a control byte, a line feed, DEL and a byte above
// 0x7F; the text shows each as \xNN, JSON as before.
TEST_F(ConventionsTest, NamesAndTitlesInTextOutputStayOnOneLine) {
    demo::file f;
    f.track(-1);
    f.block({0, 0, 0},
            demo::payload().serverinfo(15, 1, 0, "\x02\nCTF \xe9t\xe9", {"maps/a\x7f.bsp"}, {}));
    f.block({0, 0, 0}, demo::payload().time(1.0F));
    save("t.dem", f);
    const program_run info = run_args({"info", "t.dem"});
    EXPECT_EQ(info.status, 0);
    EXPECT_TRUE(same_text("file:       t.dem\n"
                          "size:       " +
                              std::to_string(f.data().size()) +
                              "\n"
                              "cd track:   -1\n"
                              "blocks:     2\n"
                              "protocol:   15\n"
                              "flags:      0x00\n"
                              "level:      \\x02\\x0aCTF \\xe9t\\xe9\n"
                              "map:        maps/a\\x7f.bsp\n"
                              "levels:     1\n"
                              "first time: 1.000000\n"
                              "last time:  1.000000\n"
                              "duration:   0.000000\n"
                              "untimed:    1\n"
                              "level  map             protocol  flags  blocks  first time  "
                              "last time  completed  kills  secrets  cd track  title\n"
                              "1      maps/a\\x7f.bsp  15        0x00   0-1     1.000000    "
                              "1.000000   -          0/0    0/0      -         "
                              "\\x02\\x0aCTF \\xe9t\\xe9\n",
                          info.out));
    const program_run json = run_args({"info", "--json", "t.dem"});
    EXPECT_NE(json.out.find("\"level\":\"\\u0002\\nCTF \\u00e9t\\u00e9\""), std::string::npos)
        << json.out;
    if (windows_binary())
        return; // no line feed in a Windows file name
    // A prefix and a demo name holding a line feed: the parts' lines and the warning.
    const std::string bent = "a\nb";
    save(bent + ".dem", f);
    const program_run split = run_args({"split", bent + ".dem", "-o", bent});
    EXPECT_EQ(split.status, 0) << split.err;
    EXPECT_EQ(split.out, "a\\x0ab-1.dem maps/a\\x7f.bsp\n");
    EXPECT_TRUE(std::filesystem::exists(path(bent + "-1.dem")));
    const program_run edit = run_args({"edit", bent + ".dem", "-n", "-t", "5-6"});
    EXPECT_EQ(
        edit.err.rfind("kelvane: a\\x0ab.dem: warning: --delete-time 5-6 matches no block\n", 0),
        0U)
        << edit.err;
}

// Two levels: One (maps/one.bsp) in blocks 0 and 1, Two (maps/two.bsp) in 2 and 3.
demo::file level_block(demo::file f, const char* title, const char* map, float time) {
    f.block({0, 0, 0}, demo::payload().serverinfo(15, 1, 0, title, {map}, {}));
    f.block({1, 0, 0}, demo::payload().time(time));
    return f;
}

demo::file two_levels() {
    demo::file f;
    f.track(3);
    return level_block(level_block(f, "One", "maps/one.bsp", 1.0F), "Two", "maps/two.bsp", 2.0F);
}

// A level as a part of a split holds it: its last block ends with a disconnect.
demo::bytes part_of(const char* title, const char* map, float time) {
    demo::file f;
    f.track(3);
    f.block({0, 0, 0}, demo::payload().serverinfo(15, 1, 0, title, {map}, {}));
    f.block({1, 0, 0}, demo::payload().time(time).disconnect());
    return f.data();
}

void touch(const std::string& name) {
    std::ofstream(name) << "old";
}

TEST_F(ConventionsTest, ASplitRefusesOldPartsOfItsPrefixAndForceRemovesThem) {
    save("two.dem", two_levels());
    const demo::bytes part_one = part_of("One", "maps/one.bsp", 1.0F);
    const demo::bytes part_two = part_of("Two", "maps/two.bsp", 2.0F);
    const std::string listing = "p-1.dem maps/one.bsp\np-2.dem maps/two.bsp\n";
    ASSERT_EQ(run_args({"split", "two.dem", "-o", "p"}).out, listing);
    // The same split again would overwrite them; old ones it would not overwrite are
    // named too.
    touch(path("p-7.dem"));
    touch(path("p-03.dem"));
    const program_run again = run_args({"split", "two.dem", "-o", "p"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "kelvane: p: parts of an earlier split are there (p-03.dem, p-1.dem, "
                         "p-2.dem, p-7.dem); --force removes them first\n");
    EXPECT_TRUE(std::filesystem::exists(path("p-7.dem")));
    // Files of other names stay, whatever --force does.
    const std::vector<std::string> others = {"p-x.dem", "p-1.dem.bak", "q-1.dem",
                                             "p-.dem",  "p--1.dem",    "xp-1.dem"};
    for (const std::string& other : others)
        touch(path(other));
    std::filesystem::create_directory(path("p-9.dem"));
    const program_run forced = run_args({"split", "two.dem", "-o", "p", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.out, listing);
    EXPECT_EQ(demo::read_file(path("p-1.dem")), part_one);
    EXPECT_EQ(demo::read_file(path("p-2.dem")), part_two);
    EXPECT_FALSE(std::filesystem::exists(path("p-7.dem")));
    EXPECT_FALSE(std::filesystem::exists(path("p-03.dem")));
    for (const std::string& other : others)
        EXPECT_TRUE(std::filesystem::exists(path(other))) << other;
    EXPECT_TRUE(std::filesystem::is_directory(path("p-9.dem")));
    // A prefix in a folder looks in that folder.
    std::filesystem::create_directory(path("sub"));
    touch(path("sub/p-5.dem"));
    const program_run sub = run_args({"split", "two.dem", "-o", "sub/p"});
    EXPECT_EQ(sub.status, 1);
    EXPECT_EQ(sub.err, "kelvane: sub/p: parts of an earlier split are there (sub/p-5.dem); "
                       "--force removes them first\n");
    EXPECT_FALSE(std::filesystem::exists(path("sub/p-1.dem")));
    // The demo split may be one of the old parts itself: it is read before it goes.
    save("r-1.dem", two_levels());
    const program_run self = run_args({"split", "r-1.dem", "-o", "r", "-f"});
    EXPECT_EQ(self.status, 0) << self.err;
    EXPECT_EQ(demo::read_file(path("r-1.dem")), part_one);
    EXPECT_EQ(demo::read_file(path("r-2.dem")), part_two);
}

// The edits that the README shows on the recordings change what it says they do,
// by the counts of the recordings' own README; a trim within every intermission
// says that it cuts nothing.
TEST_F(ConventionsTest, TheReadmesEditsChangeTheRecordingsTheyName) {
    const std::filesystem::path demos = KELVANE_DEMOS;
    if (!std::filesystem::exists(demos / "fte-qss-intermission-999.dem"))
        GTEST_SKIP() << no_recordings();
    const struct {
        const char* file;
        std::vector<std::string> options;
        const char* removed; // in the summary; null: any
        bool cuts;           // some blocks go
    } rows[] = {
        {"demo1.dem", {"--remove", "print"}, "27 messages removed", false},
        {"ctf8.dem", {"--remove", "centerprint"}, "30 messages removed", false},
        // its two svc_setpause and the two prints that announce them
        {"qs-pause-15.dem", {"--remove-pauses", "-C"}, "4 messages removed", true},
        {"fte-qss-intermission-999.dem", {"--trim-intermission", "2"}, nullptr, true},
        {"demo1.dem", {"-d", "1200-1500"}, "1 message carried", true},
    };
    for (const auto& row : rows) {
        const std::string name = (demos / row.file).string();
        std::vector<std::string> args = {"edit", name, "-n"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        const program_run r = run_args(args);
        EXPECT_EQ(r.status, 0) << row.file;
        EXPECT_EQ(r.err.rfind("kelvane: edit: ", 0), 0U) << row.file << ": " << r.err; // no warning
        if (row.removed != nullptr) {
            EXPECT_NE(r.err.find(row.removed), std::string::npos) << row.file << ": " << r.err;
        }
        EXPECT_EQ(r.err.find("kelvane: edit: 0 blocks deleted") == std::string::npos, row.cuts)
            << row.file << ": " << r.err;
        EXPECT_EQ(r.out.find("cut 1: blocks ") != std::string::npos, row.cuts) << row.file;
    }
    // The speed run's intermission lasts about 1.5 s: a trim to 2 s finds it and cuts
    // nothing.
    const std::string speedrun = (demos / "lq-speedrun-666.dem").string();
    const program_run r = run_args({"edit", speedrun, "-n", "--trim-intermission", "2"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("kelvane: " + speedrun +
                              ": warning: --trim-intermission 2 cuts nothing: no intermission "
                              "lasts longer\nkelvane: edit: 0 blocks deleted",
                          0),
              0U)
        << r.err;
}

} // namespace
} // namespace e2e
