// Tests of the writer's stream entry point: the bytes it writes, and that the roll
// and the records change only when the whole write has succeeded.
#include "edit/edit.h"

#include "capture.h"
#include "store/store.h"

#include <cstdio>

namespace {

using WriteDemoStreamTest = StoreTest;

// Two loaded blocks in display order: slot 1 first, then slot 0.
void load_two_blocks() {
    load_block({0xAA, 0xBB}, 0, {1, 2, 3});
    load_block({0xCC}, 1, {4, 5, 6});
    vtable[0] = 1;
    vtable[1] = 0;
}

TEST_F(WriteDemoStreamTest, WritesTheBlocksInDisplayOrderAndCommitsTheRoll) {
    load_two_blocks();
    roll = 350;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(writedemo_stream(out, -1, 2, 5));
    const demo::bytes expected =
        demo::file().track(-1).block({4, 5, 355}, {0xCC}).block({1, 2, 0}, {0xAA, 0xBB}).data();
    demo::bytes got(expected.size() + 1);
    std::rewind(out);
    got.resize(std::fread(got.data(), 1, got.size(), out));
    std::fclose(out);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(roll, 0); // 350 + 5 + 5 lands on 360
    EXPECT_EQ(net_message[1].angles[2], 355.0F);
    EXPECT_EQ(net_message[0].angles[2], 0.0F);
}

TEST_F(WriteDemoStreamTest, FailedWriteChangesNeitherTheRollNorTheRecords) {
    load_two_blocks();
    roll = 20;
    // Room for the header and the first block only.
    char room[3 + BLOCK_HEAD_SIZE + 1];
    std::FILE* out = fmemopen(room, sizeof room, "wb");
    ASSERT_NE(out, nullptr);
    std::setvbuf(out, nullptr, _IONBF, 0);
    EXPECT_FALSE(writedemo_stream(out, -1, 2, 5));
    std::fclose(out);
    EXPECT_EQ(roll, 20);
    EXPECT_EQ(net_message[1].angles[2], 6.0F);
    EXPECT_EQ(net_message[0].angles[2], 3.0F);
}

} // namespace
