/*
 * Pins the exact wording of the AdbError texts, built through the factory functions and read back
 * with to_string(), so a changed word, prefix or piece of punctuation fails here.
 */
#include "tesk-adb/error.hpp"

#include <gtest/gtest.h>

namespace tesk::adb {
namespace {

TEST(AdbError, Texts) {
    using namespace std::chrono_literals;
    EXPECT_EQ(AdbError::adb_not_found().to_string(),
              "adb executable not found. Install Android Platform-Tools or set ADB_PATH.");
    EXPECT_EQ(AdbError::server_not_found("/opt/tesk/tesk-server.jar").to_string(),
              "server binary not found at /opt/tesk/tesk-server.jar. Build server (server\\build.ps1) first.");
    EXPECT_EQ(AdbError::command_failed("adb -s X pull /a", "remote object '/a' does not exist").to_string(),
              "adb command failed (adb -s X pull /a): remote object '/a' does not exist");
    EXPECT_EQ(AdbError::io("Permission denied").to_string(), "I/O error: Permission denied");
    // The limit is given in milliseconds and printed as a whole number with its unit: 1500ms
    // becomes "1500 ms", not "1.5 s".
    EXPECT_EQ(AdbError::timed_out("adb devices -l", 1500ms).to_string(),
              "adb command timed out (adb devices -l): no answer after 1500 ms");
}

}  // namespace
}  // namespace tesk::adb
