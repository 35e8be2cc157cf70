// End-to-end tests of what no command may lose: every block of a long demo, the
// blocks before a damaged length, a cut-short end (said and mended), a demo that
// did not load whole (never written over), and split's parts as one set.
#include "e2e.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {
namespace {

using WholeTest = Session;

constexpr std::uint8_t svc_disconnect = 2;

demo::payload level_start(const std::string& map) {
    return demo::payload().serverinfo(15, 1, 0, "Level", {map}, {}).signonnum(1);
}

// Two levels of one-nop blocks, `count` blocks in all, the last one a disconnect.
demo::file long_demo(int count) {
    demo::file f;
    f.track(2);
    const demo::bytes nop = {1};
    f.block({0, 0, 0}, level_start("maps/one.bsp"));
    for (int k = 1; k < count / 2; ++k)
        f.block({static_cast<float>(k), 0, 0}, nop);
    f.block({0, 0, 0}, level_start("maps/two.bsp"));
    for (int k = count / 2 + 1; k < count - 1; ++k)
        f.block({static_cast<float>(k), 0, 0}, nop);
    f.block({0, 0, 0}, demo::bytes{svc_disconnect});
    return f;
}

TEST_F(WholeTest, EveryCommandKeepsEveryBlockOfALongDemo) {
    // Two pieces of the store and one block more.
    const int count = 2 * 65536 + 1;
    const demo::file f = long_demo(count);
    save("long.dem", f);
    const program_run info = run_args({"info", "long.dem"});
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("blocks:     131073\n"), std::string::npos) << info.out.substr(0, 200);
    const program_run edit = run_args({"edit", "long.dem", "-o", "copy.dem"});
    EXPECT_EQ(edit.status, 0) << edit.err;
    EXPECT_EQ(demo::read_file(path("copy.dem")), f.data());
    const program_run split = run_args({"split", "long.dem", "-o", "part"});
    EXPECT_EQ(split.status, 0) << split.err;
    EXPECT_EQ(split.out, "part-1.dem maps/one.bsp\npart-2.dem maps/two.bsp\n");
    const program_run join = run_args({"join", "part-1.dem", "part-2.dem", "-o", "back.dem"});
    EXPECT_EQ(join.status, 0) << join.err;
    EXPECT_EQ(demo::read_file(path("back.dem")), f.data());
    const program_run last = run_args({"trace", "long.dem", "131072"});
    EXPECT_EQ(last.status, 0);
    EXPECT_NE(last.out.find("svc_disconnect"), std::string::npos);
}

