// Tests of the server, text and game-event messages: exact texts, byte counts,
// strings printed as data, the precache lists and payloads cut short.
#include "message/decoders.h"

#include "capture.h"
#include "message/reader.h"
#include "message/trace.h"
#include "store/bytes.h"
#include "store/store.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using ServerTest = StoreTest;

// One run of a decoder: it is started directly on the payload, must print exactly the trace and
// must leave the read position at the cursor.
struct decoder_case {
    const char* what; // the fault the row catches
    // Decoders take no arguments and return nothing, so a row can check them only through the
    // printed text and the read position.
    void (*decoder)();
    // Begins with the message's first field, not with its code byte, because the decoder is called
    // directly.
    demo::bytes payload;
    std::string trace;
    // Bytes consumed from the payload's start. It is smaller than the payload's size where a
    // trailing byte must stay unread or a read did not fit.
    std::int32_t cursor;
};

// Runs every row traced and quiet: exact text, exact cursor, and a quiet run that
// prints nothing and moves the cursor just as far.
template <std::size_t N> void expect_cases(const decoder_case (&cases)[N]) {
    for (const decoder_case& c : cases) {
        expect_decoded(c.decoder, c.payload, c.trace, c.cursor, c.what);
    }
}

// Gives the bytes of s with a closing zero, so "hello" takes 6 bytes. With terminated false the
// string runs into the payload's end, which is how the rows for cut strings are made. A literal
// passed here ends at its first zero, so payloads with a zero inside are written as byte lists
// instead.
demo::bytes text(std::string_view s, bool terminated = true) {
    demo::bytes out(s.begin(), s.end());
    if (terminated)
        out.push_back(0);
    return out;
}

// Opens the trace of a whole block; the rows that call a single decoder do not expect it.
const std::string sep = "------------------------\n";
// The line for a block's three angles, all zero here, with nine decimals each.
const std::string zero_angles = "xyz: 0.000000000 0.000000000 0.000000000\n";

TEST_F(ServerTest, MessagesWithoutFieldsReadNothing) {
    // A trailing nop byte in every payload must stay unread.
    const decoder_case cases[] = {
        {"disconnect: two lines, the second with one blank",
         do_svc_disconnect,
         {1},
         "  Server Disconnected\n ---Supposed to disconnect now...\n",
         0},
        {"killedmonster", do_svc_killedmonster, {1}, "  svc_killedmonster!;\n", 0},
        {"foundsecret", do_svc_foundsecret, {1}, "  svc_foundsecret!;\n", 0},
        {"intermission", do_svc_intermission, {1}, "  svc_intermission;\n", 0},
        {"sellscreen", do_svc_sellscreen, {1}, "  svc_sellscreen;\n", 0},
    };
    expect_cases(cases);
}

// Pins how numbers are read. One that does not fit in the bytes left comes out as -1 and the
// cursor stays before it: in {4, 5} the client byte is read, the short has only one byte left, so
// the frags are -1 and the cursor is 1.
TEST_F(ServerTest, NumberMessages) {
    // The values show width, sign and byte order: 01 02 03 04 is 0x04030201 = 67305985, FE FF as a
    // short is -2 and 2C 01 is 300, while a client byte of FF stays 255. The second byte of
    // cdtrack shows in the cursor alone, as it is never printed.
    const decoder_case cases[] = {
        {"version 15, unindented", do_svc_version, {15, 0, 0, 0, 1}, "Server_Version = 15;\n", 4},
        {"version is a signed long",
         do_svc_version,
         {0xFE, 0xFF, 0xFF, 0xFF},
         "Server_Version = -2;\n",
         4},
        {"version all four bytes little-endian",
         do_svc_version,
         {0x01, 0x02, 0x03, 0x04},
         "Server_Version = 67305985;\n",
         4},
        {"version at the end of the payload", do_svc_version, {}, "Server_Version = -1;\n", 0},
        {"version with three bytes left: -1, cursor stays",
         do_svc_version,
         {1, 2, 3},
         "Server_Version = -1;\n",
         0},
        {"updatefrags FE FF is -2",
         do_svc_updatefrags,
         {1, 0xFE, 0xFF, 1},
         "  client 1 now has -2 frags;\n",
         3},
        {"updatefrags: unsigned client, little-endian short",
         do_svc_updatefrags,
         {0xFF, 0x2C, 0x01},
         "  client 255 now has 300 frags;\n",
         3},
        {"updatefrags cut inside the short",
         do_svc_updatefrags,
         {4, 5},
         "  client 4 now has -1 frags;\n",
         1},
        {"updatecolors: two unsigned bytes in order",
         do_svc_updatecolors,
         {3, 0xC4, 1},
         "  client 3 has changed colors to 196.\n",
         2},
        {"updatecolors cut", do_svc_updatecolors, {3}, "  client 3 has changed colors to -1.\n", 1},
        {"setpause", do_svc_setpause, {1, 1}, "  pause = 1;\n", 1},
        {"setpause at the end", do_svc_setpause, {}, "  pause = -1;\n", 0},
        {"signonnum", do_svc_signonnum, {2, 1}, "  CL_SignonReply: 2;\n", 1},
        {"signonnum unsigned", do_svc_signonnum, {0xFF}, "  CL_SignonReply: 255;\n", 1},
        {"cdtrack takes 2 bytes and shows the first",
         do_svc_cdtrack,
         {5, 7, 1},
         "  CD_Track = 5;\n",
         2},
        {"cdtrack cut before its second byte", do_svc_cdtrack, {5}, "  CD_Track = 5;\n", 1},
        {"cdtrack at the end", do_svc_cdtrack, {}, "  CD_Track = -1;\n", 0},
    };
    expect_cases(cases);
}

