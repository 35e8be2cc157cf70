// End-to-end tests of the text form: edits in the text change exactly the bytes they
// name, the dump shows exact values, and a bad text is refused with its line.
#include "text_session.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace e2e {
namespace {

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

// The parts one after the other.
demo::bytes cat(std::initializer_list<demo::bytes> parts) {
    demo::bytes all;
    for (const demo::bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST_F(TextTest, EditsInTheTextChangeTheBytesTheyName) {
    const demo::bytes print = {0x08, 'h', 'i', 0x00};
    const demo::bytes stat = {0x03, 0x02, 0x07, 0x00, 0x00, 0x00};
    const demo::bytes update = {0x8E, 0x05, 0x08, 0x00, 0x10, 0x00, 0x18, 0x00};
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
         with_blocks(
             cat({print, stat, {0x8F, 0x01, 0x05, 0x08, 0x00, 0xC0, 0x10, 0x00, 0x18, 0x00}}))},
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
    const demo::bytes serverinfo666 = {0x0B, 0x9A, 0x02, 0x00, 0x00, 0x01,
                                       0x00, 'x',  0x00, 0x00, 0x00};
    program_run r =
        build("header \"1\\n\"\nblock 0 0 0\n" + info666 + "fast_update modelindex=300 entity=5\n");
    EXPECT_EQ(r.status, 0) << r.err;
    demo::bytes payload = cat({serverinfo666, {0x81, 0x84, 0x04, 0x05, 0x2C, 0x01}});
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
    payload = cat({serverinfo,
                   {0x56, 0x00, 0x00, 0x80, 0x3F, 0x03, 0x00, 0x84, 0x06, 0x10, 0x00, 0x2C, 0x01,
                    0x09, 0x80, 0x00, 0x00}});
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

TEST_F(TextTest, WrongArgumentsAreUsageErrorsAndAMissingTextAFileError) {
    const std::string hint = "Try 'kelvane --help' for more information.\n";
    struct call {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::vector<call> calls = {
        {{"dump"}, 2, "kelvane: dump: give one demo\n" + hint},
        {{"dump", "a.dem", "b.dem"}, 2, "kelvane: dump: give one demo\n" + hint},
        {{"build", "in.txt"},
         2,
         "kelvane: build: no output named (-o DEMO, or -o - for standard output)\n" + hint},
        {{"build", "nothing.txt", "-o", "out.dem"}, 1, "kelvane: nothing.txt: cannot be read\n"},
    };
    for (const call& c : calls) {
        const program_run r = run_args(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.size();
        EXPECT_EQ(r.err, c.err);
    }
}

} // namespace
} // namespace e2e