TEST_F(WholeTest, ACopyWritesEveryBlockWithItsRollAcrossPiecesOfOutput) {
    // 3000 blocks of 2000 nops (about six pieces of output of 1 MiB, and a demo that
    // an edit takes into memory in parts), each with a third angle of 99 that the
    // roll replaces; block 1500 also holds a print, which a removal takes out where
    // the block lies in memory.
    const auto blocks = [](bool with_print, bool rolled) {
        demo::file f;
        f.track(2);
        f.block({0, 0, rolled ? 10.0F : 99.0F}, level_start("maps/one.bsp"));
        for (int k = 1; k < 3000; ++k) {
            demo::payload p;
            for (int n = 0; n < 2000; ++n)
                p.nop();
            if (k == 1500 && with_print)
                p.print("hi\n");
            // A step of 10 from 0: 10, 20, ..., 350, then 360 is 0.
            const float third = rolled ? static_cast<float>((10 * (k + 1)) % 360) : 99.0F;
            f.block({static_cast<float>(k), 1, third}, p);
        }
        return f;
    };
    save("nops.dem", blocks(true, false));
    const program_run copy = run_args({"edit", "nops.dem", "-o", "copy.dem", "--roll", "10"});
    EXPECT_EQ(copy.status, 0) << copy.err;
    EXPECT_EQ(demo::read_file(path("copy.dem")), blocks(true, true).data());
    const program_run removed =
        run_args({"edit", "nops.dem", "-o", "removed.dem", "--roll", "10", "--remove", "print"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(demo::read_file(path("removed.dem")), blocks(false, true).data());
}

// Two levels; the last block holds a time, a print and the kill of a cut; the file
// ends two bytes into the print's text.
demo::file cut_demo(demo::bytes& whole_last) {
    demo::payload last;
    last.time(3.0F).print("end\n").killedmonster();
    whole_last = last.data();
    demo::file f;
    f.track(1);
    f.block({0, 0, 0}, level_start("maps/one.bsp"));
    f.block({0, 0, 0}, demo::payload().time(1.0F));
    f.block({0, 0, 0}, level_start("maps/two.bsp"));
    f.block({0, 0, 0}, demo::payload().time(2.0F));
    f.head(static_cast<std::int32_t>(last.size()), {0, 0, 0});
    f.raw(demo::bytes(whole_last.begin(), whole_last.begin() + 7)); // time, print code, "e"
    return f;
}

TEST_F(WholeTest, ACutShortEndIsSaidAndMendedByInfoJoinAndSplit) {
    demo::bytes last;
    save("cut.dem", cut_demo(last));
    const std::string declared = std::to_string(last.size());
    const program_run text = run_args({"info", "cut.dem"});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("blocks:     5\ncut short: block 4 holds 7 of its " + declared +
                            " bytes\nprotocol:"),
              std::string::npos)
        << text.out;
    const program_run json = run_args({"info", "--json", "cut.dem"});
    EXPECT_NE(json.out.find("\"blocks\":5,\"truncated\":{\"block\":4,\"present\":7,\"declared\":" +
                            declared + "},\"protocol\""),
              std::string::npos)
        << json.out;
    // The print runs into the end: its two bytes go, and a disconnect ends the block.
    const std::string repaired = "kelvane: cut.dem: the last block is cut short by the end of "
                                 "the file; 2 bytes of an incomplete message dropped, "
                                 "svc_disconnect added\n";
    demo::bytes mended(last.begin(), last.begin() + 5);
    mended.push_back(svc_disconnect);
    const program_run split = run_args({"split", "cut.dem", "-o", "part"});
    EXPECT_EQ(split.status, 0);
    EXPECT_EQ(split.err, repaired);
    demo::file second;
    second.track(1)
        .block({0, 0, 0}, level_start("maps/two.bsp"))
        .block({0, 0, 0}, demo::payload().time(2.0F))
        .block({0, 0, 0}, mended);
    EXPECT_EQ(demo::read_file(path("part-2.dem")), second.data());
    const program_run join = run_args({"join", "cut.dem", "-o", "joined.dem"});
    EXPECT_EQ(join.status, 0);
    EXPECT_EQ(join.err, repaired);
    int track = 0;
    std::vector<demo::parsed_block> blocks;
    ASSERT_TRUE(demo::parse(demo::read_file(path("joined.dem")), track, blocks));
    ASSERT_EQ(blocks.size(), 5U);
    EXPECT_EQ(blocks.back().data, mended);
}

TEST_F(WholeTest, ADemoThatDidNotLoadWholeIsNeverWrittenOver) {
    demo::file f;
    f.track(4);
    f.block({0, 0, 0}, level_start("maps/one.bsp"));
    f.block({0, 0, 0}, demo::payload().time(1.0F));
    f.head(-5, {0, 0, 0}).raw(demo::bytes(40, 1)); // a damaged length, bytes behind it
    save("d.dem", f);
    std::filesystem::create_symlink("d.dem", path("link.dem"));
    std::filesystem::create_hard_link(path("d.dem"), path("hard.dem"));
    const std::string warning = "kelvane: d.dem: warning: block 2 declares a negative length "
                                "(-5); the file is not read past it (is it a demo?)\n";
    const auto refused = [](const std::string& name) {
        return "kelvane: " + name +
               ": not written: it is the demo, which loaded only up to block 2 (its length is "
               "refused), so writing over it would lose the rest of the file\n";
    };
    for (const std::string target : {"d.dem", "link.dem", "hard.dem"}) {
        const program_run r = run_args({"edit", "d.dem", "-o", target, "-d", "1"});
        EXPECT_EQ(r.status, 1) << target;
        EXPECT_EQ(r.err, warning + refused(target)) << target;
        EXPECT_EQ(demo::read_file(path("d.dem")), f.data()) << target;
    }
    // Elsewhere the blocks before the damaged length are written.
    const program_run other = run_args({"edit", "d.dem", "-o", "out.dem"});
    EXPECT_EQ(other.status, 0);
    demo::file usable;
    usable.track(4)
        .block({0, 0, 0}, level_start("maps/one.bsp"))
        .block({0, 0, 0}, demo::payload().time(1.0F));
    EXPECT_EQ(demo::read_file(path("out.dem")), usable.data());
    // The dialogue refuses the write over it too, and goes on.
    const program_run d = run("d\n-2 -1 d.dem 0\n-1\n");
    EXPECT_NE(d.out.find("not successful.\n"), std::string::npos);
    EXPECT_EQ(d.err, "warning: block 2 declares a negative length (-5); the file is not read "
                     "past it (is it a demo?)\n" +
                         refused("d.dem"));
    EXPECT_EQ(demo::read_file(path("d.dem")), f.data());
    // A part of a split that is the demo itself, or an old part --force would remove.
    std::filesystem::rename(path("d.dem"), path("p-1.dem"));
    std::filesystem::copy(path("p-1.dem"), path("q-7.dem"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"split", "p-1.dem", "-o", "p"},
          {"split", "q-7.dem", "-o", "q", "--force"}}) {
        const program_run split = run_args(args);
        EXPECT_EQ(split.status, 1) << args[1];
        EXPECT_NE(split.err.find(refused(args[1])), std::string::npos) << split.err;
        EXPECT_EQ(demo::read_file(path(args[1])), f.data()) << args[1];
    }
}

