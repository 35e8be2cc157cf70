// End-to-end tests with hostile demo files: absurd lengths, missing or broken header
// lines, garbage, files that are no demo, endless streams, files cut short, failed
// opens and reads, and payloads far larger than any recording holds. None may crash,
// hang or run past its limits of output and memory; each expected output is built
// from the program's fixed texts.
#include "e2e.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace e2e {
namespace {

using HostileTest = Session;

const std::string separator = "------------------------\n";
const std::string illegible = "CL_ParseServerMessage: Illegible server message\n";

// The whole session of "NAME 0 -1" on a demo of `blocks` blocks whose block 0 prints
// `trace`.
std::string traced_session(int track, int blocks, const std::string& trace) {
    return opening(track, blocks) + block_prompt + trace + chosen(0) + block_prompt + "ABORTING\n";
}

// Equality of two long texts, reported by the first offset where they part instead
// of by the whole of both.
::testing::AssertionResult same_text(const std::string& actual, const std::string& expected) {
    if (actual == expected)
        return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    const std::size_t from = at < 80 ? 0 : at - 80;
    return ::testing::AssertionFailure()
           << "texts of " << actual.size() << " and " << expected.size() << " bytes part at offset "
           << at << "\n  actual:   ..." << actual.substr(from, 160) << "\n  expected: ..."
           << expected.substr(from, 160);
}

TEST_F(HostileTest, ANegativeLengthEndsTheBlocksBeforeIt) {
    const std::string nop_trace =
        separator + angles_line({0, 0, 0}) + "svc_nop:  0;\n}\n}\nEND OF MESSAGE:  0;\n";
    const struct {
        const char* what;
        int track;
        int blocks;
        demo::file file;
        const char* reason; // the warning, behind "warning: "
    } cases[] = {
        // a length field and nothing behind it: no whole block
        {"-1 with no angles", 1, 0, demo::file().track(1).raw({0xFF, 0xFF, 0xFF, 0xFF}),
         "block 0 declares a negative length (-1); the file is not read past it (is it a demo?)"},
        // the blocks before it stay
        {"INT32_MIN after two blocks", 1, 2,
         demo::file()
             .track(1)
             .block({0, 0, 0}, demo::bytes{1})
             .block({0, 0, 0}, demo::bytes{})
             .head(INT32_MIN, {0, 0, 0}),
         "block 2 declares a negative length (-2147483648); the file is not read past it (is it "
         "a demo?)"},
        {"-16 with bytes behind it", -7, 0,
         demo::file().track(-7).head(-16, {1, 1, 1}).raw(demo::bytes(64, 0x01)),
         "block 0 declares a negative length (-16); the file is not read past it (is it a "
         "demo?)"},
    };
    for (const auto& c : cases) {
        save("d.dem", c.file);
        const program_run r = run("d\n0\n-1\n");
        const std::string block_0 =
            c.blocks > 0 ? nop_trace : std::string("Bogus value (0) chosen - doesnt exist!\n");
        EXPECT_EQ(r.out, opening(c.track, c.blocks) + block_prompt + block_0 + chosen(0) +
                             block_prompt + "ABORTING\n")
            << c.what;
        EXPECT_EQ(r.err, std::string("warning: ") + c.reason + "\n") << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
        const program_run batch = run_args({"trace", "d.dem", "0"});
        const std::string warning = std::string("kelvane: d.dem: warning: ") + c.reason + "\n";
        if (c.blocks > 0) {
            EXPECT_EQ(batch.out, nop_trace) << c.what;
            EXPECT_EQ(batch.err, warning) << c.what;
            EXPECT_EQ(batch.status, 0) << c.what;
        } else {
            EXPECT_EQ(batch.out, "") << c.what;
            EXPECT_EQ(batch.err, warning + "kelvane: d.dem: not a demo (no whole block)\n")
                << c.what;
            EXPECT_EQ(batch.status, 1) << c.what;
        }
    }
}

TEST_F(HostileTest, HeaderOnlyFilesHaveNoBlocks) {
    const struct {
        const char* header;
        int track;
    } cases[] = {
        {"2\n", 2},
        {"7", 7},            // no line feed at all
        {"  -5 \t\r\n", -5}, // white space around the number
        {"0x1F\n", 31},      // hexadecimal
        {"010\n", 8},        // octal
        {"2\n   ", 2},       // three bytes of a length field are ignored
        {"2147483647\n", 2147483647},
    };
    for (const auto& c : cases) {
        save("d.dem", demo::file().header(c.header));
        const program_run r = run("d\n0\n-1\n");
        EXPECT_EQ(r.out, opening(c.track, 0) + block_prompt +
                             "Bogus value (0) chosen - doesnt exist!\n" + chosen(0) + block_prompt +
                             "ABORTING\n")
            << c.header;
        EXPECT_EQ(r.status, 0) << c.header;
    }
}

TEST_F(HostileTest, HeaderWithoutANumberStartsTheBlockAtTheFirstByteLeft) {
    // A time message and 60 nops: 65 bytes, so the length field begins with 'A',
    // which no number can begin with.
    demo::payload p;
    p.time(2.5F);
    for (int i = 0; i < 60; ++i)
        p.nop();
    ASSERT_EQ(p.size(), std::size_t{'A'});
    const demo::vec3 angles = {1.5F, -2.25F, 90.0F};
    std::string trace = separator + angles_line(angles) + name_line("svc_time", 0) + "}\n" +
                        "  Time =  2.50000000;\n";
    for (int offset = 5; offset < 65; ++offset)
        trace += "}\n" + name_line("svc_nop", offset) + "}\n";
    trace += "}\n" + end_line(65);

    const struct {
        const char* what;
        const char* header;
    } cases[] = {
        {"white space only", "\n \t"}, // all of it is consumed
        {"a sign alone", " -"},        // the sign is consumed too
        {"no header line", ""},
    };
    for (const auto& c : cases) {
        save("d.dem", demo::file().header(c.header).block(angles, p));
        const program_run r = run("d\n0\n-1\n");
        EXPECT_EQ(r.out, traced_session(-1, 1, trace)) << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
    }
}

TEST_F(HostileTest, GarbageFromTheFirstByte) {
    // A payload of illegible codes only: 0, 21 and 34 to 127.
    demo::bytes codes = {0x00, 0x15};
    for (int code = 34; code < 128; ++code)
        codes.push_back(static_cast<std::uint8_t>(code));
    std::string codes_trace = separator + angles_line({0, 0, 0});
    for (std::size_t offset = 0; offset < codes.size(); ++offset) {
        if (offset > 0)
            codes_trace += "}\n";
        if (codes[offset] == 0x00)
            codes_trace += name_line("svc_bad", static_cast<int>(offset));
        if (codes[offset] == 0x15)
            codes_trace += name_line("OBSOLETE svc_spawnbinary", static_cast<int>(offset));
        codes_trace += "}\n" + illegible;
    }
    codes_trace += "}\n" + end_line(static_cast<int>(codes.size()));

    const struct {
        const char* what;
        demo::file file;
        std::string out;
        int status;
    } cases[] = {
        // no header: the zero byte is neither white space nor a digit, so the 64
        // zeros are four blocks of length 0 with zero angles
        {"zeros", demo::file().raw(demo::bytes(64, 0x00)),
         traced_session(-1, 4, separator + angles_line({0, 0, 0}) + end_line(0)), 0},
        // no header, and the first length is -1: no block
        {"0xFF bytes", demo::file().raw(demo::bytes(1024, 0xFF)),
         opening(-1, 0) + block_prompt + "Bogus value (0) chosen - doesnt exist!\n" + chosen(0) +
             block_prompt + "ABORTING\n",
         0},
        // a valid header line, then a payload of garbage from its first byte
        {"illegible codes", demo::file().track(1).block({0, 0, 0}, codes),
         traced_session(1, 1, codes_trace), 0},
    };
    for (const auto& c : cases) {
        save("d.dem", c.file);
        const program_run r = run("d\n0\n-1\n");
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
    }
}

TEST_F(HostileTest, MegabyteOfFFBytesIsTracedToItsEnd) {
    // Every byte 0xFF is a fast update with all flags: a second flag byte, then a
    // short entity and 15 bytes of fields, 18 bytes a message. 1 MiB holds 58254
    // whole messages; the last 4 bytes begin one more, cut short after its entity.
    constexpr int size = 1 << 20;
    constexpr int message = 18;
    const demo::vec3 angles = {0, 0, 0};
    auto update = [](int offset) {
        std::string text = name_line("fast update", offset) + "}\n" + "  entity = -1;\n";
        for (const char* field : {"modelindex", "frame", "colormap", "skin", "effects"})
            text += line("  %s = %i;\n", field, 255);
        const std::string coord = line("%5.4f", -0.125);
        const std::string angle = line("%5.4f", -1.40625);
        for (const char* axis : {"x", "y", "z"})
            text += "  origin_" + std::string(axis) + " = " + coord + ";\n";
        for (const char* axis : {"x", "y", "z"})
            text += "  angles_" + std::string(axis) + " = " + angle + ";\n";
        return text;
    };
    std::string trace = separator + angles_line(angles);
    int offset = 0;
    for (; offset + message <= size; offset += message)
        trace += (offset > 0 ? "}\n" : "") + update(offset);
    trace += "}\n" + name_line("fast update", offset) + "}\n" + "  entity = -1;\n" +
             cut_short_line + "}\n" + end_line(size);

    save("d.dem", demo::file().track(1).block(angles, demo::bytes(size, 0xFF)));
    const program_run r = run("d\n0\n-1\n");
    EXPECT_TRUE(same_text(r.out, traced_session(1, 1, trace)));
    EXPECT_EQ(r.status, 0);
}

TEST_F(HostileTest, StringWithoutAZeroByteIsCutAfter2047Characters) {
    // svc_print and 100000 'a': the print shows 2047 of them; every later 'a' (code
    // 97) is a command byte of its own with no name and the illegible line.
    constexpr int length = 100000;
    demo::payload p;
    p.byte(8).raw(demo::bytes(length, 'a'));
    std::string trace = separator + angles_line({0, 0, 0}) + name_line("svc_print", 0) + "}\n" +
                        "  " + std::string(2047, 'a') + "\n";
    for (int offset = 2048; offset <= length; ++offset)
        trace += "}\n}\n" + illegible;
    trace += "}\n" + end_line(length + 1);

    save("d.dem", demo::file().track(1).block({0, 0, 0}, p));
    const program_run r = run("d\n0\n-1\n");
    EXPECT_TRUE(same_text(r.out, traced_session(1, 1, trace)));
    EXPECT_EQ(r.status, 0);
}

TEST_F(HostileTest, ServerInfoWithFiftyThousandModelsShowsThemOnOneLine) {
    constexpr int models = 50000;
    std::vector<std::string> names;
    std::string model_line = "  Precaching_MODELS";
    for (int k = 0; k < models; ++k) {
        names.push_back("progs/m" + std::to_string(k) + ".mdl");
        model_line += ", " + names.back();
    }
    model_line += ";\n";
    demo::payload p;
    p.serverinfo(15, 16, 1, "big", names, {"a.wav", "b.wav"});
    ASSERT_LE(p.size(), std::size_t{1} << 20); // a block of any demo holds no more
    const std::string trace =
        separator + angles_line({0, 0, 0}) + name_line("svc_serverinfo", 0) + "}\n" +
        "  Server_Version = 15;\n  Max_Clients = 16;\n  Game_Type = 1;\n" +
        "  Loading_Level: 'big';\n" + model_line + "  Precaching_SOUNDS, a.wav, b.wav;\n" + "}\n" +
        end_line(static_cast<int>(p.size()));

    save("d.dem", demo::file().track(1).block({0, 0, 0}, p));
    const program_run r = run("d\n0\n-1\n");
    EXPECT_TRUE(same_text(r.out, traced_session(1, 1, trace)));
    EXPECT_EQ(r.status, 0);
}

// Shell words that bound what a run may take: 64 MiB of output files (dash counts
// in 512-byte blocks) and, where the build allows it, 256 MiB of address space. The
// sanitizers and the runners (valgrind, qemu) reserve far more address space than
// that up front, and a Windows program under wine knows no such limits.
bool address_space_limited() {
#if defined(KELVANE_SANITIZED)
    return false;
#else
    return !windows_binary() && std::string(KELVANE_RUNNER).empty();
#endif
}

std::string limits() {
    if (windows_binary())
        return "";
    return address_space_limited() ? "ulimit -f 131072 && ulimit -v 262144 &&"
                                   : "ulimit -f 131072 &&";
}

const std::string no_number_warning =
    "the first line holds no number, where a demo names its CD track (is it a demo?)";

std::string too_long_warning(int block, std::int64_t length) {
    return "block " + std::to_string(block) + " declares " + std::to_string(length) +
           " bytes, more than any demo block; the file is not read past it (is it a demo?)";
}

const std::string runs_on_warning =
    "the first line runs past 1048576 bytes without ending; the file is not read past it "
    "(is it a demo?)";

const std::string cut_first_warning =
    "the file ends inside its first block, so it holds no whole block (is it a demo?)";

std::string cut_line(int present, int declared) {
    return line("BLOCK CUT SHORT: the file holds %i of its %i declared bytes\n", present, declared);
}

// The trace of a block of `present` nops with zero angles.
std::string nops_trace(int present) {
    std::string trace = separator + angles_line({0, 0, 0});
    for (int offset = 0; offset < present; ++offset)
        trace += (offset > 0 ? "}\n" : "") + name_line("svc_nop", offset) + "}\n";
    return trace + (present > 0 ? "}\n" : "") + end_line(present);
}

// Block 0 of the demos below that the file's end or a refused length cuts: a time
// of 2.5 s, with the angles 1, 2, 0.
const demo::vec3 first_angles = {1.0F, 2.0F, 0.0F};
demo::payload first_payload() {
    return demo::payload().time(2.5F);
}
const std::string first_trace = separator + angles_line(first_angles) + name_line("svc_time", 0) +
                                "}\n" + "  Time =  2.50000000;\n" + "}\n" + end_line(5);
const std::string first_time_line = "Frame 0:  Time is 2.500000;\n";
const std::string untimed_line = "Frame 1:  no time value (the block holds no time message);\n";

class HostileFileTest : public Session {
  protected:
    program_run limited(const std::vector<std::string>& args, const std::string& input = "") const {
        return run_program(KELVANE_BINARY, folder, input, limits() + " " KELVANE_RUNNER, args);
    }
    program_run dialogue(const std::string& input) const {
        return run_program(KELVANE_BINARY, folder, input, limits() + " " KELVANE_RUNNER);
    }
    void save_bytes(const std::string& name, const std::string& bytes) const {
        save(name, demo::file().header(bytes));
    }
    // A run that failed with the one line `err`, status 1, and wrote no out.dem.
    void expect_failed_alone(const program_run& r, const std::string& err) const {
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(std::filesystem::exists(path("out.dem")));
    }
};

std::string with_prefix(const std::string& name, const std::vector<std::string>& warnings) {
    std::string text;
    for (const std::string& warning : warnings)
        text += "kelvane: " + name + ": warning: " + warning + "\n";
    return text;
}

std::string without_prefix(const std::vector<std::string>& warnings) {
    std::string text;
    for (const std::string& warning : warnings)
        text += "warning: " + warning + "\n";
    return text;
}

TEST_F(HostileFileTest, FilesThatAreNoDemoStopWithTheirReasonInEveryCommand) {
    std::string passwd;
    for (int k = 0; k < 40; ++k)
        passwd += "user" + std::to_string(k) + ":x:" + std::to_string(1000 + k) +
                  ":100::/home/user:/bin/sh\n";
    const struct {
        const char* what;
        std::string bytes;
        int track;  // as the dialogue shows it
        int blocks; // as the dialogue loads them
        std::vector<std::string> warnings;
        const char* reason; // of the batch commands' "not a demo" line
    } rows[] = {
        // "-1\n" and a length of 2 GiB - 1 with nothing behind it
        {"seven bytes",
         std::string("\x2d\x31\x0a\xff\xff\xff\x7f", 7),
         -1,
         0,
         {too_long_warning(0, 0x7FFFFFFF)},
         "no whole block"},
        // nothing is a number, and "AAAA" declares 0x41414141 bytes
        {"10 MB of A",
         std::string(10'000'000, 'A'),
         -1,
         0,
         {no_number_warning, too_long_warning(0, 0x41414141)},
         "the first line is not a number"},
        // a number and then blanks that never reach a line feed
        {"10 MB header without a line end",
         "7" + std::string(10'000'000, ' '),
         7,
         0,
         {runs_on_warning},
         "the first line does not end"},
        // digits only: the number saturates, and the line does not end either
        {"10 MB of digits",
         std::string(10'000'000, '9'),
         2147483647,
         0,
         {runs_on_warning},
         "the first line does not end"},
        // "user" declares 0x72657375 bytes
        {"passwd-like text",
         passwd,
         -1,
         0,
         {no_number_warning, too_long_warning(0, 0x72657375)},
         "the first line is not a number"},
        // one block whose payload the file's end cuts: the dialogue has it, cut
        {"no whole block",
         std::string("1\n") + std::string("\x64\0\0\0", 4) + std::string(12, '\0') +
             std::string(50, '\x01'),
         1,
         1,
         {cut_first_warning},
         "no whole block"},
    };
    for (const auto& row : rows) {
        save_bytes("h.dem", row.bytes);
        const std::string err = with_prefix("h.dem", row.warnings) +
                                "kelvane: h.dem: not a demo (" + row.reason + ")\n";
        for (const std::vector<std::string>& args : {std::vector<std::string>{"trace", "h.dem"},
                                                     {"times", "h.dem"},
                                                     {"info", "h.dem"},
                                                     {"edit", "h.dem", "-o", "out.dem"}}) {
            const program_run r = limited(args);
            EXPECT_EQ(r.status, 1) << row.what << " " << args[0];
            EXPECT_EQ(r.out, "") << row.what << " " << args[0];
            EXPECT_EQ(r.err, err) << row.what << " " << args[0];
        }
        EXPECT_FALSE(std::filesystem::exists(path("out.dem"))) << row.what;
        const program_run d = dialogue("h\n-1\n");
        EXPECT_EQ(d.status, 0) << row.what;
        EXPECT_EQ(d.out, opening(row.track, row.blocks) + block_prompt + "ABORTING\n") << row.what;
        EXPECT_EQ(d.err, without_prefix(row.warnings)) << row.what;
    }
}

TEST_F(HostileFileTest, AnEndlessStreamEndsAt128MiB) {
    if (windows_binary())
        GTEST_SKIP() << "no /dev/zero for a Windows program";
    // Zeros read as no header, then as empty blocks of 16 bytes: 128 MiB of them are
    // 8388608 blocks. Their records take more than the address space the other runs
    // are given, so only the file size is limited here.
    std::filesystem::create_symlink("/dev/zero", path("z.dem"));
    const std::string stream_warning =
        "input that is not a regular file is read up to 134217728 bytes; the rest is not read";
    const std::string err = with_prefix("z.dem", {no_number_warning, stream_warning}) +
                            "kelvane: z.dem: not a demo (the first line is not a number)\n";
    const std::string size_only = "ulimit -f 131072 && " KELVANE_RUNNER;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"trace", "z.dem"},
                                                 {"times", "z.dem"},
                                                 {"info", "z.dem"},
                                                 {"edit", "z.dem", "-o", "out.dem"}}) {
        const program_run r = run_program(KELVANE_BINARY, folder, "", size_only, args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_EQ(r.err, err) << args[0];
    }
    const program_run d = run_program(KELVANE_BINARY, folder, "z.dem\n-1\n", size_only);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.out, banner + name_prompt + track_line(-1) + "Total blocks: 8388608.\n" +
                         block_prompt + "ABORTING\n");
    EXPECT_EQ(d.err, without_prefix({no_number_warning, stream_warning}));
}

