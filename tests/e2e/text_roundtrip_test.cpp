// End-to-end tests of the text form's round trip: every recording and fixtures of
// every layout dump and build back byte for byte.
#include "text_session.h"

#include "recordings.h"

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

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

::testing::AssertionResult TextTest::round_trip(const std::string& name) const {
    const program_run dump = run_args({"dump", name, "-o", "t.txt"});
    if (dump.status != 0)
        return ::testing::AssertionFailure()
               << name << ": dump status " << dump.status << " " << dump.err;
    const program_run build = run_args({"build", "t.txt", "-o", "back.dem"});
    if (build.status != 0)
        return ::testing::AssertionFailure()
               << name << ": build status " << build.status << " " << build.err;
    const demo::bytes original = demo::read_file(name);
    const demo::bytes back = demo::read_file(path("back.dem"));
    if (original == back)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name << ": " << first_difference(original, back)
                                         << "; sizes " << original.size() << " and " << back.size();
}

namespace {

TEST_F(TextTest, EveryRecordingDumpsAndBuildsBackByteForByte) {
    const std::vector<std::string> names = recordings();
    if (names.empty())
        GTEST_SKIP() << no_recordings();
    for (const std::string& name : names)
        EXPECT_TRUE(round_trip(name));
}

TEST_F(TextTest, TheSampleDemoDumpsAndBuildsBackByteForByte) {
    EXPECT_TRUE(round_trip(KELVANE_SAMPLE));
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
        p.time(1.5F)
            .print("a \"quoted\" \\ line\n\x01\xfe")
            .update(5, {1.125F, -2.0F, 3.0F}, 90.0F);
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
        p.byte(22)
            .shrt(9)
            .byte(1)
            .byte(2)
            .byte(3)
            .byte(4)
            .coord(1)
            .angle(2)
            .coord(3)
            .angle(4)
            .coord(5)
            .angle(6);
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
        p.byte(42)
            .shrt(3)
            .byte(0x0F)
            .shrt(300)
            .shrt(301)
            .byte(1)
            .byte(2)
            .coord(1)
            .angle(2)
            .coord(3)
            .angle(4)
            .coord(5)
            .angle(6)
            .byte(128)
            .byte(16);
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
        p.shrt(55)
            .byte(0x1E)
            .flt(-48.0F)
            .flt(322.5307F)
            .flt(-123.78934F)
            .shrt(-16522)
            .shrt(15968)
            .shrt(32491);
        p.shrt(static_cast<std::int16_t>(0x8000 | 12));
        p.shrt(1)
            .byte(0xE7)
            .byte(0x41)
            .byte(113)
            .flt(-191.61418F)
            .flt(288.0F)
            .flt(-223.96875F)
            .byte(2)
            .byte(0x10)
            .shrt(222)
            .shrt(0)
            .byte(0x80);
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
    {
        // Messages written unlike the writers: a second bit byte of 0, a two-byte
        // entity below 256, under 666 a high byte of the frame without its low byte
        // and an extension byte of 0. Each is kept as bytes.
        demo::payload p;
        p.byte(0x80 | 0x03).byte(0x00).byte(5).coord(1);
        p.byte(0x80 | 0x03).byte(0x40).shrt(5).coord(1);
        demo::payload q = serverinfo(666);
        q.byte(0x80 | 0x03).byte(0x80).byte(0x02).byte(5).coord(1).byte(1);
        q.byte(0x80 | 0x03).byte(0x80).byte(0x00).byte(5).coord(1);
        demo::file f;
        f.track(1).block({0.0F, 0.0F, 0.0F}, p).block({0.0F, 0.0F, 0.0F}, q);
        rows.push_back({"unlike the writers", f, true});
    }
    for (const fixture& row : rows) {
        save("f.dem", row.file);
        EXPECT_TRUE(round_trip(path("f.dem"))) << row.what;
        EXPECT_EQ(read_text(path("t.txt")).find("\nbytes ") != std::string::npos, row.raw)
            << row.what << "\n"
            << read_text(path("t.txt"));
    }
}

} // namespace
} // namespace e2e
