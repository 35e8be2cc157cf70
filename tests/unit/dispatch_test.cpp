// Tests of the dispatcher: the frame of a trace, illegible codes and the time binding.
#include "message/decoders.h"

#include "capture.h"
#include "message/codes.h"
#include "message/protocol.h"
#include "message/reader.h"
#include "message/trace.h"
#include "store/bytes.h"
#include "store/store.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const std::string sep = "------------------------\n";
const std::string zero_angles = "xyz: 0.000000000 0.000000000 0.000000000\n";
const std::string illegible = "CL_ParseServerMessage: Illegible server message\n";

struct frame_case {
    const char* what;
    demo::bytes payload;
    std::string trace; // after the separator and the angles line
};

using DispatchTest = StoreTest;

// Under every protocol state that puts rows in effect (none, the extended layouts,
// every extension bit, both), a code that the row in effect decodes is decoded by the
// one row of its code with a decoder, which the edits read.
TEST_F(DispatchTest, ACodeIsDecodedByOneRowWhateverTheProtocol) {
    const struct {
        std::int32_t number;
        std::uint32_t pext1;
        std::uint32_t pext2;
    } states[] = {{15, 0, 0}, {666, 0, 0}, {15, 0x40000000, 0xFF}, {999, 0x40000000, 0xFF}};
    for (const auto& state : states) {
        set_protocol(state.number, 0, state.pext1, state.pext2);
        for (int code = 0; code < 128; ++code) {
            const svc_entry* row = find_entry(code);
            if (row != nullptr && row->decode != nullptr) {
                EXPECT_EQ(find_decoding_entry(code), row) << state.number << " " << code;
            }
        }
    }
    EXPECT_EQ(find_decoding_entry(svc_spawnbinary)->code, svcfte_spawnstatic2);
    EXPECT_EQ(find_decoding_entry(svc_bad), nullptr);
    EXPECT_EQ(find_decoding_entry(0x80), nullptr);
}

TEST_F(DispatchTest, Frames) {
    const frame_case cases[] = {
        {"empty payload: end line at -1, no closing line", {}, "END OF MESSAGE: -1;\n"},
        {"one nop", {1}, "svc_nop:  0;\n}\n}\nEND OF MESSAGE:  0;\n"},
        {"code 0: name, closing, illegible, then on",
         {0, 1},
         "svc_bad:  0;\n}\n" + illegible + "}\nsvc_nop:  1;\n}\n}\nEND OF MESSAGE:  1;\n"},
        {"code 21",
         {21},
         "OBSOLETE svc_spawnbinary:  0;\n}\n" + illegible + "}\nEND OF MESSAGE:  0;\n"},
        {"code 100: no name line",
         {100, 1},
         "}\n" + illegible + "}\nsvc_nop:  1;\n}\n}\nEND OF MESSAGE:  1;\n"},
        {"code 34, first without a name", {34}, "}\n" + illegible + "}\nEND OF MESSAGE:  0;\n"},
        {"code 127", {127}, "}\n" + illegible + "}\nEND OF MESSAGE:  0;\n"},
        {"time then nop",
         {7, 0, 0, 0x80, 0x3F, 1},
         "svc_time:  0;\n}\n  Time =  1.00000000;\n}\nsvc_nop:  5;\n}\n}\nEND OF MESSAGE:  5;\n"},
        {"time cut after two of its bytes: no value, and the two bytes are its own",
         {7, 1, 1},
         "svc_time:  0;\n}\n" + cut_short + "}\nEND OF MESSAGE:  2;\n"},
        {"code 0x80 is a fast update",
         {0x80, 5},
         "fast update:  0;\n}\n  entity = 5;\n}\nEND OF MESSAGE:  1;\n"},
    };
    for (const frame_case& c : cases)
        EXPECT_EQ(trace_block(c.payload), sep + zero_angles + c.trace) << c.what;
}

TEST_F(DispatchTest, OffsetsOfAThousandAndMoreWiden) {
    demo::bytes payload(1001, 1); // 1001 nops
    const std::string text = trace_block(payload);
    EXPECT_NE(text.find("svc_nop:999;\n"), std::string::npos);
    EXPECT_NE(text.find("svc_nop:1000;\n"), std::string::npos);
    EXPECT_NE(text.find("END OF MESSAGE:1000;\n"), std::string::npos);
}

