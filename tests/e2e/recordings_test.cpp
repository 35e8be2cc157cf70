// End-to-end tests on the real recordings, when their folder is present.
#include "e2e.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {
namespace {

std::vector<std::string> recordings() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(KELVANE_DEMOS, error))
        if (entry.path().extension() == ".dem")
            names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

using RecordingsTest = Session;

TEST_F(RecordingsTest, LoadAndWriteWithStepZeroKeepsEveryBlock) {
    const std::vector<std::string> names = recordings();
    if (names.empty())
        GTEST_SKIP() << "no recordings in " << KELVANE_DEMOS
                     << " (set the cache variable KELVANE_DEMOS to their folder)";
    for (const std::string& name : names) {
        int track = 0;
        std::vector<demo::parsed_block> original;
        const demo::bytes bytes = demo::read_file(name);
        // The recordings' header lines may differ from the writer's, so parse from
        // the first line feed on behind a header of the writer's layout.
        std::size_t eol = 0;
        while (eol < bytes.size() && bytes[eol] != '\n')
            ++eol;
        demo::bytes normalised(bytes.begin() + static_cast<long>(eol), bytes.end());
        normalised[0] = '\n';
        normalised.insert(normalised.begin(), '0');
        ASSERT_TRUE(demo::parse(normalised, track, original)) << name;
        const program_run r = run(name + "\n-2\n-1\nout.dem\n0\n-1\n");
        EXPECT_EQ(r.status, 0) << name;
        std::vector<demo::parsed_block> blocks;
        ASSERT_TRUE(demo::parse(demo::read_file(path("out.dem")), track, blocks)) << name;
        EXPECT_EQ(track, -1);
        ASSERT_EQ(blocks.size(), original.size()) << name;
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            ASSERT_EQ(blocks[k].length, original[k].length) << name << " " << k;
            ASSERT_EQ(blocks[k].angles[0], original[k].angles[0]) << name << " " << k;
            ASSERT_EQ(blocks[k].angles[1], original[k].angles[1]) << name << " " << k;
            ASSERT_EQ(blocks[k].angles[2], 0.0F) << name << " " << k;
            ASSERT_EQ(blocks[k].data, original[k].data) << name << " " << k;
        }
    }
}

} // namespace
} // namespace e2e
