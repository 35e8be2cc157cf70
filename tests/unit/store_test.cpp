// Tests of the header read and of loading blocks into the store.
#include "store/store.h"

#include "capture.h"
#include "store/bytes.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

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
        ASSERT_EQ(blocks_loaded, 1) << length;
        EXPECT_EQ(net_message[0].cursize, length);
        EXPECT_EQ(net_message[0].angles[2], 3.0F);
    }
}

TEST_F(LoadTest, OnlyAHeaderLoadsNoBlock) {
    EXPECT_EQ(open(text("2\n")), 2);
    EXPECT_EQ(loadall(), load_result::ended);
    EXPECT_EQ(blocks_loaded, 0);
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
    EXPECT_EQ(blocks_loaded, 40);
    EXPECT_EQ(msg_blockcount, 40);
    // Behind the 3 bytes of "-1\n", block k's payload follows k earlier blocks of
    // 16 + j bytes each and its own head.
    std::int64_t offset = 3 + 16;
    for (int k = 0; k < 40; ++k) {
        EXPECT_EQ(net_message[k].offset, offset) << k;
        offset += k + 16;
        ASSERT_TRUE(fetch_block(k)) << k;
        EXPECT_EQ(vtable[k], k);
        EXPECT_EQ(find_index(k), k);
        EXPECT_EQ(net_message[k].cursize, k);
        EXPECT_EQ(net_message[k].angles[0], static_cast<float>(k));
        EXPECT_LT(net_message[k].time_at, 0);
        ASSERT_NE(net_message[k].data, nullptr); // also for the empty block 0
        for (int i = 0; i < k; ++i)
            ASSERT_EQ(net_message[k].data[i], 7);
    }
}

TEST_F(LoadTest, EveryCutOfALastBlockHoldsOnlyTheBytesPresent) {
    demo::file whole;
    whole.track(1).block({1, 2, 3}, demo::bytes{9, 9, 9, 9, 9, 9});
    const std::size_t header = 2;
    // Cut the file after every byte of the block: within the length field no block
    // loads; beyond it the block loads with the payload bytes the file holds and the
    // declared length beside them.
    for (std::size_t keep = 0; keep <= whole.data().size() - header; ++keep) {
        reset_all();
        const demo::bytes cut(whole.data().begin(),
                              whole.data().begin() + static_cast<long>(header + keep));
        open(cut);
        EXPECT_EQ(loadall(), load_result::ended);
        if (keep < 4) {
            EXPECT_EQ(blocks_loaded, 0) << keep;
            continue;
        }
        ASSERT_EQ(blocks_loaded, 1) << keep;
        const demo_block& b = net_message[0];
        EXPECT_EQ(b.cursize, keep > 16 ? static_cast<std::int32_t>(keep - 16) : 0) << keep;
        EXPECT_EQ(last_block_cut(), keep < 22) << keep;
        EXPECT_EQ(cut_slot, keep < 22 ? 0 : -1) << keep;
        EXPECT_EQ(cut_declared, keep < 22 ? 6 : 0) << keep;
        // The angles as the file held them, with bytes beyond the cut as zeros.
        demo::bytes head(whole.data().begin() + header, whole.data().begin() + header + 16);
        for (std::size_t i = keep; i < head.size(); ++i)
            head[i] = 0;
        for (std::size_t a = 0; a < 3; ++a)
            EXPECT_EQ(b.angles[a], get_le_float(head.data() + 4 + 4 * a)) << keep << " " << a;
        ASSERT_TRUE(fetch_block(0)) << keep;
        for (std::int32_t i = 0; i < b.cursize; ++i)
            EXPECT_EQ(b.data[i], 9) << keep << " " << i;
    }
}