// Message texts may hold per-cent signs, so they have to reach the output as data and not as a
// format; each kind of text message has a row with one except the light style.
TEST_F(ServerTest, TextMessagesPrintStringsAsData) {
    // A string read at the payload's end is empty, where a number would be -1, and a cut string
    // ends with the payload without moving the cursor past it. In the light style row the literal
    // is split after \x03 because a, b and c are hexadecimal digits and would otherwise join the
    // escape.
    const decoder_case cases[] = {
        {"print", do_svc_print, text("hello"), "  hello\n", 6},
        {"per-cent signs printed unchanged", do_svc_print, text("100%s %d %n%%"),
         "  100%s %d %n%%\n", 14},
        {"a text ending in a line end leaves an empty line", do_svc_print, text("bye\n"),
         "  bye\n\n", 5},
        {"print stops at the zero byte", do_svc_print, {'a', 0, 'b', 0}, "  a\n", 2},
        {"print cut by the payload's end", do_svc_print, text("ab", false), "  ab\n", 2},
        {"print at the end: empty text", do_svc_print, {}, "  \n", 0},
        {"stufftext", do_svc_stufftext, text("bf\n"), "  [CONSOLE] bf\n\n", 4},
        {"stufftext with a per-cent sign", do_svc_stufftext, text("say %s"), "  [CONSOLE] say %s\n",
         7},
        {"centerprint", do_svc_centerprint, text("Hi %n"), "  [CENTERPRINT] Hi %n\n", 6},
        {"centerprint at the end", do_svc_centerprint, {}, "  [CENTERPRINT] \n", 0},
        {"finale: unindented", do_svc_finale, text("The End %s"), "The End %s\n", 11},
        {"finale at the end", do_svc_finale, {}, "\n", 0},
        {"lightstyle: byte then string", do_svc_lightstyle,
         text("\x03"
              "abc"),
         "  lightstyle update: new style = 3, new str = abc;\n", 5},
        {"lightstyle at the end",
         do_svc_lightstyle,
         {},
         "  lightstyle update: new style = -1, new str = ;\n",
         0},
        {"updatename: byte then string", do_svc_updatename, text("\x02Ranger%d"),
         "  client 2 is now called Ranger%d.\n", 10},
        {"updatename unsigned client, cut name",
         do_svc_updatename,
         {0xC8, 'x'},
         "  client 200 is now called x.\n",
         2},
    };
    expect_cases(cases);
}

// The server info's fixed head: version 15, 8 clients, game type 1, level "e1m1".
demo::bytes serverinfo_head(std::string_view level = "e1m1") {
    demo::payload p;
    // The fields must stand in the order in which the decoder reads them. No code byte goes in
    // front, so the result can be handed to CL_ServerInfo as it is.
    p.lng(15).byte(8).byte(1).str(level);
    return p.data();
}

// Fits the default level name only; the row with another name spells out its whole text.
const std::string serverinfo_head_trace =
    "  Server_Version = 15;\n  Max_Clients = 8;\n  Game_Type = 1;\n  Loading_Level: 'e1m1';\n";