TEST_F(DispatchTest, AnglesLineShowsStoredOrderWithNineDecimals) {
    load_block({}, 0, {1.5F, -90.0F, 0.25F});
    EXPECT_EQ(capture_trace([] { hacknet_message(); }),
              sep + "xyz: 1.500000000 -90.000000000 0.250000000\nEND OF MESSAGE: -1;\n");
}

TEST_F(DispatchTest, TwoTimeMessagesBindTheSecond) {
    demo::payload p;
    p.time(1.0F).nop().time(2.5F);
    trace_block(p.data());
    ASSERT_GE(net_message[0].time_at, 0);
    EXPECT_EQ(net_message[0].time_at, 7);
    EXPECT_EQ(get_le_float(net_message[0].data + net_message[0].time_at), 2.5F);
}

TEST_F(DispatchTest, QuietPassPrintsNothingAndStillBinds) {
    demo::payload p;
    p.nop().time(3.0F).byte(100).byte(0).byte(0x80).byte(9);
    load_block(p.data());
    no_show = 1;
    EXPECT_EQ(capture_trace([] { hacknet_message(); }), "");
    no_show = 0;
    EXPECT_EQ(msg_readcount, static_cast<std::int32_t>(p.size()));
    ASSERT_GE(net_message[0].time_at, 0);
    EXPECT_EQ(get_le_float(net_message[0].data + net_message[0].time_at), 3.0F);
}

TEST_F(DispatchTest, ShortTimeMessageBindsNothing) {
    // A time value cut short by the payload's end must not be bound: the listing
    // reads four bytes through the binding.
    trace_block({7, 0, 0});
    EXPECT_LT(net_message[0].time_at, 0);
    // An earlier whole time message keeps its binding.
    demo::payload p;
    p.time(4.0F).byte(7).byte(0);
    trace_block(p.data());
    ASSERT_GE(net_message[0].time_at, 0);
    EXPECT_EQ(get_le_float(net_message[0].data + net_message[0].time_at), 4.0F);
}

TEST_F(DispatchTest, PercentInAStringIsPrintedAsData) {
    demo::payload p;
    p.print("100%s %d %n");
    const std::string text = trace_block(p.data());
    EXPECT_NE(text.find("  100%s %d %n\n"), std::string::npos);
}

TEST_F(DispatchTest, EveryCodeEndsTheBlockWithItsEndLine) {
    // Each code followed by a short garbage tail, traced and quiet: the trace must
    // run to the payload's last byte and close with the end line, and the quiet
    // decoding must print nothing.
    for (int code = 0; code < 256; ++code) {
        const demo::bytes payload = {static_cast<std::uint8_t>(code), 0xFF, 0x07, 0x00};
        const std::string text = trace_block(payload);
        const std::string end = "}\nEND OF MESSAGE:  3;\n";
        ASSERT_GE(text.size(), end.size()) << code;
        EXPECT_EQ(text.substr(text.size() - end.size()), end) << code;
        load_block(payload);
        no_show = 1;
        EXPECT_EQ(capture_trace([] { hacknet_message(); }), "") << code;
        no_show = 0;
    }
}

TEST_F(DispatchTest, TraceKeepsItsPlaceAmongOtherOutputOnTheSameStream) {
    // Text written to the trace's stream by other code between the lines of a
    // decoder called on its own, and around a block's trace, comes out in order.
    demo::payload p;
    p.nop();
    load_block(p.data());
    const std::string text = capture_trace([] {
        show("first %i\n", 1);
        std::fputs("between\n", trace_out);
        hacknet_message();
        std::fputs("after\n", trace_out);
        show("last\n");
    });
    EXPECT_EQ(text, "first 1\nbetween\n" + sep + zero_angles +
                        "svc_nop:  0;\n}\n}\nEND OF MESSAGE:  0;\nafter\nlast\n");
}

TEST_F(DispatchTest, BatchGathersTheTextOfBlocksAcrossThem) {
    // Within a batch the text of blocks waits for its end, or for the bound, past
    // which it is written in pieces; nothing is lost or reordered.
    demo::payload p;
    p.nop();
    load_block(p.data());
    const std::string block = sep + zero_angles + "svc_nop:  0;\n}\n}\nEND OF MESSAGE:  0;\n";
    std::string text = capture_trace([] {
        {
            const trace_batch batch;
            hacknet_message();
            hacknet_message();
            std::fputs("marker\n", trace_out);
        }
        std::fputs("after\n", trace_out);
    });
    EXPECT_EQ(text, "marker\n" + block + block + "after\n");
    constexpr int blocks = 20000; // far more text than the bound
    text = capture_trace([] {
        const trace_batch batch;
        for (int i = 0; i < blocks; ++i)
            hacknet_message();
        std::fputs("marker\n", trace_out);
    });
    const std::size_t marker = text.find("marker\n");
    ASSERT_NE(marker, std::string::npos);
    EXPECT_GT(marker, 0U);
    EXPECT_LT(marker + 7, text.size());
    text.erase(marker, 7);
    std::string expected;
    for (int i = 0; i < blocks; ++i)
        expected += block;
    EXPECT_EQ(text, expected);
}

} // namespace