TEST_F(LoadTest, RefusedLengthsStopLoadingBehindTheBlocksBeforeThem) {
    const struct {
        const char* what;
        std::int32_t length;
        load_result result;
    } cases[] = {
        {"-1", -1, load_result::negative_length},
        {"the most negative", INT32_MIN, load_result::negative_length},
        {"one above 1 MiB", MAX_BLOCK_SIZE + 1, load_result::too_long},
        {"the largest", INT32_MAX, load_result::too_long},
    };
    for (const auto& c : cases) {
        reset_all();
        demo::file f;
        f.track(1).block({0, 0, 0}, demo::bytes{1}).head(c.length, {0, 0, 0}).raw({5, 5});
        open(f.data());
        EXPECT_EQ(loadall(), c.result) << c.what;
        EXPECT_EQ(blocks_loaded, 1) << c.what;
        EXPECT_EQ(load_stop_length, c.length) << c.what;
        EXPECT_EQ(net_message[1].data, nullptr) << c.what; // the refused block is not taken
        EXPECT_FALSE(last_block_cut()) << c.what;
        EXPECT_EQ(cut_slot, -1) << c.what;
    }
}

TEST_F(LoadTest, A1MiBLengthInATinyFileHoldsTheBytesPresent) {
    demo::file f;
    f.track(1).head(MAX_BLOCK_SIZE, {0, 0, 0}).raw({1, 2, 3});
    open(f.data());
    EXPECT_EQ(loadall(), load_result::ended);
    ASSERT_EQ(blocks_loaded, 1);
    EXPECT_EQ(cut_slot, 0);
    EXPECT_EQ(cut_declared, MAX_BLOCK_SIZE);
    EXPECT_EQ(net_message[0].cursize, 3);
    ASSERT_TRUE(fetch_block(0));
    EXPECT_EQ(net_message[0].data[2], 3);
    EXPECT_TRUE(last_block_cut());
}

TEST_F(LoadTest, HeaderThatDoesNotEndWithin1MiBStopsTheRead) {
    const struct {
        const char* what;
        std::string text;
        header_result result;
        std::int32_t track;
    } cases[] = {
        {"blanks to the limit", std::string(MAX_HEADER_SIZE, ' ') + "5\n", header_result::too_long,
         -1},
        {"digits to the limit", std::string(MAX_HEADER_SIZE, '1'), header_result::too_long,
         INT32_MAX},
        {"a number and blanks to the limit", "7" + std::string(MAX_HEADER_SIZE, ' '),
         header_result::too_long, 7},
        {"a line of exactly the limit", std::string(MAX_HEADER_SIZE - 2, ' ') + "4\n",
         header_result::number, 4},
        {"no number", "abc\n", header_result::no_number, -1},
        {"a number", "3\n", header_result::number, 3},
    };
    for (const auto& c : cases) {
        header_result result = header_result::number;
        content = text(c.text);
        demofile = tmpfile();
        std::fwrite(content.data(), 1, content.size(), demofile);
        std::rewind(demofile);
        EXPECT_EQ(ReadHeader(demofile, &result), c.track) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
        if (c.result == header_result::too_long) {
            EXPECT_EQ(std::ftell(demofile), MAX_HEADER_SIZE) << c.what;
        }
        std::fclose(demofile);
        demofile = nullptr;
    }
}

