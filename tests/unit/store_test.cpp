// Tests of the header read and of loading blocks into the store.
#include "store/store.h"

#include "capture.h"
#include "store/bytes.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Opens `file_bytes` as the demo file and reads the header; returns the track.
class LoadTest : public StoreTest {
  protected:
    std::int32_t open(const demo::bytes& file_bytes) {
        content = file_bytes;
        demofile = tmpfile();
        std::fwrite(content.data(), 1, content.size(), demofile);
        std::rewind(demofile);
        return ReadHeader(demofile);
    }
    demo::bytes content;
};

demo::bytes text(const std::string& s) {
    return {s.begin(), s.end()};
}

struct header_case {
    const char* what;
    std::string header;
    std::int32_t track;
    std::size_t first_block; // offset at which the first block must begin
};

TEST_F(LoadTest, HeaderLine) {
    const header_case cases[] = {
        {"plain", "2\n", 2, 2},
        {"CR LF and blanks", "3   \r\n", 3, 6},
        {"leading white space", " \t-1\n", -1, 5},
        {"octal", "010\n", 8, 4},
        {"hexadecimal", "0x10\n", 16, 5},
        {"no line feed: stops at the first other byte", "7 x", 7, 2},
        {"no number: only the white space is consumed", "  abc\n", -1, 2},
        {"a sign alone is consumed", "-z\n", -1, 1},
        {"nothing at all", "", -1, 0},
    };
    for (const header_case& c : cases) {
        EXPECT_EQ(open(text(c.header)), c.track) << c.what;
        EXPECT_EQ(std::ftell(demofile), static_cast<long>(c.first_block)) << c.what;
        std::fclose(demofile);
        demofile = nullptr;
    }
}

TEST_F(LoadTest, FirstLengthBeginningWithWhiteSpaceIsReadWhole) {
    // Lengths 32 (0x20), 9 (0x09) and 13 (0x0D) begin with a white-space byte.
    for (const int length : {32, 9, 13, 800}) {
        demo::file f;
        f.track(5).block({1, 2, 3}, demo::bytes(static_cast<std::size_t>(length), 1));
        reset_all();
        EXPECT_EQ(open(f.data()), 5);
        EXPECT_EQ(loadall(), load_result::ended);
        ASSERT_EQ(msg_blockcount_fake, 1) << length;
        EXPECT_EQ(net_message[0].cursize, length);
        EXPECT_EQ(net_message[0].angles[2], 3.0F);
    }
}

TEST_F(LoadTest, OnlyAHeaderLoadsNoBlock) {
    EXPECT_EQ(open(text("2\n")), 2);
    EXPECT_EQ(loadall(), load_result::ended);
    EXPECT_EQ(msg_blockcount_fake, 0);
    EXPECT_EQ(msg_blockcount, 0);
}

TEST_F(LoadTest, BlocksLoadIntoTheirSlotsWithIdentityOrder) {
    demo::file f;
    f.track(-1);
    for (int k = 0; k < 40; ++k)
        f.block({static_cast<float>(k), 0.5F, -1.0F}, demo::bytes(static_cast<std::size_t>(k), 7));
    f.raw({0x10, 0x00}); // two bytes of a further length field
    open(f.data());
    EXPECT_EQ(loadall(), load_result::ended);
    EXPECT_EQ(msg_blockcount_fake, 40);
    EXPECT_EQ(msg_blockcount, 40);
    for (int k = 0; k < 40; ++k) {
        EXPECT_EQ(vtable[k], k);
        EXPECT_EQ(find_index(k), k);
        EXPECT_EQ(net_message[k].cursize, k);
        EXPECT_EQ(net_message[k].angles[0], static_cast<float>(k));
        EXPECT_EQ(net_message[k].time, nullptr);
        ASSERT_NE(net_message[k].data, nullptr); // also for the empty block 0
        for (int i = 0; i < k; ++i)
            ASSERT_EQ(net_message[k].data[i], 7);
    }
}

TEST_F(LoadTest, EveryCutOfALastBlockKeepsItsDeclaredLength) {
    demo::file whole;
    whole.track(1).block({1, 2, 3}, demo::bytes{9, 9, 9, 9, 9, 9});
    const std::size_t header = 2;
    // Cut the file after every byte of the block: within the length field no block
    // loads; beyond it the block loads with zeros for the missing bytes.
    for (std::size_t keep = 0; keep < whole.data().size() - header; ++keep) {
        reset_all();
        const demo::bytes cut(whole.data().begin(),
                              whole.data().begin() + static_cast<long>(header + keep));
        open(cut);
        EXPECT_EQ(loadall(), load_result::ended);
        if (keep < 4) {
            EXPECT_EQ(msg_blockcount_fake, 0) << keep;
            continue;
        }
        ASSERT_EQ(msg_blockcount_fake, 1) << keep;
        const demo_block& b = net_message[0];
        EXPECT_EQ(b.cursize, 6);
        // The head as the file held it, with the bytes beyond the cut as zeros.
        demo::bytes head(whole.data().begin() + header, whole.data().begin() + header + 16);
        for (std::size_t i = keep; i < head.size(); ++i)
            head[i] = 0;
        for (std::size_t a = 0; a < 3; ++a)
            EXPECT_EQ(b.angles[a], get_le_float(head.data() + 4 + 4 * a)) << keep << " " << a;
        for (std::size_t i = 0; i < 6; ++i)
            EXPECT_EQ(b.data[i], keep >= 16 + i + 1 ? 9 : 0) << keep << " " << i;
    }
}

