// Tests of the extension rule of the dialogue and of the silent pass of loading.
#include "console/console.h"

#include "capture.h"
#include "load/load.h"
#include "message/decoders.h"
#include "message/trace.h"
#include "store/bytes.h"
#include "store/store.h"

#include <string>
#include <vector>

namespace {

TEST(SetExtension, AddsDemOnlyWhenTheNameHasNoExtension) {
    const struct {
        const char* typed;
        const char* opened;
    } cases[] = {
        {"demo1", "demo1.dem"},                 // no full stop
        {"demo1.dem", "demo1.dem"},             // has an extension
        {"demo1.", "demo1."},                   // a final full stop is an extension
        {"demos.old/run", "demos.old/run.dem"}, // the search stops at the slash
        {"old.dir\\run", "old.dir\\run"},       // a backslash does not stop it
        {".x", ".x.dem"},                       // the first character is not tested
        {"a/.x", "a/.x"},                       // full stop met before the slash
        {"x", "x.dem"},
        {"/", "/.dem"},
        {"a-very-long-demo-name-beyond-any-fixed-buffer", // no cut, no overflow
         "a-very-long-demo-name-beyond-any-fixed-buffer.dem"},
    };
    for (const auto& c : cases) {
        std::string name = c.typed;
        SetExtension(".dem", name);
        EXPECT_EQ(name, c.opened) << c.typed;
    }
}

using ProcessAllTest = StoreTest;

TEST_F(ProcessAllTest, BindsEveryBlockToItsLastTimeSilentlyWhileLoading) {
    std::vector<demo::payload> blocks;
    for (int k = 0; k < 3; ++k)
        blocks.push_back(demo::payload().nop().time(static_cast<float>(k) + 0.5F));
    blocks.push_back(demo::payload().nop().nop()); // no time message
    blocks.push_back(demo::payload().time(7.0F).nop().time(7.5F));
    load_result loaded = load_result::out_of_memory;
    const std::string printed =
        capture_trace([&loaded, &blocks] { loaded = load_demo_blocks(blocks); });
    EXPECT_EQ(loaded, load_result::ended);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(no_show, 0);
    ASSERT_EQ(blocks_loaded, 5);
    // nop, then the time code: its value begins at byte 2.
    for (std::int32_t k = 0; k < 3; ++k) {
        ASSERT_EQ(net_message[k].time_at, 2) << k;
        EXPECT_EQ(get_le_float(net_message[k].data + 2), static_cast<float>(k) + 0.5F) << k;
    }
    EXPECT_LT(net_message[3].time_at, 0);
    // time (5 bytes), nop, time: the second value begins at byte 7.
    ASSERT_EQ(net_message[4].time_at, 7);
    EXPECT_EQ(get_le_float(net_message[4].data + 7), 7.5F);
}

} // namespace