namespace {

// One line of a whole message's trace, and how many of the message's bytes (from its
// command byte on) it needs: the bytes of its values, of the flags that choose it and
// of a string's end.
struct needed_line {
    std::string text;
    std::size_t needs;
};

struct cut_case {
    const char* what;
    demo::bytes message;
    std::string name_line;
    std::vector<needed_line> lines; // in the order they are printed
};

// The trace of the block that holds the first `length` bytes of `c.message` alone:
// the lines before the first one that needs a missing byte; when a byte is missing,
// the cut-short line, and the end line at the block's last byte.
std::string cut_trace(const cut_case& c, std::size_t length) {
    std::string text = sep + zero_angles + c.name_line + "}\n";
    const bool cut = length < c.message.size();
    for (const needed_line& l : c.lines) {
        if (l.needs > length)
            break;
        text += l.text;
    }
    if (cut)
        text += cut_short;
    char end[32];
    std::snprintf(end, sizeof end, "END OF MESSAGE:%3i;\n", static_cast<int>(length) - 1);
    return text + "}\n" + end;
}

} // namespace

TEST_F(DispatchTest, AMessageCutAtEachByteKeepsTheLinesOfTheBytesPresent) {
    const cut_case cases[] = {
        {"fast update: read whole, then printed; coords and an angle interleaved",
         {0x87, 0x01, 0x05, 0x08, 0x00, 0x40, 0x10, 0x00},
         "fast update:  0;\n",
         {{"  entity = 5;\n", 3},
          {"  origin_x = 1.0000;\n", 5},
          {"  origin_y = 2.0000;\n", 8},
          {"  angles_x = 90.0000;\n", 6}}},
        {"update stat: the index stays when the long is cut",
         {3, 5, 0x2A, 0, 0, 0},
         "svc_updatestat:  0;\n",
         {{"  index = 5;\n", 2}, {"  value = 42;\n", 6}}},
        {"time: no made-up value",
         {7, 0, 0, 0x80, 0x3F},
         "svc_time:  0;\n",
         {{"  Time =  1.00000000;\n", 5}}},
        {"print: a text without its end is not shown",
         {8, 'h', 'i', 0},
         "svc_print:  0;\n",
         {{"  hi\n", 4}}},
        {"999 server info: no flags made up, lists need their closing empty name",
         {11,  0xE7, 0x03, 0,   0,   0x02, 0,   0,   0,   8,   1,   'e', '1',
          'm', '1',  0,    'm', 'a', 'p',  's', '/', 'e', '1', 'm', '1', '.',
          'b', 's',  'p',  0,   0,   'a',  '.', 'w', 'a', 'v', 0,   0},
         "svc_serverinfo:  0;\n",
         {{"  Server_Version = 999;\n", 5},
          {"  Protocol_Flags = 0x00000002;\n", 9},
          {"  Max_Clients = 8;\n", 10},
          {"  Game_Type = 1;\n", 11},
          {"  Loading_Level: 'e1m1';\n", 16},
          {"  Precaching_MODELS, maps/e1m1.bsp;\n", 31},
          {"  Precaching_SOUNDS, a.wav;\n", 38}}},
    };
    for (const cut_case& c : cases)
        for (std::size_t length = 1; length <= c.message.size(); ++length) {
            reset_all();
            const demo::bytes cut(c.message.begin(),
                                  c.message.begin() + static_cast<std::ptrdiff_t>(length));
            EXPECT_EQ(trace_block(cut), cut_trace(c, length))
                << c.what << ", " << length << " bytes";
            // The cut message takes the rest of the block, and the time binding is
            // the real decoding's.
            EXPECT_EQ(msg_readcount, static_cast<std::int32_t>(length)) << c.what;
            EXPECT_EQ(msg_badread, 1) << c.what;
            EXPECT_EQ(net_message[0].time_at < 0, c.message[0] != 7 || length < 5) << c.what;
        }
}
