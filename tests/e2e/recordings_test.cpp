// End-to-end tests on the real recordings, when their folder is present.
#include "e2e.h"
#include "recordings.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace e2e {
namespace {

using RecordingsTest = Session;

// Each recording is parsed by the test's own reader, sent through the dialogue's write job and
// parsed again, so that the two lists of blocks can be compared one by one. The ASSERT checks
// return from the whole test, so the first block that differs ends it, and later recordings are
// not looked at.
TEST_F(RecordingsTest, LoadAndWriteWithStepZeroKeepsEveryBlock) {
    const std::vector<std::string> names = recordings();
    // A checkout without the recordings skips here; otherwise the loop would run zero times and
    // the test would pass without having compared anything.
    if (names.empty())
        GTEST_SKIP() << no_recordings();
    for (const std::string& name : names) {
        int track = 0;
        std::vector<demo::parsed_block> original;
        const demo::bytes bytes = demo::read_file(name);
        // The recordings' header lines may differ from the writer's, so parse from
        // the first line feed on behind a header of the writer's layout.
        std::size_t eol = 0;
        // Stops on the line feed that ends the header line, not behind it, because the line feed
        // is kept as part of the new header.
        while (eol < bytes.size() && bytes[eol] != '\n')
            ++eol;
        demo::bytes normalised(bytes.begin() + static_cast<long>(eol), bytes.end());
        normalised[0] = '\n';
        // Together with the line feed this makes the header "0\n". A recording that starts with
        // "2\n" has eol = 1, so the copy begins at its line feed and the 0 goes in front. The
        // number is only a placeholder: the track parsed here is not compared with anything.
        normalised.insert(normalised.begin(), '0');
        ASSERT_TRUE(demo::parse(normalised, track, original)) << name;
        // The answers in order: -2 chooses the write, -1 is the CD track, out.dem the target, 0
        // the step, and the last -1 leaves the dialogue. A new prompt in the write job would shift
        // all the answers behind it.
        const program_run r = run(name + "\n-2\n-1\nout.dem\n0\n-1\n");
        EXPECT_EQ(r.status, 0) << name;
        std::vector<demo::parsed_block> blocks;
        ASSERT_TRUE(demo::parse(demo::read_file(path("out.dem")), track, blocks)) << name;
        // This is the track given as an answer above, not the recording's own, whose header was
        // replaced before parsing.
        EXPECT_EQ(track, -1);
        // Has to stop the test on a mismatch, since the loop below uses one index for both lists.
        ASSERT_EQ(blocks.size(), original.size()) << name;
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            ASSERT_EQ(blocks[k].length, original[k].length) << name << " " << k;
            // The first two angles must come back exactly, with no tolerance: a step of 0 leaves
            // them as they were.
            ASSERT_EQ(blocks[k].angles[0], original[k].angles[0]) << name << " " << k;
            ASSERT_EQ(blocks[k].angles[1], original[k].angles[1]) << name << " " << k;
            // The third angle is compared with 0 and not with the original, because the write
            // clears it whatever the recording held.
            ASSERT_EQ(blocks[k].angles[2], 0.0F) << name << " " << k;
            ASSERT_EQ(blocks[k].data, original[k].data) << name << " " << k;
        }
    }
}