TEST_F(HostileFileTest, ALengthOf1MiBIsABlockAndOneMoreEndsTheBlocks) {
    const struct {
        const char* what;
        std::int32_t length;
        int blocks;
        std::vector<std::string> warnings;
    } rows[] = {
        {"exactly 1 MiB", 1 << 20, 2, {}},
        {"one more", (1 << 20) + 1, 1, {too_long_warning(1, (1 << 20) + 1)}},
    };
    for (const auto& row : rows) {
        // Three nops of the declared payload are in the file.
        demo::file f;
        f.track(1).block(first_angles, first_payload()).head(row.length, {0, 0, 0}).raw({1, 1, 1});
        save("h.dem", f);
        const std::string err = with_prefix("h.dem", row.warnings);
        const std::string second = row.blocks == 2 ? nops_trace(3) + cut_line(3, row.length) : "";
        const program_run trace = limited({"trace", "h.dem"});
        EXPECT_EQ(trace.status, 0) << row.what;
        // Two blocks traced: each trace after the line that names its block.
        const std::string traces =
            row.blocks == 2 ? "block 0\n" + first_trace + "block 1\n" + second : first_trace;
        EXPECT_TRUE(same_text(traces, trace.out)) << row.what;
        EXPECT_EQ(trace.err, err) << row.what;
        const program_run times = limited({"times", "--all", "h.dem"});
        EXPECT_EQ(times.out, first_time_line + (row.blocks == 2 ? untimed_line : "")) << row.what;
        EXPECT_EQ(times.err, err) << row.what;
        const program_run info = limited({"info", "h.dem"});
        EXPECT_NE(info.out.find(line("blocks:     %i\n", row.blocks)), std::string::npos)
            << row.what;
        EXPECT_EQ(info.err, err) << row.what;
        const program_run d = dialogue("h\n-1\n");
        EXPECT_EQ(d.out, opening(1, row.blocks) + block_prompt + "ABORTING\n") << row.what;
        EXPECT_EQ(d.err, without_prefix(row.warnings)) << row.what;
    }
}