// Takes the head by value, so the caller's bytes stay as they are and the extended copy is
// returned. Nested calls build a payload from its last part towards its first.
demo::bytes cat(demo::bytes head, const demo::bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Both precache lists are runs of strings closed by an empty one, that is by a lone zero byte.
// With {0, 0, 1} behind the 11 bytes of head, two zeros close two empty lists, the cursor is 13
// and the 1 stays unread. A payload that ends inside a list closes it as well.
TEST_F(ServerTest, ServerInfo) {
    // 4 + 1 + 1 + 5 bytes of head.
    const decoder_case cases[] = {
        {"no names: each opening text directly followed by ;", CL_ServerInfo,
         cat(serverinfo_head(), {0, 0, 1}),
         serverinfo_head_trace + "  Precaching_MODELS;\n  Precaching_SOUNDS;\n", 13},
        {"a comma and a blank before every name, the first included", CL_ServerInfo,
         cat(serverinfo_head(),
             cat(text("maps/e1m1.bsp"),
                 cat(text("progs/player.mdl"), cat({0}, cat(text("weapons/r_exp3.wav"), {0}))))),
         serverinfo_head_trace + "  Precaching_MODELS, maps/e1m1.bsp, progs/player.mdl;\n"
                                 "  Precaching_SOUNDS, weapons/r_exp3.wav;\n",
         11 + 14 + 17 + 1 + 19 + 1},
        {"level name with a per-cent sign, between quotes", CL_ServerInfo,
         cat(serverinfo_head("100%s"), {0, 0}),
         "  Server_Version = 15;\n  Max_Clients = 8;\n  Game_Type = 1;\n"
         "  Loading_Level: '100%s';\n  Precaching_MODELS;\n  Precaching_SOUNDS;\n",
         14},
        {"cut inside the model list: the list ends, the sounds come out empty", CL_ServerInfo,
         cat(serverinfo_head(), cat(text("a.mdl"), text("b.m", false))),
         serverinfo_head_trace + "  Precaching_MODELS, a.mdl, b.m;\n  Precaching_SOUNDS;\n",
         11 + 6 + 3},
        {"cut after the models' end: empty sound list", CL_ServerInfo,
         cat(serverinfo_head(), cat(text("a.mdl"), {0})),
         serverinfo_head_trace + "  Precaching_MODELS, a.mdl;\n  Precaching_SOUNDS;\n", 11 + 6 + 1},
        {"empty payload",
         CL_ServerInfo,
         {},
         "  Server_Version = -1;\n  Max_Clients = -1;\n  Game_Type = -1;\n"
         "  Loading_Level: '';\n  Precaching_MODELS;\n  Precaching_SOUNDS;\n",
         0},
    };
    expect_cases(cases);
}

TEST_F(ServerTest, ServerInfoListsHaveNoLimit) {
    std::vector<std::string> models;
    std::vector<std::string> sounds;
    std::string model_line = "  Precaching_MODELS";
    std::string sound_line = "  Precaching_SOUNDS";
    // The expected lines grow in the same loop as the name lists, so names and text keep the same
    // order. 300 is more than a one-byte count could hold.
    for (int i = 0; i < 300; ++i) {
        const std::string number = std::to_string(i);
        models.push_back(std::string("progs/m").append(number).append(".mdl"));
        model_line.append(", ").append(models.back());
        sounds.push_back(std::string("s").append(number).append(".wav"));
        sound_line.append(", ").append(sounds.back());
    }
    demo::payload p;
    p.serverinfo(15, 8, 1, "e1m1", models, sounds);
    // The payload builder puts the message code first, but the decoder expects to start behind it.
    const demo::bytes body(p.data().begin() + 1, p.data().end()); // without the code byte
    const decoded d = run_decoder(CL_ServerInfo, body);
    EXPECT_EQ(d.text, serverinfo_head_trace + model_line + ";\n" + sound_line + ";\n");
    // The cursor at the very end shows that the empty string closing the sound list was consumed
    // too.
    EXPECT_EQ(d.cursor, static_cast<std::int32_t>(body.size()));
    // The quiet run has to walk all 600 names just as the traced one does, since whatever follows
    // in a block is found from the cursor.
    EXPECT_EQ(d.quiet_cursor, d.cursor);
    EXPECT_EQ(d.quiet_text, "");
}

TEST_F(ServerTest, DisconnectInTheMiddleOfABlockGoesOn) {
    // Codes 2, 27 and 25 stand at offsets 0, 1 and 2, which are the numbers behind their names;
    // the 3 is the argument of svc_signonnum. The end line shows 3, the offset of the last byte.
    // Reading goes on after the disconnect, so both later messages appear.
    EXPECT_EQ(trace_block({2, 27, 25, 3}),
              sep + zero_angles +
                  "svc_disconnect:  0;\n}\n"
                  "  Server Disconnected\n ---Supposed to disconnect now...\n}\n"
                  "svc_killedmonster:  1;\n}\n  svc_killedmonster!;\n}\n"
                  "svc_signonnum:  2;\n}\n  CL_SignonReply: 3;\n}\n"
                  "END OF MESSAGE:  3;\n");
}

TEST_F(ServerTest, QuietFinaleConsumesItsText) {
    // Finale "ab" at 0, its zero byte at 3, then a time message at 4 whose value
    // starts at 5: the quiet pass must reach and bind it.
    demo::payload p;
    p.byte(31).str("ab").time(2.5F);
    load_block(p.data());
    // A global switch, so it is set back to 0 as soon as the quiet pass is done.
    no_show = 1;
    EXPECT_EQ(capture_trace([] { hacknet_message(); }), "");
    no_show = 0;
    // 1 code byte, 3 bytes of text with its zero, 1 code byte and 4 bytes of float make 9.
    EXPECT_EQ(msg_readcount, 9);
    // Stops the test when no time was bound: a negative offset would make the last check read
    // before the payload.
    ASSERT_GE(net_message[0].time_at, 0);
    EXPECT_EQ(net_message[0].time_at, 5);
    EXPECT_EQ(get_le_float(net_message[0].data + net_message[0].time_at), 2.5F);
}

} // namespace