// Message counts over a full trace of each recording, as an independent decoder
// finds them (name lines per message name).
const std::map<std::string, std::map<std::string, int>> expected_counts = {
    {"demo1.dem",
     {{"fast update", 89771},    {"svc_disconnect", 1},        {"svc_updatestat", 4},
      {"svc_setview", 1},        {"svc_sound", 420},           {"svc_time", 4579},
      {"svc_print", 27},         {"svc_stufftext", 8},         {"svc_setangle", 2},
      {"svc_serverinfo", 1},     {"svc_lightstyle", 65},       {"svc_updatename", 2},
      {"svc_updatefrags", 1},    {"svc_clientdata", 4579},     {"svc_updatecolors", 2},
      {"svc_particle", 121},     {"svc_spawnstatic", 23},      {"svc_spawnbaseline", 94},
      {"svc_temp_entity", 102},  {"svc_signonnum", 3},         {"svc_centerprint", 1},
      {"svc_killedmonster", 11}, {"svc_spawnstaticsound", 24}, {"svc_cdtrack", 1}}},
    {"demo3.dem",
     {{"fast update", 180599},    {"svc_disconnect", 1},     {"svc_updatestat", 4},
      {"svc_setview", 1},         {"svc_sound", 543},        {"svc_time", 5649},
      {"svc_print", 63},          {"svc_stufftext", 19},     {"svc_setangle", 2},
      {"svc_serverinfo", 1},      {"svc_lightstyle", 74},    {"svc_updatename", 2},
      {"svc_updatefrags", 1},     {"svc_clientdata", 5649},  {"svc_updatecolors", 2},
      {"svc_particle", 158},      {"svc_damage", 7},         {"svc_spawnstatic", 15},
      {"svc_spawnbaseline", 120}, {"svc_temp_entity", 65},   {"svc_signonnum", 3},
      {"svc_centerprint", 3},     {"svc_killedmonster", 11}, {"svc_spawnstaticsound", 24},
      {"svc_cdtrack", 1}}},
    {"qwtf-intro.dem",
     {{"fast update", 18269},  {"svc_disconnect", 1},     {"svc_updatestat", 4},
      {"svc_setview", 25},     {"svc_sound", 11},         {"svc_time", 2276},
      {"svc_print", 1},        {"svc_stufftext", 466},    {"svc_setangle", 554},
      {"svc_serverinfo", 1},   {"svc_lightstyle", 64},    {"svc_updatename", 9},
      {"svc_updatefrags", 8},  {"svc_clientdata", 2276},  {"svc_updatecolors", 20},
      {"svc_particle", 69},    {"svc_spawnbaseline", 63}, {"svc_signonnum", 3},
      {"svc_centerprint", 16}, {"svc_cdtrack", 1}}},
    {"ctf8.dem",
     {{"fast update", 6016},
      {"svc_disconnect", 1},
      {"svc_updatestat", 4},
      {"svc_setview", 1},
      {"svc_sound", 12},
      {"svc_time", 3009},
      {"svc_print", 1},
      {"svc_stufftext", 1},
      {"svc_setangle", 2},
      {"svc_serverinfo", 1},
      {"svc_lightstyle", 64},
      {"svc_updatename", 6},
      {"svc_updatefrags", 5},
      {"svc_clientdata", 3009},
      {"svc_updatecolors", 7},
      {"svc_spawnbaseline", 7},
      {"svc_signonnum", 3},
      {"svc_centerprint", 30},
      {"svc_cdtrack", 1}}},
    // Protocols 666 and 999, and a mission pack's demo of protocol 15.
    {"lq-demo2-666.dem",
     {{"fast update", 118186}, {"svc_cdtrack", 2},         {"svc_clientdata", 2204},
      {"svc_damage", 3},       {"svc_disconnect", 1},      {"svc_killedmonster", 10},
      {"svc_lightstyle", 128}, {"svc_print", 13},          {"svc_serverinfo", 2},
      {"svc_setangle", 3},     {"svc_setview", 3},         {"svc_signonnum", 6},
      {"svc_sound", 59},       {"svc_spawnbaseline", 100}, {"svc_spawnstaticsound", 6},
      {"svc_stufftext", 1},    {"svc_temp_entity", 5},     {"svc_time", 2204},
      {"svc_updatecolors", 3}, {"svc_updatefrags", 4},     {"svc_updatename", 3},
      {"svc_updatestat", 8}}},
    {"lq-demo3-999.dem",
     {{"fast update", 165470}, {"svc_cdtrack", 1},         {"svc_clientdata", 4562},
      {"svc_cutscene", 1},     {"svc_disconnect", 1},      {"svc_lightstyle", 64},
      {"svc_print", 3},        {"svc_serverinfo", 1},      {"svc_setangle", 1},
      {"svc_setpause", 1},     {"svc_setview", 2},         {"svc_signonnum", 3},
      {"svc_sound", 367},      {"svc_spawnbaseline", 102}, {"svc_spawnbaseline2", 134},
      {"svc_spawnstatic", 1},  {"svc_spawnstatic2", 127},  {"svc_spawnstaticsound", 171},
      {"svc_time", 4562},      {"svc_updatecolors", 1},    {"svc_updatefrags", 1},
      {"svc_updatename", 1},   {"svc_updatestat", 4}}},
    {"lq-demo3-999-0x82.dem",
     {{"fast update", 2423},   {"svc_cdtrack", 1},           {"svc_clientdata", 1233},
      {"svc_cutscene", 1},     {"svc_disconnect", 1},        {"svc_lightstyle", 64},
      {"svc_print", 1},        {"svc_serverinfo", 1},        {"svc_setangle", 1},
      {"svc_setview", 2},      {"svc_signonnum", 3},         {"svc_spawnbaseline", 36},
      {"svc_spawnstatic", 22}, {"svc_spawnstaticsound", 22}, {"svc_stufftext", 1},
      {"svc_time", 1233},      {"svc_updatecolors", 1},      {"svc_updatefrags", 1},
      {"svc_updatename", 1},   {"svc_updatestat", 13}}},
    {"mp-rogue-demo1.dem",
     {{"fast update", 42165},     {"svc_cdtrack", 1},       {"svc_centerprint", 1},
      {"svc_clientdata", 1812},   {"svc_damage", 13},       {"svc_disconnect", 1},
      {"svc_killedmonster", 9},   {"svc_lightstyle", 64},   {"svc_particle", 393},
      {"svc_print", 44},          {"svc_serverinfo", 1},    {"svc_setangle", 2},
      {"svc_setview", 1},         {"svc_signonnum", 3},     {"svc_sound", 609},
      {"svc_spawnbaseline", 275}, {"svc_spawnstatic", 21},  {"svc_spawnstaticsound", 29},
      {"svc_stufftext", 13},      {"svc_temp_entity", 241}, {"svc_time", 1812},
      {"svc_updatecolors", 2},    {"svc_updatefrags", 1},   {"svc_updatename", 2},
      {"svc_updatestat", 4}}},
    // Behind extension prefixes, with the names of the extensions' own messages.
    {"fte-qss-999.dem",
     {{"svc_cdtrack", 1},
      {"svc_disconnect", 1},
      {"svc_lightstyle", 13},
      {"svc_print", 13},
      {"svc_serverinfo", 1},
      {"svc_setangle", 3},
      {"svc_setview", 1},
      {"svc_signonnum", 3},
      {"svc_sound", 11},
      {"svc_spawnstaticsound", 3},
      {"svc_stufftext", 9},
      {"svc_temp_entity", 30},
      {"svc_time", 1},
      {"svc_updatefrags", 1},
      {"svc_updatestat", 13},
      {"svcdp_updatestatbyte", 41},
      {"svcfte_spawnbaseline2", 50},
      {"svcfte_updateentities", 597},
      {"svcfte_updatestatfloat", 57}}},
    {"fte-vkquake-999.dem",
     {{"svc_cdtrack", 1},
      {"svc_disconnect", 1},
      {"svc_lightstyle", 64},
      {"svc_print", 1},
      {"svc_serverinfo", 1},
      {"svc_setangle", 2},
      {"svc_setview", 1},
      {"svc_signonnum", 3},
      {"svc_sound", 5},
      {"svc_spawnstaticsound", 3},
      {"svc_stufftext", 2},
      {"svc_time", 1},
      {"svc_updatecolors", 1},
      {"svc_updatefrags", 1},
      {"svc_updatename", 1},
      {"svc_updatestat", 102},
      {"svcdp_updatestatbyte", 588},
      {"svcfte_spawnbaseline2", 50},
      {"svcfte_updateentities", 2118}}},
};

