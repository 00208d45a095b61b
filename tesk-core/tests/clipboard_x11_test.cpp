// The system clipboard through xclip, on the X display the test run provides.
#include <cstdlib>

#include <gtest/gtest.h>

#include "tesk-core/clipboard.hpp"

TEST(SystemClipboard, TextRoundTripsThroughTheXClipboard) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (DISPLAY is unset)";
    auto clip = tesk::core::system_clipboard();
    const std::string text = "Tesk Halvane ✓ clipboard " + std::to_string(::getpid());
    auto w = clip->write_text(text);
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(clip->read_text(), text);
    // Through the session's state: the text now on the PC is not new.
    auto sync = tesk::core::new_clipboard_sync(clip);
    EXPECT_FALSE(sync->poll_host_clipboard());
    sync->apply_device_clipboard("from the phone");
    EXPECT_EQ(clip->read_text(), "from the phone");
}
