// End-to-end tests of demos of protocols 666 and 999, and of server infos whose
// protocol the program does not decode.
#include "e2e.h"

#include <string>

namespace e2e {
namespace {

using ProtocolsTest = Session;

// An update of entity 1 with EXTEND1 and LERPFINISH 1/255, as 666 and 999 send it.
const demo::bytes update_with_lerp = {0x81, 0x80, 0x08, 1, 1};

std::string update_666_trace(int offset) {
    return name_line("fast update", offset) + "}\n  entity = 1;\n  lerpfinish = 0.0039;\n}\n";
}

const std::string warning_tail =
    "that this program does not decode; its traces and times may be wrong\n";

TEST_F(ProtocolsTest, UndecodableProtocolWarnsOnceOnStandardErrorOnly) {
    const struct {
        const char* what;
        demo::payload info;
        std::string info_trace; // the server info's lines, as protocol 15 reads them
        std::string warning;
    } cases[] = {
        {"an extension bit that the engines reject",
         demo::payload()
             .byte(11)
             .lng(0x32455446)
             .lng(0x100)
             .lng(15)
             .byte(1)
             .byte(0)
             .str("x")
             .str("")
             .str(""),
         "  FTE_Extensions2 = 0x00000100;\n  Server_Version = 15;\n  Max_Clients = 1;\n"
         "  Game_Type = 0;\n  Loading_Level: 'x';\n  Precaching_MODELS;\n  Precaching_SOUNDS;\n",
         "warning: block 1 uses extension masks 0x00000000 and 0x00000100 " + warning_tail},
        {"an unknown number", demo::payload().serverinfo(667, 1, 0, "x", {}, {}),
         "  Server_Version = 667;\n  Max_Clients = 1;\n  Game_Type = 0;\n"
         "  Loading_Level: 'x';\n  Precaching_MODELS;\n  Precaching_SOUNDS;\n",
         "warning: block 1 uses protocol 667 " + warning_tail},
        {"999 with a flag of no known meaning: its bytes are read as 15 reads them",
         demo::payload().byte(11).lng(999).lng(0x01).str(""),
         "  Server_Version = 999;\n  Max_Clients = 1;\n  Game_Type = 0;\n"
         "  Loading_Level: '';\n  Precaching_MODELS;\n  Precaching_SOUNDS;\n",
         "warning: block 1 uses protocol 999 with flags 0x00000001 " + warning_tail},
    };
    for (const auto& c : cases) {
        demo::payload second;
        second.raw(c.info.data()).nop();
        const int size = static_cast<int>(second.size());
        demo::file f;
        f.track(2).block({0, 0, 0}, demo::payload().time(0.5F)).block({1, 2, 3}, second);
        save("w.dem", f);
        // Block 1 traced twice: the warning is still printed once, at loading.
        const program_run r = run("w\n1\n1\n-1\n");
        const std::string trace = "------------------------\n" + angles_line({1, 2, 3}) +
                                  name_line("svc_serverinfo", 0) + "}\n" + c.info_trace + "}\n" +
                                  name_line("svc_nop", size - 1) + "}\n}\n" + end_line(size);
        EXPECT_EQ(r.out, opening(2, 2) + block_prompt + trace + chosen(1) + block_prompt + trace +
                             chosen(1) + block_prompt + "ABORTING\n")
            << c.what;
        EXPECT_EQ(r.err, c.warning) << c.what;
    }
}

TEST_F(ProtocolsTest, BlockTracedAfterTheServerInfoBlockIsDeletedKeepsItsProtocol) {
    demo::file f;
    f.track(-1);
    f.block({0, 0, 0}, demo::payload().serverinfo(666, 1, 0, "L", {"maps/a.bsp"}, {}));
    demo::payload second;
    second.time(1.0F).raw(update_with_lerp);
    f.block({5, 6, 7}, second);
    f.block({0, 0, 0}, demo::payload().time(2.0F));
    save("d.dem", f);
    const program_run r = run("d\n-4\n0\n0\n0\n-1\n");
    const std::string trace = "------------------------\n" + angles_line({5, 6, 7}) +
                              name_line("svc_time", 0) + "}\n  Time =  1.00000000;\n}\n" +
                              update_666_trace(5) + end_line(10);
    EXPECT_EQ(r.out, opening(-1, 3) + block_prompt + "preparing to delete block(s)..\n" +
                         start_prompt(3) + end_prompt(3) +
                         "deletion successful. time segments have not been updated (for future "
                         "ref.)\n" +
                         chosen(-4) + block_prompt + trace + chosen(0) + block_prompt +
                         "ABORTING\n");
}

TEST_F(ProtocolsTest, TimeListingFindsTimesBehindWideCoords) {
    // Protocol 999 with int32 coords: an update with origin x (4 bytes) before the
    // time message of block 0, a sound (three 4-byte coords) before that of block 10.
    // The coords' bytes are time codes (7), so two-byte coords would bind other times.
    demo::file f;
    f.track(1);
    demo::payload first;
    first.byte(11).lng(999).lng(0x82).byte(1).byte(0).str("L").str("").str("");
    first.raw({0x82, 5, 7, 7, 7, 7}).time(0.5F);
    f.block({0, 0, 0}, first);
    for (int k = 1; k < 10; ++k)
        f.block({0, 0, 0}, demo::payload().nop());
    demo::payload tenth;
    tenth.raw({6, 0x00, 0x01, 0x00, 7}).raw(demo::bytes(12, 7)).time(2.25F);
    f.block({0, 0, 0}, tenth);
    save("t.dem", f);
    const program_run r = run("t\n-3\n-1\n");
    EXPECT_EQ(r.out, opening(1, 11) + block_prompt + "showing time values..\n" +
                         time_line(0, 0.5F) + time_line(10, 2.25F) + chosen(-3) + block_prompt +
                         "ABORTING\n");
}

TEST_F(ProtocolsTest, ACutCarriesStateIntoAKeptBlockOfUpTo64000BytesUnder999) {
    // Block 2, which the cut deletes, holds a kill and a light style (7 bytes); block
    // 3 holds 7997 bytes (a time and a print of 7990 letters). Under 999 a block may
    // hold 64000 bytes, so both go at the start of block 3 and no block is added.
    demo::payload info;
    info.byte(11).lng(999).lng(0x12).byte(1).byte(0).str("Rmq").str("maps/rmq.bsp").str("");
    info.str("").signonnum(1);
    demo::payload carried;
    carried.killedmonster().lightstyle(2, "abc");
    demo::payload big;
    big.time(1.5F).print(std::string(7990, 'x'));
    ASSERT_EQ(big.size() + carried.size(), 8004U);
    const auto demo_of = [&](bool cut) {
        demo::file f;
        f.track(2).block({0, 0, 0}, info).block({1, 0, 0}, demo::payload().time(1.0F).nop());
        if (!cut)
            f.block({2, 0, 0}, demo::payload().time(1.25F).raw(carried.data()));
        f.block({3, 0, 0}, cut ? demo::join({carried, big}) : big);
        f.block({4, 0, 0}, demo::payload().time(1.75F).disconnect());
        return f;
    };
    save("d.dem", demo_of(false));
    const demo::file want = demo_of(true);
    const program_run r = run_args({"edit", "d.dem", "-o", "out.dem", "-d", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, line("kelvane: edit: 1 block deleted, 0.250 seconds removed, 0 messages "
                          "removed, 2 messages carried, %zu bytes written\n",
                          want.data().size()));
    EXPECT_EQ(demo::read_file(path("out.dem")), want.data());
}

} // namespace
} // namespace e2e