// The message name of a name line ("%s:%3i;"), or empty for any other line.
std::string name_of(const std::string& line) {
    // The last colon is the one that counts, as the number follows it. At least one digit and the
    // semicolon must stand behind it, hence the minimum of colon + 3 characters. "svc_time:  0;"
    // has its colon at 8 and 13 characters, so it passes.
    const std::size_t colon = line.rfind(':');
    if (colon == std::string::npos || line.size() < colon + 3 || line.back() != ';')
        return "";
    // Skips the padding that %3i puts before numbers of fewer than three characters, then a minus
    // sign if there is one.
    std::size_t i = colon + 1;
    while (i < line.size() && line[i] == ' ')
        ++i;
    if (i < line.size() && line[i] == '-')
        ++i;
    const std::size_t digits = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9')
        ++i;
    // Rejects a line with no digit at all, or with anything between the digits and the closing
    // semicolon. In "svc_time:  0;" the digit is at 11 and i ends at 12, the index of the
    // semicolon, so the line is accepted.
    if (i == digits || i != line.size() - 1)
        return "";
    const std::string name = line.substr(0, colon);
    // The prefix is tested without an underscore so that svcdp_ and svcfte_ names count as well as
    // svc_ ones. Other output that happens to end in a number and a semicolon falls through to the
    // empty result.
    if (name == "fast update" || name.rfind("svc", 0) == 0)
        return name;
    return "";
}

