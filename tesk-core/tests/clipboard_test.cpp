#include <gtest/gtest.h>

#include "tesk-core/clipboard.hpp"
#include "tesk-core/tests/fake_clipboard.hpp"

using tesk::core::new_clipboard_sync;
using tesk::core::testing::MemoryClipboard;

TEST(ClipboardSync, StartTextIsNotSentAndChangesAreSentOnce) {
    auto host = std::make_shared<MemoryClipboard>("start");
    auto sync = new_clipboard_sync(host);
    EXPECT_FALSE(sync->poll_host_clipboard());
    host->set("abc");
    auto first = sync->poll_host_clipboard();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, 1u);
    EXPECT_EQ(first->second, "abc");
    EXPECT_FALSE(sync->poll_host_clipboard());
    host->set("def");
    EXPECT_EQ(sync->poll_host_clipboard()->first, 2u);
}

TEST(ClipboardSync, EmptyOrUnreadableClipboardIsNeverSent) {
    auto host = std::make_shared<MemoryClipboard>();
    auto sync = new_clipboard_sync(host);
    EXPECT_FALSE(sync->poll_host_clipboard());
    host->set("");
    EXPECT_FALSE(sync->poll_host_clipboard());
}

TEST(ClipboardSync, DeviceTextIsAppliedWithoutEchoes) {
    auto host = std::make_shared<MemoryClipboard>("x");
    auto sync = new_clipboard_sync(host);
    host->set("abc");
    ASSERT_TRUE(sync->poll_host_clipboard());
    // The device echoes what it got: the PC clipboard is not written again.
    sync->apply_device_clipboard("abc");
    EXPECT_EQ(host->writes(), 0);
    sync->apply_device_clipboard("xyz");
    EXPECT_EQ(host->get(), "xyz");
    EXPECT_EQ(host->writes(), 1);
    EXPECT_FALSE(sync->poll_host_clipboard());
    // An empty device text is applied like any other.
    sync->apply_device_clipboard("");
    EXPECT_EQ(host->get(), "");
}

TEST(ClipboardSync, FailedWriteDoesNotCountAsSynced) {
    auto host = std::make_shared<MemoryClipboard>("pc text");
    auto sync = new_clipboard_sync(host);
    host->fail_writes(true);
    sync->apply_device_clipboard("device text");
    EXPECT_EQ(host->get(), "pc text");
    // The old PC text must not go back to the phone as if it were new.
    EXPECT_FALSE(sync->poll_host_clipboard());
    EXPECT_EQ(sync->last_synced(), "pc text");
    // The same device text is tried again when it comes again.
    host->fail_writes(false);
    sync->apply_device_clipboard("device text");
    EXPECT_EQ(host->get(), "device text");
}

TEST(ClipboardSync, SequencesAreUniqueAcrossPollAndPaste) {
    auto host = std::make_shared<MemoryClipboard>();
    auto sync = new_clipboard_sync(host);
    EXPECT_EQ(sync->take_sequence(), 1u);
    host->set("a");
    EXPECT_EQ(sync->poll_host_clipboard()->first, 2u);
    EXPECT_EQ(sync->take_sequence(), 3u);
}