TEST_F(HostileFileTest, EveryCutOfTheLastBlockShowsAndWritesOnlyTheBytesPresent) {
    // Block 1 holds four nops; the file is cut after each of its 20 bytes, and the
    // last row is the whole demo, which shows no cut.
    demo::file whole;
    whole.track(1).block(first_angles, first_payload()).block({0, 0, 0}, demo::bytes(4, 1));
    const std::size_t second = whole.data().size() - 20;
    for (std::size_t keep = 0; keep <= 20; ++keep) {
        const demo::bytes cut(whole.data().begin(),
                              whole.data().begin() + static_cast<long>(second + keep));
        save("h.dem", demo::file().raw(cut));
        const bool loaded = keep >= 4; // a whole length field begins the block
        const int present = keep > 16 ? static_cast<int>(keep) - 16 : 0;
        const std::string cut_text = keep < 20 ? cut_line(present, 4) : "";
        const std::string what = "cut after " + std::to_string(keep) + " bytes";

        const program_run trace = limited({"trace", "h.dem"});
        EXPECT_EQ(trace.status, 0) << what;
        EXPECT_EQ(trace.err, "") << what;
        EXPECT_EQ(trace.out,
                  loaded ? "block 0\n" + first_trace + "block 1\n" + nops_trace(present) + cut_text
                         : first_trace)
            << what;
        const program_run times = limited({"times", "--all", "h.dem"});
        EXPECT_EQ(times.out, first_time_line + (loaded ? untimed_line : "")) << what;
        const program_run info = limited({"info", "h.dem"});
        EXPECT_NE(info.out.find(line("blocks:     %i\n", loaded ? 2 : 1)), std::string::npos)
            << what;

        // The write holds the whole messages present, with their own length, and a
        // cut block ends with the disconnect where playback ends.
        const program_run edit = limited({"edit", "h.dem", "-o", "out.dem"});
        EXPECT_EQ(edit.status, 0) << what;
        demo::file expected;
        expected.track(1).block(first_angles, first_payload());
        demo::bytes last(static_cast<std::size_t>(present), 1);
        if (keep < 20)
            last.push_back(2);
        if (loaded)
            expected.block({0, 0, 0}, last);
        EXPECT_EQ(demo::read_file(path("out.dem")), expected.data()) << what;

        const program_run d = dialogue(loaded ? "h\n1\n-1\n" : "h\n-1\n");
        EXPECT_EQ(d.out, opening(1, loaded ? 2 : 1) + block_prompt +
                             (loaded ? nops_trace(present) + cut_text + chosen(1) + block_prompt
                                     : std::string()) +
                             "ABORTING\n")
            << what;
        EXPECT_EQ(d.err, "") << what;
    }
}