TEST_F(WholeTest, AFileWithoutAWholeBlockIsNoDemoInEveryForm) {
    const struct {
        const char* what;
        demo::bytes behind; // the bytes behind the header line "3\n"
        std::string warning;
    } rows[] = {
        {"three bytes of a length",
         {4, 0, 0},
         "the file ends inside the length of its first block, so it holds no whole block (is it "
         "a demo?)"},
        {"a length and no head",
         {0, 0, 0, 0},
         "the file ends inside its first block, so it holds no whole block (is it a demo?)"},
        {"a negative length",
         {0xFF, 0xFF, 0xFF, 0xFF, 1, 2},
         "block 0 declares a negative length (-1); the file is not read past it (is it a demo?)"},
        {"a length above 1 MiB",
         {0, 0, 0x20, 0, 1, 2},
         "block 0 declares 2097152 bytes, more than any demo block; the file is not read past it "
         "(is it a demo?)"},
    };
    for (const auto& row : rows) {
        save("d.dem", demo::file().track(3).raw(row.behind));
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"edit", "d.dem", "-o", "out.dem", "-d", "0"},
              {"info", "d.dem"},
              {"trace", "d.dem"},
              {"split", "d.dem", "-o", "p"},
              {"join", "d.dem", "-o", "j.dem"}}) {
            const program_run r = run_args(args);
            EXPECT_EQ(r.status, 1) << row.what << " " << args[0];
            EXPECT_EQ(r.out, "") << row.what << " " << args[0];
            EXPECT_EQ(r.err, "kelvane: d.dem: warning: " + row.warning +
                                 "\nkelvane: d.dem: not a demo (no whole block)\n")
                << row.what << " " << args[0];
        }
        EXPECT_FALSE(std::filesystem::exists(path("out.dem"))) << row.what;
        EXPECT_FALSE(std::filesystem::exists(path("j.dem"))) << row.what;
    }
}

TEST_F(WholeTest, TwoSplitsToOnePrefixNeverMix) {
    if (windows_binary())
        GTEST_SKIP() << "no folder lock for a Windows program";
    // Two demos of three levels each, told apart by their maps.
    for (const char* name : {"a", "b"}) {
        demo::file f;
        f.track(1);
        for (int level = 1; level <= 3; ++level) {
            f.block({0, 0, 0}, level_start("maps/" + std::string(name) + std::to_string(level)));
            for (int k = 0; k < 50; ++k)
                f.block({0, 0, 0}, demo::payload().time(static_cast<float>(k)).nop());
        }
        save(std::string(name) + ".dem", f);
        ASSERT_EQ(run_args({"split", std::string(name) + ".dem", "-o", name}).status, 0);
    }
    // Without --force the second to take its turn finds the first's parts and
    // refuses; with it, it replaces them. Either way one whole set is left.
    const std::string program = std::string(KELVANE_RUNNER) + " " + KELVANE_BINARY;
    for (int run = 0; run < 20; ++run) {
        const std::string force = run % 2 == 0 ? "" : " --force";
        const std::string both = "cd '" + folder + "' && rm -f p-*.dem && (" + program +
                                 " split a.dem -o p" + force + " >/dev/null 2>&1 & " + program +
                                 " split b.dem -o p" + force + " >/dev/null 2>&1 & wait)";
        ASSERT_EQ(std::system(both.c_str()), 0);
        int from_a = 0;
        int from_b = 0;
        for (const char* part : {"-1.dem", "-2.dem", "-3.dem"}) {
            const demo::bytes got = demo::read_file(path(std::string("p") + part));
            from_a += got == demo::read_file(path(std::string("a") + part)) ? 1 : 0;
            from_b += got == demo::read_file(path(std::string("b") + part)) ? 1 : 0;
        }
        EXPECT_TRUE(from_a == 3 || from_b == 3)
            << "run " << run << ": " << from_a << " parts of a, " << from_b << " of b";
    }
}

} // namespace
} // namespace e2e
