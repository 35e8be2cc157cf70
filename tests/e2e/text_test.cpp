// End-to-end tests of the text form: dump and build give back every demo byte for
// byte, edits in the text change exactly the bytes they name, and a bad text is
// refused with its line.
#include "e2e.h"
#include "recordings.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {
namespace {

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Where two demos first differ: the byte's offset, and the block that holds it with
// the offset inside the block, walking the blocks from the first line feed on.
std::string first_difference(const demo::bytes& a, const demo::bytes& b) {
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    std::string where = "first difference at byte " + std::to_string(at);
    std::size_t pos = 0;
    while (pos < a.size() && a[pos] != '\n')
        ++pos;
    ++pos;
    for (int block = 0; pos + 4 <= a.size(); ++block) {
        const std::uint32_t length = a[pos] | a[pos + 1] << 8 | a[pos + 2] << 16 |
                                     static_cast<std::uint32_t>(a[pos + 3]) << 24;
        const std::size_t end = pos + 16 + length;
        if (at < end || end > a.size())
            return where + ", block " + std::to_string(block) + " at " +
                   std::to_string(static_cast<std::int64_t>(at) - static_cast<std::int64_t>(pos)) +
                   " from its head (payload offset " +
                   std::to_string(static_cast<std::int64_t>(at) -
                                  static_cast<std::int64_t>(pos + 16)) +
                   ")";
        pos = end;
    }
    return where + ", behind the last block";
}

class TextTest : public Session {
  protected:
    // Dumps `name`, builds the text and checks that the bytes come back.
    ::testing::AssertionResult round_trip(const std::string& name) const;
    // Builds `text` into out.dem.
    program_run build(const std::string& text) const {
        write_text(path("in.txt"), text);
        return run_args({"build", "in.txt", "-o", "out.dem"});
    }
};

::testing::AssertionResult TextTest::round_trip(const std::string& name) const {
    const program_run dump = run_args({"dump", name, "-o", "t.txt"});
    if (dump.status != 0)
        return ::testing::AssertionFailure() << name << ": dump status " << dump.status << " "
                                             << dump.err;
    const program_run build = run_args({"build", "t.txt", "-o", "back.dem"});
    if (build.status != 0)
        return ::testing::AssertionFailure() << name << ": build status " << build.status << " "
                                             << build.err;
    const demo::bytes original = demo::read_file(name);
    const demo::bytes back = demo::read_file(path("back.dem"));
    if (original == back)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name << ": " << first_difference(original, back)
                                         << "; sizes " << original.size() << " and "
                                         << back.size();
}

TEST_F(TextTest, EveryRecordingDumpsAndBuildsBackByteForByte) {
    const std::vector<std::string> names = recordings();
    if (names.empty())
        GTEST_SKIP() << "no recordings in " << KELVANE_DEMOS
                     << " (set the cache variable KELVANE_DEMOS to their folder)";
    for (const std::string& name : names)
        EXPECT_TRUE(round_trip(name));
}

// A serverinfo of protocol `version` (999: with `flags`), behind an FTE2 prefix when
// pext2 is not 0, with no models and sounds.
demo::payload serverinfo(std::int32_t version, std::uint32_t flags = 0, std::uint32_t pext2 = 0) {
    demo::payload p;
    p.byte(11);
    if (pext2 != 0)
        p.lng(0x32455446).lng(static_cast<std::int32_t>(pext2));
    p.lng(version);
    if (version == 999)
        p.lng(static_cast<std::int32_t>(flags));
    if ((pext2 & 0x20U) != 0)
        p.str("");
    return p.byte(1).byte(0).str("x").str("").str("");
}

TEST_F(TextTest, FixturesOfEveryLayoutBuildBack) {
    // One block per row, each after its server info: what the row's protocol state
    // changes in the layouts.
    struct fixture {
        const char* what;
        demo::file file;
        bool raw; // holds bytes that no layout walks
    };
    std::vector<fixture> rows;
    {
        // Protocol 15: an update with every low field, sound, client data, particles,
        // statics, temporary entities of each shape, an illegible code at the end.
        demo::payload p;
        p.time(1.5F).print("a \"quoted\" \\ line\n\x01\xfe").update(5, {1.125F, -2.0F, 3.0F}, 90.0F);
        p.byte(0x80 | 0x7F).byte(0x7F).shrt(300).byte(1).byte(2).byte(3).byte(4).byte(5);
        p.coord(1).angle(2).coord(3).angle(4).coord(5).angle(6); // every bit of 15 but 0x8000
        p.byte(6).byte(0x03).byte(200).byte(64).shrt(8 * 10 + 3).byte(7).coord(1).coord(2).coord(3);
        p.byte(15).shrt(0x7EFF).chr(22).chr(-3).chr(1).chr(2).chr(3).chr(4).chr(5).chr(6).lng(7);
        p.byte(8).byte(9).byte(10).shrt(100).byte(1).byte(2).byte(3).byte(4).byte(5).byte(6);
        p.byte(23).byte(3).coord(1).coord(2).coord(3);
        p.byte(23).byte(5).shrt(7).coord(1).coord(2).coord(3).coord(4).coord(5).coord(6);
        p.byte(23).byte(12).coord(1).coord(2).coord(3).byte(4).byte(5);
        p.byte(23).byte(99); // a bad type: its byte alone
        p.byte(18).coord(1).chr(-1).coord(2).chr(2).coord(3).chr(3).byte(4).byte(5);
        p.byte(22).shrt(9).byte(1).byte(2).byte(3).byte(4).coord(1).angle(2).coord(3).angle(4).coord(5).angle(6);
        p.byte(32).byte(2).byte(3);
        demo::file f;
        f.track(2).block({0.0F, 90.0F, -0.0F}, p);
        rows.push_back({"protocol 15", f, false});
    }
    {
        // 666: update extension bytes and their fields, client data high bytes,
        // baseline2, static sound 2, fog, a large sound.
        demo::payload p = serverinfo(666);
        p.byte(0x80 | 0x43).byte(0x84).byte(0x1F).byte(5).byte(0x2C).byte(0x10).coord(7);
        p.byte(9).byte(8).byte(1).byte(3).byte(50);
        p.byte(15).shrt(static_cast<std::int16_t>(0x8000 | 0x4000)).byte(0x01).byte(1).shrt(50);
        p.byte(1).byte(2).byte(3).byte(4).byte(5).byte(6).byte(1);
        p.byte(42).shrt(3).byte(0x0F).shrt(300).shrt(301).byte(1).byte(2).coord(1).angle(2).coord(3).angle(4).coord(5).angle(6).byte(128).byte(16);
        p.byte(44).coord(1).coord(2).coord(3).shrt(400).byte(255).byte(64);
        p.byte(41).byte(1).byte(2).byte(3).byte(4).shrt(150);
        p.byte(6).byte(0x18).shrt(9000).byte(3).shrt(500).coord(1).coord(2).coord(3);
        demo::file f;
        f.track(-1).block({1.0F, 2.0F, 3.0F}, p);
        rows.push_back({"protocol 666", f, false});
    }
    for (const std::uint32_t flags : {0x82U, 0x12U, 0x08U, 0x04U}) {
        // 999 with each coord and angle encoding: a setangle, an update, a damage.
        demo::payload p = serverinfo(999, flags);
        const auto coord = [flags](demo::payload& to, int k) {
            const float v = static_cast<float>(k) * 10.5F - 20.0F;
            if ((flags & 0x10U) != 0)
                to.flt(v + 0.0625F);
            else if ((flags & 0x80U) != 0)
                to.lng(static_cast<std::int32_t>(v * 16.0F) + 1);
            else if ((flags & 0x08U) != 0)
                to.shrt(static_cast<int>(v)).byte(k * 37 % 255);
            else
                to.shrt(static_cast<int>(v * 8.0F) + 3);
        };
        const auto angle = [flags](demo::payload& to, int k) {
            if ((flags & 0x04U) != 0)
                to.flt(static_cast<float>(k) * 33.3F);
            else if ((flags & 0x02U) != 0)
                to.shrt(k * 4567 - 9000);
            else
                to.chr(k * 41 % 128);
        };
        p.byte(10);
        for (int k = 0; k < 3; ++k)
            angle(p, k);
        p.byte(0x80 | 0x06).byte(4);
        coord(p, 1);
        coord(p, 2);
        p.byte(19).byte(1).byte(2);
        for (int k = 3; k < 6; ++k)
            coord(p, k);
        demo::file f;
        f.track(1).block({0.5F, 0.25F, 0.125F}, p);
        rows.push_back({"protocol 999", f, false});
    }
    {
        // The extension's entity stream under replacement deltas and PREDINFO, with a
        // removal, a reset, extension bytes, prediction fields; a code 83 at the end.
        demo::payload p = serverinfo(999, 0x12, 0x6B);
        p.byte(86).shrt(426).flt(7.731F).shrt(static_cast<std::int16_t>(0x8000));
        p.shrt(55).byte(0x1E).flt(-48.0F).flt(322.5307F).flt(-123.78934F).shrt(-16522).shrt(15968).shrt(32491);
        p.shrt(static_cast<std::int16_t>(0x8000 | 12));
        p.shrt(1).byte(0xE7).byte(0x41).byte(113).flt(-191.61418F).flt(288.0F).flt(-223.96875F).byte(2).byte(0x10).shrt(222).shrt(0).byte(0x80);
        p.shrt(0);
        p.byte(66).shrt(4).byte(0x80 | 0x02).byte(0x06).flt(1.0F).flt(2.0F).shrt(300);
        p.byte(79).byte(3).flt(std::bit_cast<float>(0x7FC00001U));
        p.byte(83).byte(1).byte(2).byte(3);
        demo::file f;
        f.track(-1).block({0.0F, 0.0F, 0.0F}, p);
        rows.push_back({"extension prefix", f, true});
    }
    {
        // A last block cut short inside its payload.
        demo::payload p;
        p.time(2.0F).print("cut");
        demo::file f;
        f.header("5 \r\n").block({0.0F, 0.0F, 0.0F}, demo::payload().nop()).head(40, {1, 2, 3});
        f.raw(p.data());
        rows.push_back({"payload cut short", f, false});
        // An illegible code and the rest of its block; a message cut short by its block.
        demo::file g;
        g.track(1).block({0.0F, 0.0F, 0.0F}, demo::payload().nop().byte(70).byte(1).byte(2));
        g.block({0.0F, 0.0F, 0.0F}, demo::payload().nop().byte(3).byte(1).byte(2));
        rows.push_back({"illegible and cut", g, true});
    }
    {
        // A last head cut short, and a length field of two bytes.
        demo::file f;
        f.track(1).block({0.0F, 0.0F, 0.0F}, demo::payload().nop()).raw({8, 0, 0, 0, 1, 2, 3});
        rows.push_back({"head cut short", f, false});
        demo::file g;
        g.track(1).block({0.0F, 0.0F, 0.0F}, demo::payload().nop()).raw({8, 0});
        rows.push_back({"length cut short", g, false});
    }
    for (const fixture& row : rows) {
        save("f.dem", row.file);
        EXPECT_TRUE(round_trip(path("f.dem"))) << row.what;
        EXPECT_EQ(read_text(path("t.txt")).find("\nbytes ") != std::string::npos, row.raw)
            << row.what << "\n"
            << read_text(path("t.txt"));
    }
}


// The text of a protocol-15 demo written by hand, and its bytes worked out from the
// layouts: a print, a stat, an update of entity 5 at (1, 2, 3), and a second block.
const std::string base_text = "header \"3\\n\"\n"
                              "block 0 0 0\n"
                              "svc_print text=\"hi\"\n"
                              "svc_updatestat index=2 value=7\n"
                              "fast_update entity=5 origin_x=1 origin_y=2 origin_z=3\n"
                              "block 1 2 3   # the second block\n"
                              "svc_nop\n";

demo::bytes with_blocks(const demo::bytes& first, bool second = true) {
    demo::file f;
    f.track(3).block({0.0F, 0.0F, 0.0F}, first);
    if (second)
        f.block({1.0F, 2.0F, 3.0F}, demo::bytes{0x01});
    return f.data();
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST_F(TextTest, EditsInTheTextChangeTheBytesTheyName) {
    const demo::bytes print = {0x08, 'h', 'i', 0x00};
    const demo::bytes stat = {0x03, 0x02, 0x07, 0x00, 0x00, 0x00};
    const demo::bytes update = {0x8E, 0x05, 0x08, 0x00, 0x10, 0x00, 0x18, 0x00};
    const auto cat = [](std::initializer_list<demo::bytes> parts) {
        demo::bytes all;
        for (const demo::bytes& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    struct edit {
        const char* what;
        std::string from; // the text's piece that the edit replaces
        std::string to;
        demo::bytes expected;
    };
    const std::vector<edit> edits = {
        {"nothing changed", "", "", with_blocks(cat({print, stat, update}))},
        {"a message line deleted", "svc_updatestat index=2 value=7\n", "",
         with_blocks(cat({print, update}))},
        {"a string changed", "text=\"hi\"", "text=\"he\\\"y\\x01\"",
         with_blocks(cat({{0x08, 'h', 'e', '"', 'y', 0x01, 0x00}, stat, update}))},
        {"a number changed", "value=7", "value=-2",
         with_blocks(cat({print, {0x03, 0x02, 0xFE, 0xFF, 0xFF, 0xFF}, update}))},
        {"a coordinate moved", "origin_x=1", "origin_x=-1.5",
         with_blocks(cat({print, stat, {0x8E, 0x05, 0xF4, 0xFF, 0x10, 0x00, 0x18, 0x00}}))},
        // 1.07 units are 8.56 eighths: the nearest step is 9.
        {"a coordinate rounded", "origin_x=1", "origin_x=1.07",
         with_blocks(cat({print, stat, {0x8E, 0x05, 0x09, 0x00, 0x10, 0x00, 0x18, 0x00}}))},
        // The y angle's bit 0x10; its byte goes between origin y and z.
        {"a field added", "origin_z=3", "origin_z=3 angles_y=90",
         with_blocks(cat({print, stat, {0x9E, 0x05, 0x08, 0x00, 0x10, 0x00, 0x40, 0x18, 0x00}}))},
        // The x angle's bit 0x100 is in the second bit byte, which 0x01 announces.
        {"a field added in the second bit byte", "entity=5", "angles_x=-90 entity=5",
         with_blocks(cat(
             {print, stat, {0x8F, 0x01, 0x05, 0x08, 0x00, 0xC0, 0x10, 0x00, 0x18, 0x00}}))},
        {"a field removed", " origin_z=3", "",
         with_blocks(cat({print, stat, {0x86, 0x05, 0x08, 0x00, 0x10, 0x00}}))},
        {"a block deleted", "block 1 2 3   # the second block\nsvc_nop\n", "",
         with_blocks(cat({print, stat, update}), false)},
        {"a comment and a blank line", "svc_print", "# a note\n\n  \nsvc_print",
         with_blocks(cat({print, stat, update}))},
    };
    for (const edit& e : edits) {
        const program_run r = build(e.from.empty() ? base_text : replaced(base_text, e.from, e.to));
        EXPECT_EQ(r.status, 0) << e.what << ": " << r.err;
        EXPECT_EQ(demo::read_file(path("out.dem")), e.expected) << e.what;
    }
}

TEST_F(TextTest, FieldsAddedSetTheExtensionBytesOfTheirBits) {
    // 666: a model above 255 sets MODEL (0x400) and MODEL2 (0x40000), so EXTEND1
    // (0x8000) and MOREBITS (0x01): bytes 0x81, 0x84, 0x04; the high byte comes last.
    const std::string info666 = "svc_serverinfo Server_Version=666 Max_Clients=1 Game_Type=0 "
                                "Loading_Level=\"x\"\n";
    const demo::bytes serverinfo666 = {0x0B, 0x9A, 0x02, 0x00, 0x00, 0x01, 0x00, 'x', 0x00, 0x00, 0x00};
    program_run r = build("header \"1\\n\"\nblock 0 0 0\n" + info666 +
                          "fast_update modelindex=300 entity=5\n");
    EXPECT_EQ(r.status, 0) << r.err;
    demo::bytes payload = serverinfo666;
    payload.insert(payload.end(), {0x81, 0x84, 0x04, 0x05, 0x2C, 0x01});
    demo::file f;
    f.track(1).block({0.0F, 0.0F, 0.0F}, payload);
    EXPECT_EQ(demo::read_file(path("out.dem")), f.data());

    // Replacement deltas on protocol 15: a model above 255 sets MODEL (0x400) and
    // 16BIT (0x200), so the second bit byte (0x80): bits 0x84, 0x06.
    const std::string info = "svc_serverinfo FTE_Extensions2=0x8 Server_Version=15 Max_Clients=1 "
                             "Game_Type=0 Loading_Level=\"x\"\n";
    const demo::bytes serverinfo = {0x0B, 0x46, 0x54, 0x45, 0x32, 0x08, 0x00, 0x00, 0x00, 0x0F,
                                    0x00, 0x00, 0x00, 0x01, 0x00, 'x',  0x00, 0x00, 0x00};
    r = build("header \"1\\n\"\nblock 0 0 0\n" + info +
              "svcfte_updateentities Time=1\n  entity=3 origin_z=2 modelindex=300\n  remove=9\n");
    EXPECT_EQ(r.status, 0) << r.err;
    payload = serverinfo;
    payload.insert(payload.end(), {0x56, 0x00, 0x00, 0x80, 0x3F, 0x03, 0x00, 0x84, 0x06, 0x10, 0x00,
                                   0x2C, 0x01, 0x09, 0x80, 0x00, 0x00});
    demo::file g;
    g.track(1).block({0.0F, 0.0F, 0.0F}, payload);
    EXPECT_EQ(demo::read_file(path("out.dem")), g.data());
}

TEST_F(TextTest, DumpShowsExactValuesInTheirFewestDigits) {
    // 1.125 is 9 eighths; 1.1 is the shortest number that rounds to 9 eighths. The
    // time 0.1 reads back to the same float bits; a float's angles as shortest too.
    demo::payload p;
    p.time(0.1F).print("hi\n").update(5, {1.125F, -2.0F, 3.0F}, 90.0F);
    demo::file f;
    f.track(3).block({0.0F, 90.0F, -0.5F}, p);
    save("d.dem", f);
    const program_run r = run_args({"dump", "d.dem"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_text("header \"3\\n\"\n"
                          "block 0 90 -0.5\n"
                          "svc_time Time=0.1\n"
                          "svc_print text=\"hi\\n\"\n"
                          "fast_update entity=5 origin_x=1.1 origin_y=-2 angles_y=90 origin_z=3\n",
                          r.out));
}

TEST_F(TextTest, ABadTextIsRefusedWithItsLineAndWritesNothing) {
    const std::string head = "header \"1\\n\"\nblock 0 0 0\n";
    const std::string fte = head +
                            "svc_serverinfo FTE_Extensions2=0x8 Server_Version=15 Max_Clients=1 "
                            "Game_Type=0 Loading_Level=\"x\"\nsvcfte_updateentities Time=1\n";
    struct bad {
        std::string text;
        int line;
        const char* reason;
    };
    const std::vector<bad> rows = {
        {"block 0 0 0\n", 1, "the text begins with its header line"},
        {"header \"1\\n\"\nsvc_nop\n", 2, "a message before the first block line"},
        {head + "svc_foo\n", 3, "no message is named svc_foo here"},
        // Code 34 has a name under 666 and 999 only.
        {head + "svc_cutscene text=\"x\"\n", 3, "no message is named svc_cutscene here"},
        {head + "svc_print text=\"a\" colour=1\n", 3, "the message holds no field colour here"},
        {head + "svc_updatestat index=256 value=1\n", 3, "index=256 is outside 0 to 255"},
        {head + "svc_updatestat index=1\n", 3, "missing field value"},
        {head + "svc_updatestat index=1 value=1.5\n", 3, "value is not an integer"},
        {head + "fast_update entity=1 origin_x=5000\n", 3,
         "origin_x is outside what the protocol's coords hold"},
        // Protocol 15 has no high byte of the model.
        {head + "fast_update entity=1 modelindex=300\n", 3, "modelindex=300 is outside 0 to 255"},
        {head + "svc_print text=\"abc\n", 3, "text: a string without its closing quote"},
        {head + "svc_print text\n", 3, "fields are written name=value"},
        {head + "svc_print text=abc\n", 3, "text: 'abc' is no value"},
        {head + "  entity=3\n", 3, "an indented line continues no message"},
        {"header \"1\\n\"\nblock 0 0\n", 2, "a block line holds three view angles"},
        {head + "bytes 0a0\n", 3, "bytes are pairs of hexadecimal digits"},
        // The fault of a part is told at the part's line.
        {fte + "  entity=3 origin_z=2\n  entity=4 frame=70000\n", 6,
         "frame=70000 is outside 0 to 65535"},
    };
    for (const bad& row : rows) {
        std::remove(path("out.dem").c_str());
        const program_run r = build(row.text);
        EXPECT_EQ(r.status, 1) << row.text;
        EXPECT_EQ(r.err, "kelvane: in.txt:" + std::to_string(row.line) + ": " + row.reason + "\n")
            << row.text;
        EXPECT_TRUE(demo::read_file(path("out.dem")).empty()) << row.text;
    }
}

} // namespace
} // namespace e2e