TEST_F(HostileFileTest, EveryFailedOpenAndReadNamesItsCause) {
    std::filesystem::create_directory(path("folder.dem"));
    save("locked.dem", timed_demo(2));
    std::filesystem::permissions(path("locked.dem"), std::filesystem::perms::none);
    // Reading a process's own memory at offset 0 fails with EIO on Linux; under an
    // emulator or valgrind the process is another program.
    const bool linux_proc = !windows_binary() && std::string(KELVANE_RUNNER).empty() &&
                            std::filesystem::exists("/proc/self/mem");
    if (linux_proc)
        std::filesystem::create_symlink("/proc/self/mem", path("mem.dem"));
    const std::string nul_name("a\0b.dem", 7);
    const struct {
        const char* what;
        std::string typed;  // the answer to the name prompt; the commands get NAME
        std::string name;   // with its extension
        std::string reason; // behind "kelvane: NAME: "
        bool opens;         // the dialogue goes on with no blocks
        bool applies;
    } rows[] = {
        {"missing", "nope", "nope.dem", "cannot open: No such file or directory", false, true},
        {"a folder", "folder.dem", "folder.dem", "is a directory", false, true},
        {"no permission", "locked", "locked.dem", "cannot open: Permission denied", false,
         !running_as_root() && !windows_binary()},
        {"a name holding a NUL byte", std::string("a\0b", 3), nul_name,
         "cannot open: the name holds a NUL byte", false, true},
        {"a failed read", "mem", "mem.dem", "cannot read: Input/output error", true, linux_proc},
    };
    for (const auto& row : rows) {
        if (!row.applies)
            continue;
        const std::string err = "kelvane: " + row.name + ": " + row.reason + "\n";
        const program_run d = dialogue(row.typed + "\n-1\n");
        EXPECT_EQ(d.out, row.opens
                             ? opening(-1, 0) + block_prompt + "ABORTING\n"
                             : banner + name_prompt + "ERROR: couldn't open " + row.name + "!\n")
            << row.what;
        EXPECT_EQ(d.err, err) << row.what;
        EXPECT_EQ(d.status, row.opens ? 0 : 1) << row.what;
        if (row.name.find('\0') != std::string::npos)
            continue; // no argument holds a NUL byte
        for (const std::string command : {"trace", "times", "info"}) {
            const program_run r = limited({command, row.name});
            EXPECT_EQ(r.out, "") << row.what << " " << command;
            EXPECT_EQ(r.err, err) << row.what << " " << command;
            EXPECT_EQ(r.status, 1) << row.what << " " << command;
        }
    }
}

