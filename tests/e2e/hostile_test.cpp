// End-to-end tests with hostile demo files: absurd lengths, missing or broken header
// lines, garbage, and payloads far larger than any recording holds. None may crash
// or hang; each expected output is built from the program's fixed texts.
#include "e2e.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

TEST_F(HostileTest, LargestDeclaredLengthLoadsAsOneBlock) {
    // 2 GiB - 1 declared, three bytes present: the block loads with zeros for the
    // rest, and the silent pass walks all of it before the first prompt.
    demo::file f;
    f.track(4).head(0x7FFFFFFF, {1, 2, 3}).raw({0x01, 0x01, 0x01});
    save("d.dem", f);
    const program_run r = run("d\n-1\n");
    EXPECT_EQ(r.out, opening(4, 1) + block_prompt + "ABORTING\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(HostileTest, NegativeLengthsAreOutOfMemory) {
    const struct {
        const char* what;
        int track;
        demo::file file;
    } cases[] = {
        // a length field and nothing behind it: the missing angles do not matter
        {"-1 with no angles", 1, demo::file().track(1).raw({0xFF, 0xFF, 0xFF, 0xFF})},
        // the blocks before it count for nothing: nothing is reported of them
        {"INT32_MIN after two blocks", 1,
         demo::file()
             .track(1)
             .block({0, 0, 0}, demo::bytes{1})
             .block({0, 0, 0}, demo::bytes{})
             .head(INT32_MIN, {0, 0, 0})},
        {"-16 with bytes behind it", -7,
         demo::file().track(-7).head(-16, {1, 1, 1}).raw(demo::bytes(64, 0x01))},
    };
    for (const auto& c : cases) {
        save("d.dem", c.file);
        const program_run r = run("d\n0\n-1\n");
        EXPECT_EQ(r.out, banner + name_prompt + track_line(c.track) + "out of mem\n") << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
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
        // no header, and the first length is -1
        {"0xFF bytes", demo::file().raw(demo::bytes(1024, 0xFF)),
         banner + name_prompt + track_line(-1) + "out of mem\n", 1},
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

TEST_F(HostileTest, ServerInfoWithThreeHundredThousandModelsShowsThemOnOneLine) {
    constexpr int models = 300000;
    std::vector<std::string> names;
    std::string model_line = "  Precaching_MODELS";
    for (int k = 0; k < models; ++k) {
        names.push_back("progs/m" + std::to_string(k) + ".mdl");
        model_line += ", " + names.back();
    }
    model_line += ";\n";
    demo::payload p;
    p.serverinfo(15, 16, 1, "big", names, {"a.wav", "b.wav"});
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

} // namespace
} // namespace e2e