// Traces all the blocks of a recording in one run of the dialogue, then tallies the name lines of
// the output and compares the tally with the table above. A recording that has no entry in the
// table is passed over, so adding a file to the folder does not break the test.
TEST_F(RecordingsTest, EveryBlockTracesCleanWithTheExpectedMessages) {
    const std::vector<std::string> names = recordings();
    if (names.empty())
        GTEST_SKIP() << no_recordings();
    for (const std::string& name : names) {
        const std::string file = std::filesystem::path(name).filename().string();
        const auto expected = expected_counts.find(file);
        if (expected == expected_counts.end())
            continue; // a recording without known counts
        // A first run tells the block count; a second traces every block.
        const program_run probe = run(name + "\n-1\n");
        const std::size_t at = probe.out.find("Total blocks: ");
        ASSERT_NE(at, std::string::npos) << file;
        // 14 is the length of "Total blocks: ". The number is read up to the first character that
        // is not a digit, so what follows it does not matter.
        const int count = std::stoi(probe.out.substr(at + 14));
        std::string input = name + "\n";
        for (int k = 0; k < count; ++k)
            input += std::to_string(k) + "\n";
        const program_run r = run(input + "-1\n");
        EXPECT_EQ(r.status, 0) << file;
        EXPECT_EQ(r.err, "") << file; // every recording is decodable: no warning
        // These texts must not turn up at all. A decoder that lost its place in a block could
        // still reach roughly the right counts, so they are looked for separately.
        EXPECT_EQ(r.out.find("Illegible server message"), std::string::npos) << file;
        EXPECT_EQ(r.out.find("bad type"), std::string::npos) << file;
        EXPECT_EQ(r.out.find("cannot be decoded"), std::string::npos) << file;
        std::map<std::string, int> counts;
        int ends = 0;
        std::size_t start = 0;
        while (start < r.out.size()) {
            std::size_t end = r.out.find('\n', start);
            // Text behind the last line feed still counts as a line; start then moves past the end
            // of the output and the loop stops.
            if (end == std::string::npos)
                end = r.out.size();
            const std::string line = r.out.substr(start, end - start);
            if (line.rfind("END OF MESSAGE:", 0) == 0)
                ++ends;
            else if (const std::string message = name_of(line); !message.empty())
                ++counts[message];
            start = end + 1;
        }
        // Each traced block closes with one end line, so a smaller number means that a trace broke
        // off or that an answer was not taken as a block number.
        EXPECT_EQ(ends, count) << file;
        // The maps must match in both directions: a message name that the table lacks fails the
        // test just as a wrong or missing count does.
        EXPECT_EQ(counts, expected->second) << file;
    }
}