TEST_F(HostileFileTest, InputThatIsNotARegularFileStopsAtItsSizeLimit) {
    if (windows_binary())
        GTEST_SKIP() << "no FIFO for a Windows program";
    // 129 blocks of 1 MiB through a FIFO: the reading stops at 128 MiB, inside block
    // 127, which holds the bytes read, and the blocks before it are used too. Each payload is fast
    // updates with every flag (0xFF bytes, 18 bytes each), which the silent pass steps over
    // quickly.
    constexpr int block_bytes = 1 << 20;
    demo::file f;
    f.track(3);
    const demo::bytes payload(block_bytes, 0xFF);
    for (int k = 0; k < 129; ++k)
        f.block({0, 0, 0}, payload);
    save("big.dem", f);
    ASSERT_EQ(mkfifo(path("pipe.dem").c_str(), 0600), 0);
    const std::string feed = "(cat big.dem > pipe.dem &) &&";
    const program_run info = run_program(
        KELVANE_BINARY, folder, "", feed + limits() + " " KELVANE_RUNNER, {"info", "pipe.dem"});
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("blocks:     128\n"), std::string::npos) << info.out;
    EXPECT_EQ(info.err, "kelvane: pipe.dem: warning: input that is not a regular file is read up "
                        "to 134217728 bytes; the rest is not read\n");
}