TEST_F(LoadTest, TheStoreGrowsWithTheDemo) {
    // Two pieces of the store and five blocks more; block k holds the byte k % 251
    // and the angle k, so a record that moved or was lost shows.
    const int count = 2 * STORE_PIECE + 5;
    demo::file f;
    f.track(1);
    for (int k = 0; k < count; ++k)
        f.block({static_cast<float>(k), 0, 0}, demo::bytes{static_cast<std::uint8_t>(k % 251)});
    f.raw({1, 2, 3}); // not a whole length field
    open(f.data());
    EXPECT_EQ(loadall(), load_result::ended);
    ASSERT_EQ(blocks_loaded, count);
    for (const int k : {0, STORE_PIECE - 1, STORE_PIECE, 2 * STORE_PIECE, count - 1}) {
        EXPECT_EQ(vtable[k], k);
        EXPECT_EQ(net_message[k].angles[0], static_cast<float>(k)) << k;
        ASSERT_TRUE(fetch_block(k));
        EXPECT_EQ(net_message[k].cursize, 1) << k;
        EXPECT_EQ(net_message[k].data[0], k % 251) << k;
        EXPECT_EQ(net_message[k].offset, 2 + 17 * std::int64_t{k} + 16) << k;
    }
    // Entries are made a batch at a time: up to the batch of the slot that the end
    // of the file was looked for in.
    EXPECT_EQ(net_message.capacity(), 2 * STORE_PIECE + STORE_BATCH);
    // A slot for an added block comes behind every loaded one.
    EXPECT_EQ(new_slot(), count);
    store_reset();
    EXPECT_EQ(net_message.capacity(), STORE_PIECE);
    EXPECT_EQ(vtable.capacity(), STORE_PIECE);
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
    EXPECT_EQ(blocks_loaded, 300);
    expect_numbered_blocks(300);
}

TEST_F(StoreTest, AStreamIsReadOnlyAsFarAsLoadingCanUseIt) {
    // Input of unknown size may be endless: its reading stops once the bytes read
    // hold a refused length, long before the end of these 8 MiB; zeros, which are
    // empty blocks, are read to the end.
    const struct {
        const char* what;
        demo::bytes head;
        load_result result;
        std::int32_t blocks;
    } cases[] = {
        // zeros are empty blocks, 16 bytes each, to the end
        {"zeros", {}, load_result::ended, (8 << 20) / 16},
        // 'A' bytes declare 0x41414141 bytes at once
        {"letters", demo::bytes(4, 'A'), load_result::too_long, 0},
        // one empty block, then -1
        {"a negative length", demo::bytes(16, 0x00), load_result::negative_length, 1},
    };
    for (const auto& c : cases) {
        reset_all();
        demo::bytes bytes(std::size_t{8} << 20, 0x00);
        std::copy(c.head.begin(), c.head.end(), bytes.begin());
        if (c.result == load_result::negative_length)
            std::fill(bytes.begin() + 16, bytes.begin() + 20, 0xFF);
        demofile = fmemopen(bytes.data(), bytes.size(), "rb");
        ASSERT_NE(demofile, nullptr);
        EXPECT_EQ(loadall(), c.result) << c.what;
        EXPECT_EQ(blocks_loaded, c.blocks) << c.what;
        if (c.result != load_result::ended) {
            EXPECT_LT(std::ftell(demofile), 4L << 20) << c.what;
        }
        std::fclose(demofile);
        demofile = nullptr;
    }
}

TEST_F(StoreTest, ReleasedPayloadsOfEveryOwnerAndResetLeaveNothingHeld) {
    // Blocks inside the demo's buffer, a last block cut short, and a payload put by
    // hand: each is released once, by its owner (the sanitizer
    // build reports a wrong free or a leak).
    demo::file f = numbered_blocks(5);
    f.head(64, {0, 0, 0}).raw({1, 2});
    std::FILE* file = tmpfile();
    std::fwrite(f.data().data(), 1, f.data().size(), file);
    std::rewind(file);
    demofile = file;
    ReadHeader(demofile);
    EXPECT_EQ(loadall(), load_result::ended);
    EXPECT_EQ(blocks_loaded, 6);
    ASSERT_TRUE(hold_blocks());
    expect_numbered_blocks(5);
    ASSERT_EQ(net_message[5].cursize, 2);
    EXPECT_EQ(cut_slot, 5);
    EXPECT_EQ(cut_declared, 64);
    EXPECT_EQ(net_message[5].data[1], 2);
    net_message[2].data[0] = 0xAB; // payloads stay writable
    freepayload(net_message[2]);
    freepayload(net_message[5]);
    EXPECT_EQ(net_message[2].data, nullptr);
    EXPECT_EQ(net_message[5].data, nullptr);
    const std::int32_t added = new_slot();
    ASSERT_EQ(added, 6);
    putpayload(added, static_cast<std::uint8_t*>(std::malloc(8)));
    store_reset();
    for (const std::int32_t slot : {0, 1, 3, 4, 6}) {
        EXPECT_EQ(net_message[slot].data, nullptr) << slot;
        EXPECT_EQ(net_message[slot].cursize, 0) << slot;
    }
    EXPECT_EQ(demofile, nullptr);
}

} // namespace