TEST_F(LoadTest, NegativeLengthIsOutOfMemory) {
    demo::file f;
    f.track(1).block({0, 0, 0}, demo::bytes{1}).head(-1, {0, 0, 0});
    open(f.data());
    EXPECT_EQ(loadall(), load_result::out_of_memory);
    EXPECT_EQ(msg_blockcount_fake, 1);
}

TEST_F(LoadTest, HugeDeclaredLengthInATinyFileLoadsWithZeros) {
    demo::file f;
    f.track(1).head(0x00100000, {0, 0, 0}).raw({1, 2, 3});
    open(f.data());
    EXPECT_EQ(loadall(), load_result::ended);
    ASSERT_EQ(msg_blockcount_fake, 1);
    EXPECT_EQ(net_message[0].cursize, 0x00100000);
    EXPECT_EQ(net_message[0].data[2], 3);
    EXPECT_EQ(net_message[0].data[0x000FFFFF], 0);
}

TEST_F(LoadTest, LoadingStopsWhenTheStoreIsFull) {
    demo::file f;
    f.track(1);
    for (int k = 0; k < MAX_BLOCKS + 1; ++k)
        f.block({0, 0, 0}, demo::bytes{});
    open(f.data());
    EXPECT_EQ(loadall(), load_result::store_full);
    EXPECT_EQ(msg_blockcount_fake, MAX_BLOCKS);
    EXPECT_EQ(vtable[MAX_BLOCKS - 1], MAX_BLOCKS - 1);
}

TEST_F(LoadTest, ExactlyFullStoreIsNoOverflow) {
    demo::file f;
    f.track(1);
    for (int k = 0; k < MAX_BLOCKS; ++k)
        f.block({0, 0, 0}, demo::bytes{});
    f.raw({1, 2, 3}); // not a whole length field
    open(f.data());
    EXPECT_EQ(loadall(), load_result::ended);
    EXPECT_EQ(msg_blockcount_fake, MAX_BLOCKS);
}

} // namespace

namespace {

// A demo of `count` blocks whose payloads are long enough to need many reads of a
// stream; block k holds bytes k, k+1, ... of its own length 100 + k.
demo::file numbered_blocks(int count) {
    demo::file f;
    f.track(3);
    for (int k = 0; k < count; ++k) {
        demo::bytes payload(static_cast<std::size_t>(100 + k));
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<std::uint8_t>(k + static_cast<int>(i));
        f.block({static_cast<float>(k), 0, 0}, payload);
    }
    return f;
}

// Checks the first `count` slots against numbered_blocks.
void expect_numbered_blocks(int count) {
    for (int k = 0; k < count; ++k) {
        ASSERT_EQ(net_message[k].cursize, 100 + k);
        EXPECT_EQ(net_message[k].angles[0], static_cast<float>(k));
        for (int i = 0; i < 100 + k; ++i)
            ASSERT_EQ(net_message[k].data[i], static_cast<std::uint8_t>(k + i)) << k << " " << i;
    }
}

TEST_F(StoreTest, AStreamOfUnknownSizeLoadsWhole) {
    // A memory stream has no size to ask for: the buffer grows as it is read.
    demo::bytes bytes = numbered_blocks(300).data();
    demofile = fmemopen(bytes.data(), bytes.size(), "rb");
    ASSERT_NE(demofile, nullptr);
    EXPECT_EQ(ReadHeader(demofile), 3);
    EXPECT_EQ(loadall(), load_result::ended);
    EXPECT_EQ(msg_blockcount_fake, 300);
    expect_numbered_blocks(300);
}

TEST_F(StoreTest, ReleasedPayloadsOfEveryOwnerAndResetLeaveNothingHeld) {
    // Blocks inside the demo's buffer, a last block cut short with its own memory,
    // and a payload put by hand: each is released once, by its owner (the sanitizer
    // build reports a wrong free or a leak).
    demo::file f = numbered_blocks(5);
    f.head(64, {0, 0, 0}).raw({1, 2});
    std::FILE* file = tmpfile();
    std::fwrite(f.data().data(), 1, f.data().size(), file);
    std::rewind(file);
    demofile = file;
    ReadHeader(demofile);
    EXPECT_EQ(loadall(), load_result::ended);
    EXPECT_EQ(msg_blockcount_fake, 6);
    expect_numbered_blocks(5);
    ASSERT_EQ(net_message[5].cursize, 64);
    EXPECT_EQ(net_message[5].data[1], 2);
    EXPECT_EQ(net_message[5].data[63], 0);
    net_message[2].data[0] = 0xAB; // payloads stay writable
    freepayload(net_message[2]);
    freepayload(net_message[5]);
    EXPECT_EQ(net_message[2].data, nullptr);
    EXPECT_EQ(net_message[5].data, nullptr);
    putpayload(MAX_BLOCKS - 1, static_cast<std::uint8_t*>(std::malloc(8)));
    store_reset();
    for (const std::int32_t slot : {0, 1, 3, 4, MAX_BLOCKS - 1}) {
        EXPECT_EQ(net_message[slot].data, nullptr) << slot;
        EXPECT_EQ(net_message[slot].cursize, 0) << slot;
    }
    EXPECT_EQ(demofile, nullptr);
}

} // namespace