TEST_F(HostileFileTest, AFailedAllocationIsOutOfMemoryAndSaysSo) {
    if (!address_space_limited())
        GTEST_SKIP() << "no address-space limit in this build or runner";
    // A header line and 300 blocks of 1 MiB of zeros (sparse on disk). Loading reads
    // a regular file through a buffer of fixed size, which 256 MiB of address space
    // allow; an edit with a step takes every payload into memory, which they cannot
    // hold (a copy reads them through the buffer as it writes).
    constexpr std::int64_t blocks = 300;
    constexpr std::int64_t stride = 16 + (1 << 20);
    {
        std::ofstream file(path("big.dem"), std::ios::binary);
        file << "1\n";
        for (std::int64_t k = 0; k < blocks; ++k) {
            file.seekp(2 + k * stride);
            const char head[16] = {0, 0, 0x10, 0}; // the length 1 MiB, three zero angles
            file.write(head, sizeof head);
        }
    }
    std::filesystem::resize_file(path("big.dem"), 2 + blocks * stride);
    const program_run info = limited({"info", "big.dem"});
    EXPECT_EQ(info.status, 0) << info.err;
    const program_run r = limited({"edit", "big.dem", "-o", "out.dem", "--remove", "print"});
    expect_failed_alone(r, "kelvane: big.dem: out of memory while loading\n");
}

