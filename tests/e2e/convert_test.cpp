// End-to-end tests of the convert command: the demo to standard output, the summary,
// the dry run, a value that does not fit and the usage errors.
#include "e2e.h"

#include <filesystem>
#include <string>

namespace e2e {
namespace {

using ConvertCommandTest = Session;
using demo::payload;

// A demo of protocol 666: the sign-on, then a block with a time, fog and a print.
payload signon(std::int32_t version) {
    return payload().serverinfo(version, 1, 0, "x", {"maps/x.bsp"}, {}).signonnum(1);
}

payload frame(bool fog) {
    payload p;
    p.time(1.5F);
    if (fog)
        p.byte(41).byte(50).byte(10).byte(20).byte(30).shrt(100);
    return p.print("hi\n");
}

demo::file demo_of(std::int32_t version, bool fog) {
    demo::file f;
    f.header("-1\n").block({1, 2, 3}, signon(version)).block({4, 5, 6}, frame(fog));
    return f;
}

TEST_F(ConvertCommandTest, ToStandardOutputWithTheSummary) {
    save("d.dem", demo_of(666, true));
    const program_run run = run_args({"convert", "d.dem", "-o", "-", "--protocol", "15"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The header line and the view angles as they were; the server info says 15, the
    // fog goes.
    const demo::file expected = demo_of(15, false);
    EXPECT_EQ(run.out, std::string(expected.data().begin(), expected.data().end()));
    EXPECT_EQ(run.err, "kelvane: convert: 2 blocks, 4 messages re-encoded, 0 kept as they were, "
                       "dropped svc_fog 1, " +
                           std::to_string(expected.data().size()) + " bytes written\n");
}

TEST_F(ConvertCommandTest, TheSameProtocolGivesTheSameFile) {
    save("d.dem", demo_of(666, true));
    const program_run run = run_args({"convert", "d.dem", "-o", "same.dem"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(demo::read_file(path("same.dem")), demo_of(666, true).data());
    EXPECT_EQ(run.err, "kelvane: convert: 2 blocks, 0 messages re-encoded, 5 kept as they were, "
                       "nothing dropped, " +
                           std::to_string(demo_of(666, true).data().size()) + " bytes written\n");
}

TEST_F(ConvertCommandTest, CountsOfOneAreSingular) {
    // One block holding one print, whose layout 666 does not change: kept as it was.
    demo::file f;
    f.header("-1\n").block({0, 0, 0}, payload{}.print("hi\n"));
    save("d.dem", f);
    const program_run run = run_args({"convert", "d.dem", "-n", "-p", "666"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "kelvane: convert: 1 block, 0 messages re-encoded, 1 kept as it was, "
                       "nothing dropped, " +
                           std::to_string(f.data().size()) +
                           " bytes to write (dry run: nothing written)\n");
}

TEST_F(ConvertCommandTest, DryRunWritesNothing) {
    save("d.dem", demo_of(666, true));
    const program_run run = run_args({"convert", "d.dem", "-n", "-p", "15"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kelvane: convert: 2 blocks, 4 messages re-encoded, 0 kept as they were, "
                       "dropped svc_fog 1, " +
                           std::to_string(demo_of(15, false).data().size()) +
                           " bytes to write (dry run: nothing written)\n");
}

TEST_F(ConvertCommandTest, AValueThatDoesNotFitWritesNothing) {
    // A sound of number 300 (LARGESOUND, 0x10) that protocol 15's byte cannot hold.
    payload sound;
    sound.time(1).byte(6).byte(0x10).shrt(8).shrt(300).coord(0).coord(0).coord(0);
    demo::file f;
    f.header("-1\n").block({0, 0, 0}, signon(666)).block({0, 0, 0}, sound);
    save("d.dem", f);
    const program_run run = run_args({"convert", "d.dem", "-o", "out.dem", "-p", "15"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kelvane: d.dem: cannot be converted: block 1, svc_sound: soundnum=300 is "
                       "outside 0 to 255\n");
    EXPECT_FALSE(std::filesystem::exists(path("out.dem")));
}

TEST_F(ConvertCommandTest, UsageErrors) {
    save("d.dem", demo_of(666, false));
    const std::string hint = "Try 'kelvane --help' for more information.\n";
    struct row {
        std::vector<std::string> args;
        std::string line;
    };
    const row rows[] = {
        {{"convert", "d.dem"},
         "kelvane: convert: no output named (-o OUT, or -o - for standard "
         "output)\n"},
        {{"convert", "d.dem", "-o", "x.dem", "-p", "16"},
         "kelvane: convert: bad protocol '16' (15, 666, 999 or 999:FLAGS)\n"},
        {{"convert", "-o", "x.dem"}, "kelvane: convert: give one demo\n"},
        {{"convert", "d.dem", "-o", "x.dem", "--cd", "2"},
         "kelvane: option '--cd' does not apply to convert\n"},
    };
    for (const row& r : rows) {
        const program_run run = run_args(r.args);
        EXPECT_EQ(run.status, 2) << r.line;
        EXPECT_EQ(run.err, r.line + hint);
    }
}

} // namespace
} // namespace e2e