// The little-endian 32 bits at `p`.
std::uint32_t le32(const std::uint8_t* p) {
    // Each byte is widened before its shift, because a plain byte would be promoted to a signed
    // int, and 0x80 or more shifted by 24 does not fit in one. The result does not depend on the
    // host's byte order: 00 00 80 3F gives 0x3F800000, the bits of the float 1.0.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8U |
           static_cast<std::uint32_t>(p[2]) << 16U | static_cast<std::uint32_t>(p[3]) << 24U;
}

// Walks the raw file without the program's decoder, works out the line that the time listing
// should show for each block that begins with code 86, and compares it with the output of times
// --all.
TEST_F(RecordingsTest, ListedTimesOfTheEntityStreamAreItsOwn) {
    // Both recordings use PREDINFO: a block that begins with code 86 holds its time
    // after the code and the two-byte acknowledgement. Such a block has one code 86.
    const char* const files[] = {"fte-qss-999.dem", "fte-vkquake-999.dem"};
    int found = 0;
    for (const char* file : files) {
        const std::string name = std::string(KELVANE_DEMOS) + "/" + file;
        const demo::bytes bytes = demo::read_file(name);
        // A recording that yields no bytes is treated as absent, so either of the two files is
        // enough for the test to run.
        if (bytes.empty())
            continue;
        ++found;
        std::size_t at = 0;
        while (at < bytes.size() && bytes[at] != '\n')
            ++at;
        // Steps over the line feed to the first block.
        ++at;
        std::vector<std::string> expected;
        int timed = 0;
        // A block head takes 16 bytes: the length in 4, then three angles of 4 each. The loop goes
        // on while a whole head is left, and k numbers the blocks from 0 as the listing does.
        for (int k = 0; at + 16 <= bytes.size(); ++k) {
            const auto length = static_cast<std::int32_t>(le32(&bytes[at]));
            const std::uint8_t* payload = &bytes[at + 16];
            char line[96];
            // Seven bytes are the least that can hold the code (1), the acknowledgement (2) and
            // the float (4), so the time starts at offset 3. The length is tested first, which
            // keeps an empty or short block from being read as a timed one.
            if (length >= 7 && payload[0] == 86) {
                std::snprintf(line, sizeof line, "Frame %i:  Time is %f;", k,
                              static_cast<double>(std::bit_cast<float>(le32(payload + 3))));
                expected.emplace_back(line);
                ++timed;
            } else {
                // An empty entry holds the block's place, so that expected[k] and line k of the
                // listing stay on the same block. It also marks the block as one whose line is not
                // compared.
                expected.emplace_back();
            }
            // The length covers the payload alone, so the head is added: a block at 3 with 7
            // payload bytes is followed by one at 26.
            at += 16 + static_cast<std::size_t>(length);
        }
        const program_run r = run_args({"times", "--all", name});
        EXPECT_EQ(r.status, 0) << file;
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < r.out.size()) {
            const std::size_t end = r.out.find('\n', start);
            // If no line feed is left, the count passed to substr is huge and is cut at the end of
            // the text, so an unfinished last line is kept whole.
            lines.push_back(r.out.substr(start, end - start));
            start = end == std::string::npos ? r.out.size() : end + 1;
        }
        // With --all the listing has one line for every block, timed or not; without equal sizes
        // the index below would pair lines with the wrong blocks.
        ASSERT_EQ(lines.size(), expected.size()) << file;
        int compared = 0;
        for (std::size_t k = 0; k < lines.size(); ++k)
            if (!expected[k].empty()) {
                EXPECT_EQ(lines[k], expected[k]) << file;
                ++compared;
            }
        // Guards against a test that passes on almost nothing: if the blocks no longer began with
        // code 86, few lines would be compared and none would fail. More than half of the blocks
        // must have given a time.
        EXPECT_GT(timed, static_cast<int>(expected.size()) / 2) << file;
        EXPECT_EQ(compared, timed) << file;
    }
    // Skips only when neither recording was there; with one present the checks above have already
    // decided the result.
    if (found == 0)
        GTEST_SKIP() << "no FTE recordings in " << KELVANE_DEMOS
                     << " (set the cache variable KELVANE_DEMOS to their folder)";
}

} // namespace
} // namespace e2e