TEST_F(HostileFileTest, AnEditThatCannotHaveItsMemoryFailsAndSaysSo) {
    if (!address_space_limited())
        GTEST_SKIP() << "no address-space limit in this build or runner";
    // Twelve blocks of 1000000 kills each: a cut of them carries every kill, twelve
    // million messages, whose references alone need more than 256 MiB of address
    // space. The payloads themselves fit.
    demo::file f;
    f.track(2).block(
        {0, 0, 0},
        demo::payload().serverinfo(15, 1, 0, "Start", {"maps/start.bsp"}, {}).signonnum(1));
    const demo::bytes kills(1000000, 27);
    for (int k = 0; k < 12; ++k)
        f.block({0, 0, 0}, kills);
    f.block({0, 0, 0}, demo::payload().time(1.0F));
    save("kills.dem", f);
    const program_run r = limited({"edit", "kills.dem", "-o", "out.dem", "-d", "1-12"});
    expect_failed_alone(r, "kelvane: kills.dem: out of memory while editing\n");
}

TEST_F(HostileFileTest, ABuildOfADeviceWithoutAnEndRunsOutOfMemoryAndSaysSo) {
    if (!address_space_limited() || !std::filesystem::exists("/dev/zero"))
        GTEST_SKIP() << "no address-space limit in this build or runner, or no /dev/zero";
    // /dev/zero never ends: its text grows until 256 MiB of address space are spent.
    const program_run r = limited({"build", "/dev/zero", "-o", "out.dem"});
    expect_failed_alone(r, "kelvane: /dev/zero: out of memory while building\n");
}

} // namespace
} // namespace e2e
