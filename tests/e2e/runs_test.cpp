// End-to-end tests of runs of levels: the level table of info, join and split.
#include "e2e.h"
#include "recordings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace e2e {
namespace {

using RunsTest = Session;

// Message codes the fixtures write with plain bytes.
constexpr std::uint8_t svc_disconnect = 2;
constexpr int svc_foundsecret = 28;
constexpr int svc_intermission = 30;
constexpr int svc_finale = 31;

demo::payload level_info(const std::string& title, const std::string& map) {
    demo::payload p;
    return p.serverinfo(15, 1, 0, title, {map, "progs/player.mdl"}, {});
}

/*
 * The three-level fixture:
 *   0  a print, stat 14 set to 99 and the time 0.25: before the first server info, so
 *      the block is level 1's and the stat is cleared by that server info
 *   1  level 1 "Alpha", maps/a.bsp; CD track 5; stats 12 = 3, 11 = 2, 14 = 1, 13 = 0
 *   2  time 1.0, a kill, a secret
 *   3  time 2.5, a kill, the intermission, time 3.0 (bound, but read after it)
 *   4  time 4.0, a reconnect, then level 2 (no title, maps/b.bsp) in mid-block; stat 12 = 7
 *   5  time 5.0, a kill
 *   6  time 6.5: level 2 ends with no intermission
 *   7  level 3 "Gamma", maps/c.bsp; CD track 9
 *   8  time 10.0, a finale
 *   9  time 12.0, the disconnect
 */
demo::file three_levels() {
    demo::file f;
    f.track(-1);
    f.block({1, 2, 3}, demo::payload().print("pre\n").updatestat(14, 99).time(0.25F));
    f.block({0, 0, 0}, level_info("Alpha", "maps/a.bsp")
                           .cdtrack(5, 5)
                           .updatestat(12, 3)
                           .updatestat(11, 2)
                           .updatestat(14, 1)
                           .updatestat(13, 0));
    f.block({0, 0, 0}, demo::payload().time(1.0F).killedmonster().byte(svc_foundsecret));
    f.block({0, 0, 0},
            demo::payload().time(2.5F).killedmonster().byte(svc_intermission).time(3.0F));
    demo::payload change;
    change.time(4.0F).stufftext("reconnect\n").raw(level_info("", "maps/b.bsp").data());
    f.block({0, 0, 0}, change.updatestat(12, 7));
    f.block({0, 0, 0}, demo::payload().time(5.0F).killedmonster());
    f.block({0, 0, 0}, demo::payload().time(6.5F));
    f.block({0, 0, 0}, level_info("Gamma", "maps/c.bsp").cdtrack(9, 9));
    f.block({0, 0, 0}, demo::payload().time(10.0F).byte(svc_finale).str("The end"));
    f.block({4, 5, 6}, demo::payload().time(12.0F).disconnect());
    return f;
}

TEST_F(RunsTest, LevelTableInJsonFollowsEachLevelsMessages) {
    save("three.dem", three_levels());
    const program_run r = run_args({"info", "--json", "three.dem"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string table =
        ",\"levels\":["
        // Level 1: blocks 0-3; the stat set before its server info does not count; the
        // time read last before the intermission is 2.5, not the block's bound 3.0.
        "{\"level\":1,\"map\":\"maps/a.bsp\",\"title\":\"Alpha\",\"protocol\":15,\"flags\":0,"
        "\"first_block\":0,\"last_block\":3,\"first_time\":0.250000,\"last_time\":3.000000,"
        "\"completed\":2.500000,\"kills\":3,\"total_kills\":3,\"secrets\":1,"
        "\"total_secrets\":2,\"cd_track\":5},"
        // Level 2: from the block of its server info; the stats start afresh there.
        "{\"level\":2,\"map\":\"maps/b.bsp\",\"title\":\"\",\"protocol\":15,\"flags\":0,"
        "\"first_block\":4,\"last_block\":6,\"first_time\":4.000000,\"last_time\":6.500000,"
        "\"completed\":null,\"kills\":1,\"total_kills\":7,\"secrets\":0,\"total_secrets\":0,"
        "\"cd_track\":null},"
        // Level 3: the finale ends it at 10.0.
        "{\"level\":3,\"map\":\"maps/c.bsp\",\"title\":\"Gamma\",\"protocol\":15,\"flags\":0,"
        "\"first_block\":7,\"last_block\":9,\"first_time\":10.000000,\"last_time\":12.000000,"
        "\"completed\":10.000000,\"kills\":0,\"total_kills\":0,\"secrets\":0,"
        "\"total_secrets\":0,\"cd_track\":9}],"
        // The fields of the whole demo go on behind the table.
        "\"first_time\":0.250000,\"last_time\":12.000000,";
    EXPECT_NE(r.out.find(table), std::string::npos);
    // Level 2 has no completed time, so there is no run time.
    const std::string end = ",\"run_time\":null}\n";
    ASSERT_GE(r.out.size(), end.size());
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
}

TEST_F(RunsTest, LevelTableInTextWithTheRunTime) {
    // Two levels, each ending in an intermission: 65.5 s and 30.25 s, 95.75 s in all.
    demo::file f;
    f.track(2);
    f.block({0, 0, 0}, level_info("First Map", "maps/e1m1.bsp").cdtrack(6, 6));
    f.block({0, 0, 0}, demo::payload().time(1.5F).updatestat(12, 10).updatestat(14, 4));
    f.block({0, 0, 0}, demo::payload().time(65.5F).byte(svc_intermission));
    f.block({0, 0, 0}, demo::payload().time(70.0F).stufftext("reconnect\n"));
    f.block({0, 0, 0}, level_info("Second", "maps/e1m2.bsp").updatestat(11, 3));
    f.block({0, 0, 0}, demo::payload().time(30.25F).byte(svc_foundsecret).byte(svc_intermission));
    save("two.dem", f);
    const program_run r = run_args({"info", "two.dem"});
    EXPECT_EQ(r.status, 0);
    const std::string table =
        "untimed:    2\n"
        "level  map            protocol  flags  blocks  first time  last time  "
        "completed             kills  secrets  cd track  title\n"
        "1      maps/e1m1.bsp  15        0x00   0-3     1.500000    70.000000  "
        "65.500000 (1:05.500)  4/10   0/0      6         First Map\n"
        "2      maps/e1m2.bsp  15        0x00   4-5     30.250000   30.250000  "
        "30.250000 (0:30.250)  0/0    1/3      -         Second\n"
        "run time:   95.750000 (1:35.750)\n";
    ASSERT_GE(r.out.size(), table.size());
    EXPECT_TRUE(same_text(table, r.out.substr(r.out.size() - table.size())));
}

// A demo file's bytes: the header line as given, then the blocks.
demo::bytes with_header(const std::string& header, const demo::file& blocks_only) {
    demo::bytes out(header.begin(), header.end());
    out.insert(out.end(), blocks_only.data().begin(), blocks_only.data().end());
    return out;
}

bool save_bytes(const std::string& name, const demo::bytes& data) {
    demo::file f;
    f.raw(data);
    return f.save(name);
}

TEST_F(RunsTest, JoinRemovesTheDisconnectsOfAllButTheLastDemo) {
    // a: a header line of its own layout; its disconnect alone in the last block.
    demo::file a_blocks;
    a_blocks.block({1, 1, 1}, level_info("A", "maps/a.bsp").time(1.0F));
    a_blocks.block({2, 2, 2}, demo::payload().disconnect());
    ASSERT_TRUE(save_bytes(path("a.dem"), with_header(" 4 \r\n", a_blocks)));
    // b: a disconnect between two messages, and a reconnect.
    demo::file b;
    b.track(7);
    b.block({3, 3, 3}, level_info("B", "maps/b.bsp").stufftext("reconnect\n"));
    b.block({4, 4, 4}, demo::payload().time(2.0F).disconnect().print("after\n"));
    save("b.dem", b);
    // c: its disconnect stays.
    demo::file c;
    c.track(-1);
    c.block({5, 5, 5}, level_info("C", "maps/c.bsp").stufftext("reconnect\nfoo\n"));
    c.block({6, 6, 6}, demo::payload().time(3.0F).disconnect());
    save("c.dem", c);

    demo::file joined;
    joined.block({1, 1, 1}, level_info("A", "maps/a.bsp").time(1.0F));
    joined.block({2, 2, 2}, demo::payload().nop()); // emptied: one nop
    joined.block({3, 3, 3}, level_info("B", "maps/b.bsp").stufftext("reconnect\n"));
    joined.block({4, 4, 4}, demo::payload().time(2.0F).print("after\n"));
    joined.block({5, 5, 5}, level_info("C", "maps/c.bsp").stufftext("reconnect\nfoo\n"));
    joined.block({6, 6, 6}, demo::payload().time(3.0F).disconnect());
    const program_run r = run_args({"join", "a.dem", "b.dem", "c.dem", "-o", "run.dem"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(demo::read_file(path("run.dem")), with_header(" 4 \r\n", joined));

    // --no-reconnect: the message whose text is the reconnect command becomes nops of
    // its length (the code, ten characters and the zero); a longer text stays.
    demo::file blanked;
    blanked.block({1, 1, 1}, level_info("A", "maps/a.bsp").time(1.0F));
    blanked.block({2, 2, 2}, demo::payload().nop());
    demo::payload nops = level_info("B", "maps/b.bsp");
    for (int k = 0; k < 12; ++k)
        nops.nop();
    blanked.block({3, 3, 3}, nops);
    blanked.block({4, 4, 4}, demo::payload().time(2.0F).print("after\n"));
    blanked.block({5, 5, 5}, level_info("C", "maps/c.bsp").stufftext("reconnect\nfoo\n"));
    blanked.block({6, 6, 6}, demo::payload().time(3.0F).disconnect());
    const program_run s =
        run_args({"join", "--no-reconnect", "a.dem", "b.dem", "c.dem", "-o", "-"});
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.err, "");
    const demo::bytes expected = with_header(" 4 \r\n", blanked);
    EXPECT_EQ(s.out, std::string(expected.begin(), expected.end()));
}

TEST_F(RunsTest, JoinFailuresWriteNothing) {
    save("a.dem", three_levels());
    struct row {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    const row rows[] = {
        // No output named.
        {{"join", "a.dem"},
         2,
         "kelvane: join: no output named (-o OUT, or -o - for standard output)\n"
         "Try 'kelvane --help' for more information.\n"},
        // A demo that cannot be read: the output is not made.
        {{"join", "a.dem", "missing.dem", "-o", "out.dem"},
         1,
         "kelvane: missing.dem: cannot open: No such file or directory\n"},
        // The output is one of the demos.
        {{"join", "a.dem", "a.dem", "-o", "a.dem"},
         2,
         "kelvane: join: the output a.dem is one of the demos to join\n"
         "Try 'kelvane --help' for more information.\n"},
        // An option of another command.
        {{"join", "a.dem", "-o", "out.dem", "--json"},
         2,
         "kelvane: option '--json' does not apply to join\n"
         "Try 'kelvane --help' for more information.\n"},
    };
    for (const row& r : rows) {
        const program_run run = run_args(r.args);
        EXPECT_EQ(run.status, r.status) << r.err;
        EXPECT_EQ(run.err, r.err);
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(std::filesystem::exists(path("out.dem"))) << r.err;
    }
    EXPECT_EQ(demo::read_file(path("a.dem")), three_levels().data());
}

// The demo file of `blocks` of a fixture, behind its header line "-1\n".
// The blocks first to end - 1 as a demo, the last one ending with a disconnect when
// `disconnect` is set.
demo::bytes part_of(const std::vector<demo::parsed_block>& blocks, std::size_t first,
                    std::size_t end, bool disconnect) {
    demo::file f;
    f.track(-1);
    for (std::size_t k = first; k < end; ++k) {
        demo::bytes data = blocks[k].data;
        if (disconnect && k + 1 == end)
            data.push_back(svc_disconnect);
        f.block(blocks[k].angles, data);
    }
    return f.data();
}

TEST_F(RunsTest, SplitWritesEachLevelAndJoinGivesTheDemoBack) {
    const demo::file f = three_levels();
    save("three.dem", f);
    int track = 0;
    std::vector<demo::parsed_block> blocks;
    ASSERT_TRUE(demo::parse(f.data(), track, blocks));
    const program_run r = run_args({"split", "three.dem", "-o", "part"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "part-1.dem maps/a.bsp\npart-2.dem maps/b.bsp\npart-3.dem maps/c.bsp\n");
    // Levels begin at blocks 0 (with the block before the first server info), 4 (the
    // change in mid-block) and 7. Each part ends with a disconnect: the first two
    // get one, the last holds the demo's own.
    EXPECT_EQ(demo::read_file(path("part-1.dem")), part_of(blocks, 0, 4, true));
    EXPECT_EQ(demo::read_file(path("part-2.dem")), part_of(blocks, 4, 7, true));
    EXPECT_EQ(demo::read_file(path("part-3.dem")), part_of(blocks, 7, 10, false));
    const program_run j =
        run_args({"join", "part-1.dem", "part-2.dem", "part-3.dem", "-o", "back.dem"});
    EXPECT_EQ(j.status, 0);
    EXPECT_EQ(demo::read_file(path("back.dem")), f.data());
}

TEST_F(RunsTest, SplitGivesADisconnectABlockOfItsOwnWhereTheLastBlockIsFull) {
    // Level 1's last block holds `size` bytes: a time (5 bytes) and nops. Under
    // protocol 15 an engine takes 8000 bytes a block, so at 7999 the disconnect goes
    // in, and at 8000 (or over it, as a demo may hold) it follows in a block of one
    // byte with the same angles. Either way the join takes it out again.
    for (const std::size_t size : {std::size_t{7999}, std::size_t{8000}, std::size_t{8400}}) {
        demo::payload full;
        full.time(1.0F);
        while (full.data().size() < size)
            full.nop();
        demo::file f;
        f.track(-1);
        f.block({0, 0, 0}, level_info("A", "maps/a.bsp"));
        f.block({7, 8, 9}, full);
        f.block({0, 0, 0}, level_info("B", "maps/b.bsp"));
        f.block({1, 1, 1}, demo::payload().time(2.0F).disconnect());
        save("full.dem", f);
        int track = 0;
        std::vector<demo::parsed_block> blocks;
        ASSERT_TRUE(demo::parse(f.data(), track, blocks));
        std::filesystem::remove(path("full-1.dem"));
        std::filesystem::remove(path("full-2.dem"));
        const program_run r = run_args({"split", "full.dem", "-o", "full"});
        EXPECT_EQ(r.status, 0) << size;
        demo::bytes expected = part_of(blocks, 0, 2, size < 8000);
        if (size >= 8000) {
            demo::file own;
            own.track(-1).block({7, 8, 9}, demo::bytes{svc_disconnect});
            const demo::bytes tail = own.data();
            expected.insert(expected.end(), tail.begin() + 3, tail.end()); // after "-1\n"
        }
        EXPECT_EQ(demo::read_file(path("full-1.dem")), expected) << size;
        const program_run j = run_args({"join", "full-1.dem", "full-2.dem", "-o", "back.dem"});
        EXPECT_EQ(j.status, 0) << size;
        EXPECT_EQ(demo::read_file(path("back.dem")), f.data()) << size;
    }
}

TEST_F(RunsTest, SplitPadsTheNumbersFromTenLevelsOn) {
    demo::file f;
    f.track(3);
    for (int k = 1; k <= 10; ++k)
        f.block({0, 0, 0}, level_info("L", "maps/m" + std::to_string(k) + ".bsp").time(1.0F));
    save("ten.dem", f);
    const program_run r = run_args({"split", "ten.dem", "-o", "m"});
    EXPECT_EQ(r.status, 0);
    std::string expected;
    for (int k = 1; k <= 10; ++k) {
        std::string number = std::to_string(k);
        if (k < 10)
            number.insert(0, 1, '0');
        expected += "m-" + number + ".dem maps/m" + std::to_string(k) + ".bsp\n";
        EXPECT_TRUE(std::filesystem::exists(path("m-" + number + ".dem"))) << number;
    }
    EXPECT_EQ(r.out, expected);

    demo::file bare;
    bare.track(3).block({0, 0, 0}, demo::payload().time(1.0F));
    save("bare.dem", bare);
    const program_run none = run_args({"split", "bare.dem", "-o", "b"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "kelvane: bare.dem: holds no server info, so no level to split\n");
    EXPECT_FALSE(std::filesystem::exists(path("b-1.dem")));
}

// --- The shared recordings -------------------------------------------------------

std::string recording(const char* name) {
    return (std::filesystem::path(KELVANE_DEMOS) / name).string();
}

bool have_recordings() {
    return std::filesystem::exists(recording("lq-demo2-666.dem"));
}

// A level as the test's own reading of a full trace finds it.
struct traced_level {
    std::string map;
    std::string title;
    int first_block = 0;
    int last_block = 0;
    std::optional<double> first_time;
    std::optional<double> last_time;
    std::optional<double> completed;
    int stats[256] = {};
    std::optional<int> cd_track;
};

// The lines of a text, line ends left out.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The name of a trace's name line ("NAME:%3i;"), empty for any other line.
std::string message_name(const std::string& line) {
    if (line.empty() || line[0] == ' ' || line.back() != ';')
        return "";
    const std::size_t colon = line.rfind(':');
    if (colon == std::string::npos)
        return "";
    const std::string name = line.substr(0, colon);
    if (name != "fast update" && name.rfind("svc_", 0) != 0)
        return "";
    return name;
}

/*
 * levels_from_trace: a level begins at each svc_serverinfo name line (the blocks
 * before the first go with the first level); the stats follow the updatestat lines
 * and count the kill and secret lines; the times are the "Time =" lines.
 */
std::vector<traced_level> levels_from_trace(const std::string& trace) {
    std::vector<traced_level> levels;
    traced_level pending; // what comes before the first server info
    int block = 0;
    std::string message;
    int stat_index = -1;
    std::optional<double> last_read;
    std::optional<double> block_time;
    bool screen = false;
    bool in_title = false;
    for (const std::string& line : lines_of(trace)) {
        traced_level& level = levels.empty() ? pending : levels.back();
        // The level name stands between "  Loading_Level: '" and "';", over as many
        // lines as its line feeds make.
        if (in_title || (message == "svc_serverinfo" && line.rfind("  Loading_Level: '", 0) == 0)) {
            level.title += in_title ? "\n" + line : line.substr(18);
            in_title = level.title.size() < 2 || level.title.substr(level.title.size() - 2) != "';";
            if (!in_title)
                level.title.resize(level.title.size() - 2);
            continue;
        }
        if (line.rfind("END OF MESSAGE:", 0) == 0) {
            // A block goes with the level of the last server info in it or before it;
            // its time is that of its last time message.
            if (block_time) {
                if (!level.first_time)
                    level.first_time = block_time;
                level.last_time = block_time;
            }
            block_time.reset();
            ++block;
            continue;
        }
        if (const std::string name = message_name(line); !name.empty()) {
            message = name;
            if (name == "svc_serverinfo") {
                traced_level next;
                next.first_block = block;
                if (levels.empty()) {
                    next.first_block = 0;
                    next.first_time = pending.first_time;
                    next.last_time = pending.last_time;
                } else {
                    levels.back().last_block = block - 1;
                }
                levels.push_back(next);
                screen = false;
            } else if (name == "svc_killedmonster") {
                ++level.stats[14];
            } else if (name == "svc_foundsecret") {
                ++level.stats[13];
            } else if (name == "svc_intermission" || name == "svc_finale" ||
                       name == "svc_cutscene") {
                if (!screen)
                    level.completed = last_read;
                screen = true;
            }
            continue;
        }
        traced_level& now = levels.empty() ? pending : levels.back();
        if (message == "svc_serverinfo" && line.rfind("  Precaching_MODELS, ", 0) == 0) {
            const std::string rest = line.substr(21);
            now.map = rest.substr(0, rest.find_first_of(",;"));
        } else if (message == "svc_updatestat" && line.rfind("  index = ", 0) == 0) {
            stat_index = std::atoi(line.c_str() + 10);
        } else if (message == "svc_updatestat" && line.rfind("  value = ", 0) == 0) {
            now.stats[stat_index & 255] = std::atoi(line.c_str() + 10);
        } else if (message == "svc_time" && line.rfind("  Time =  ", 0) == 0) {
            last_read = std::strtod(line.c_str() + 10, nullptr);
            block_time = last_read;
        } else if (message == "svc_cdtrack" && line.rfind("  CD_Track = ", 0) == 0) {
            now.cd_track = std::atoi(line.c_str() + 13);
        }
    }
    if (!levels.empty())
        levels.back().last_block = block - 1;
    return levels;
}

// The text of field `name` in the k-th object (from 0) of the info line's level table.
std::string level_field(const std::string& line, std::size_t k, const std::string& name) {
    std::size_t at = line.find("\"levels\":[");
    for (std::size_t i = 0; i <= k && at != std::string::npos; ++i)
        at = line.find("{\"level\":", at + 1);
    if (at == std::string::npos)
        return "<missing>";
    const std::size_t object_end = line.find('}', at);
    const std::string key = "\"" + name + "\":";
    const std::size_t field = line.find(key, at);
    if (field == std::string::npos || field > object_end)
        return "<missing>";
    const std::size_t begin = field + key.size();
    if (line[begin] == '"')
        return line.substr(begin + 1, line.find('"', begin + 1) - begin - 1);
    return line.substr(begin, line.find_first_of(",}", begin) - begin);
}

// A text as a JSON string holds it, without the quotes: the quote, the backslash,
// the line feed and the tab by a backslash, every other byte below 0x20 or above
// 0x7E as \u00XX.
std::string json_text(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        char escape[8];
        if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (byte < 0x20 || byte > 0x7E) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(byte));
            out += escape;
        } else
            out += c;
    }
    return out;
}

void expect_time(const std::string& field, const std::optional<double>& expected,
                 const std::string& what) {
    if (!expected) {
        EXPECT_EQ(field, "null") << what;
        return;
    }
    ASSERT_NE(field, "null") << what;
    // The trace shows 8 decimals and the table 6.
    EXPECT_NEAR(std::strtod(field.c_str(), nullptr), *expected, 1e-6) << what;
}

TEST_F(RunsTest, LevelTablesOfTheRecordingsAgreeWithTheirTraces) {
    if (!have_recordings())
        GTEST_SKIP() << no_recordings();
    // From the demos' README: levels (server infos), protocol, flags, blocks, and
    // whether a level ends in an intermission, finale or cutscene.
    struct row {
        const char* file;
        std::size_t levels;
        const char* protocol;
        const char* flags;
        int blocks;
        bool finished;
    };
    const row rows[] = {
        {"lq-demo2-666.dem", 2, "666", "0", 2222, false},
        {"lq-speedrun-666.dem", 1, "666", "0", 7179, true}, // the intermission
        {"lq-demo3-999.dem", 1, "999", "0", 4568, true},    // the cutscene
        {"lq-demo3-999-0x82.dem", 1, "999", "130", 1238, true},
        {"demo1.dem", 1, "15", "0", 4598, false},
        {"demo3.dem", 1, "15", "0", 5685, false},
        {"qwtf-intro.dem", 1, "15", "0", 2312, false},
        {"ctf8.dem", 1, "15", "0", 3042, false},
        {"mp-rogue-demo1.dem", 1, "15", "0", 1840, false},
    };
    for (const row& r : rows) {
        const std::string name = recording(r.file);
        const program_run trace = run_args({"trace", name});
        ASSERT_EQ(trace.status, 0) << r.file;
        const std::vector<traced_level> expected = levels_from_trace(trace.out);
        ASSERT_EQ(expected.size(), r.levels) << r.file;
        ASSERT_EQ(expected.back().last_block, r.blocks - 1) << r.file;
        EXPECT_EQ(expected.back().completed.has_value(), r.finished) << r.file;
        const program_run info = run_args({"info", "--json", name});
        ASSERT_EQ(info.status, 0) << r.file;
        for (std::size_t k = 0; k < expected.size(); ++k) {
            const traced_level& level = expected[k];
            const std::string what = std::string(r.file) + " level " + std::to_string(k + 1);
            const auto field = [&](const char* key) { return level_field(info.out, k, key); };
            EXPECT_EQ(field("level"), std::to_string(k + 1)) << what;
            EXPECT_EQ(field("map"), level.map) << what;
            EXPECT_EQ(field("title"), json_text(level.title)) << what;
            EXPECT_EQ(field("protocol"), r.protocol) << what;
            EXPECT_EQ(field("flags"), r.flags) << what;
            EXPECT_EQ(field("first_block"), std::to_string(level.first_block)) << what;
            EXPECT_EQ(field("last_block"), std::to_string(level.last_block)) << what;
            expect_time(field("first_time"), level.first_time, what + " first_time");
            expect_time(field("last_time"), level.last_time, what + " last_time");
            expect_time(field("completed"), level.completed, what + " completed");
            EXPECT_EQ(field("kills"), std::to_string(level.stats[14])) << what;
            EXPECT_EQ(field("total_kills"), std::to_string(level.stats[12])) << what;
            EXPECT_EQ(field("secrets"), std::to_string(level.stats[13])) << what;
            EXPECT_EQ(field("total_secrets"), std::to_string(level.stats[11])) << what;
            EXPECT_EQ(field("cd_track"),
                      level.cd_track ? std::to_string(*level.cd_track) : std::string("null"))
                << what;
        }
    }
}

TEST_F(RunsTest, SplitThenJoinOfATwoLevelRecordingGivesItBack) {
    if (!have_recordings())
        GTEST_SKIP() << no_recordings();
    const std::string name = recording("lq-demo2-666.dem");
    const program_run split = run_args({"split", name, "-o", "lq"});
    EXPECT_EQ(split.status, 0);
    EXPECT_EQ(split.out, "lq-1.dem maps/start.bsp\nlq-2.dem maps/start.bsp\n");
    const program_run join = run_args({"join", "lq-1.dem", "lq-2.dem", "-o", "back.dem"});
    EXPECT_EQ(join.status, 0);
    EXPECT_TRUE(demo::read_file(path("back.dem")) == demo::read_file(name));
}

// Payload offsets of the disconnects of every block, from the full trace's name lines.
std::vector<std::vector<int>> disconnects_of(const std::string& trace) {
    std::vector<std::vector<int>> blocks(1);
    for (const std::string& line : lines_of(trace)) {
        if (line.rfind("END OF MESSAGE:", 0) == 0)
            blocks.emplace_back();
        else if (message_name(line) == "svc_disconnect")
            blocks.back().push_back(std::atoi(line.c_str() + line.rfind(':') + 1));
    }
    blocks.pop_back();
    return blocks;
}

TEST_F(RunsTest, JoinOfThreeRecordingsKeepsEveryMessageButTheEarlierDisconnects) {
    if (!have_recordings())
        GTEST_SKIP() << no_recordings();
    const std::vector<std::string> names = {recording("demo1.dem"), recording("lq-demo2-666.dem"),
                                            recording("mp-rogue-demo1.dem")};
    const program_run r = run_args({"join", names[0], names[1], names[2], "-o", "run.dem"});
    ASSERT_EQ(r.status, 0);
    int track = 0;
    std::vector<demo::parsed_block> joined;
    ASSERT_TRUE(demo::parse(demo::read_file(path("run.dem")), track, joined));
    EXPECT_EQ(track, 2); // demo1's header line
    std::size_t at = 0;
    for (std::size_t d = 0; d < names.size(); ++d) {
        std::vector<demo::parsed_block> original;
        ASSERT_TRUE(demo::parse(demo::read_file(names[d]), track, original));
        const program_run trace = run_args({"trace", names[d]});
        const std::vector<std::vector<int>> disconnects = disconnects_of(trace.out);
        ASSERT_EQ(disconnects.size(), original.size()) << names[d];
        ASSERT_LE(at + original.size(), joined.size()) << names[d];
        const bool last = d + 1 == names.size();
        int removed = 0;
        for (std::size_t k = 0; k < original.size(); ++k, ++at) {
            const demo::parsed_block& before = original[k];
            const demo::parsed_block& after = joined[at];
            ASSERT_EQ(std::memcmp(before.angles.data(), after.angles.data(), 12), 0);
            demo::bytes expected = before.data;
            if (!last) {
                // Each disconnect is one byte; removed from the last offset back.
                for (auto i = disconnects[k].rbegin(); i != disconnects[k].rend(); ++i) {
                    expected.erase(expected.begin() + *i);
                    ++removed;
                }
                if (expected.empty() && !before.data.empty())
                    expected.push_back(1);
            }
            ASSERT_EQ(after.data, expected) << names[d] << " block " << k;
            ASSERT_EQ(after.length, static_cast<std::int32_t>(expected.size()));
        }
        // The demos' README counts one disconnect in each.
        EXPECT_EQ(removed, last ? 0 : 1) << names[d];
    }
    EXPECT_EQ(at, joined.size()); // the block count is the sum
}

} // namespace
} // namespace e2e
