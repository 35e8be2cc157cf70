// Tests of the command loop's helpers: the extension rule and the silent pass.
#include "console/console.h"

#include "capture.h"
#include "message/decoders.h"
#include "message/trace.h"
#include "store/bytes.h"
#include "store/store.h"

#include <string>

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

TEST_F(ProcessAllTest, BindsEveryBlockInDisplayOrderSilently) {
    for (std::int32_t slot = 0; slot < 3; ++slot) {
        demo::payload p;
        p.nop().time(static_cast<float>(slot) + 0.5F);
        load_block(p.data(), slot);
    }
    load_block({1, 1}, 3); // no time message
    vtable[0] = 2;
    vtable[1] = 0;
    vtable[2] = 3;
    // slot 1 is not shown: the pass must leave it unbound
    const std::string printed = capture_trace([] { processall(3); });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(no_show, 0);
    ASSERT_GE(net_message[0].time_at, 0);
    ASSERT_GE(net_message[2].time_at, 0);
    EXPECT_EQ(get_le_float(net_message[0].data + net_message[0].time_at), 0.5F);
    EXPECT_EQ(get_le_float(net_message[2].data + net_message[2].time_at), 2.5F);
    EXPECT_LT(net_message[1].time_at, 0);
    EXPECT_LT(net_message[3].time_at, 0);
    EXPECT_EQ(msg_blockcount, 3);
}

} // namespace