namespace {

// Block k of `count` blocks of `size` bytes holds bytes of the value k + 1.
demo::file large_blocks(int count, std::size_t size) {
    demo::file f;
    f.track(2);
    for (int k = 0; k < count; ++k)
        f.block({static_cast<float>(k), 0, 0}, demo::bytes(size, static_cast<std::uint8_t>(k + 1)));
    return f;
}

TEST_F(LoadTest, PayloadsAreReadAgainFromTheFileInAnyOrder) {
    // 15 blocks of 100000 bytes are more than one reading buffer holds, so reading
    // them out of order moves it back and forth.
    constexpr std::size_t size = 100000;
    open(large_blocks(15, size).data());
    EXPECT_EQ(loadall(), load_result::ended);
    ASSERT_EQ(blocks_loaded, 15);
    for (const std::int32_t slot : {14, 0, 7, 13, 1, 14, 2}) {
        ASSERT_TRUE(fetch_block(slot)) << slot;
        const demo_block& b = net_message[slot];
        ASSERT_EQ(b.cursize, static_cast<std::int32_t>(size));
        EXPECT_EQ(std::count(b.data, b.data + b.cursize, static_cast<std::uint8_t>(slot + 1)),
                  static_cast<std::ptrdiff_t>(size))
            << slot;
    }
    EXPECT_FALSE(demo_changed());
}

TEST_F(LoadTest, AFileCutShortAfterLoadingFailsTheReadAndSaysSo) {
    // The header "2\n", then blocks of 10, 20 and 30 bytes; the file then loses all
    // but 5 bytes of the second payload and the whole third block.
    demo::file f;
    f.track(2).block({0, 0, 0}, demo::bytes(10, 1)).block({0, 0, 0}, demo::bytes(20, 2));
    f.block({0, 0, 0}, demo::bytes(30, 3));
    open(f.data());
    set_demo_name("t.dem");
    EXPECT_EQ(loadall(), load_result::ended);
    ASSERT_EQ(blocks_loaded, 3);
    ASSERT_EQ(ftruncate(fileno(demofile), 2 + 16 + 10 + 16 + 5), 0);
    ASSERT_TRUE(fetch_block(0));
    EXPECT_EQ(net_message[0].data[9], 1);
    EXPECT_FALSE(demo_changed());
    const std::string said = "kelvane: t.dem: the demo changed on disk since it was loaded\n";
    for (const std::int32_t slot : {1, 2}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(fetch_block(slot)) << slot;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), said) << slot;
        EXPECT_EQ(net_message[slot].data, nullptr) << slot;
    }
    EXPECT_TRUE(demo_changed());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(hold_blocks());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), said);
}

TEST_F(LoadTest, HeldPayloadsNoLongerNeedTheFile) {
    open(large_blocks(15, 100000).data());
    EXPECT_EQ(loadall(), load_result::ended);
    ASSERT_TRUE(hold_blocks());
    EXPECT_EQ(demofile, nullptr); // closed
    for (std::int32_t slot = 0; slot < 15; ++slot) {
        ASSERT_TRUE(fetch_block(slot));
        EXPECT_EQ(net_message[slot].data[0], slot + 1);
        EXPECT_EQ(net_message[slot].data[99999], slot + 1);
    }
}

} // namespace
