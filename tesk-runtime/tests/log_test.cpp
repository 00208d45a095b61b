/*
 * Sets one filter string and reads back logger levels, to show how a default, per-target entries
 * and entries with unknown levels combine.
 */
#include "tesk-runtime/log.hpp"

#include <gtest/gtest.h>

namespace tesk::runtime {
namespace {

TEST(LogFilter, DefaultAndPerTargetLevels) {
    set_log_filter("warn,tesk_core::session=debug,tesk_adb=error");
    EXPECT_EQ(logger("tesk_core::session")->level(), spdlog::level::debug);
    EXPECT_EQ(logger("tesk_core::clipboard")->level(), spdlog::level::warn);
    EXPECT_EQ(logger("tesk_adb::transport")->level(), spdlog::level::err);

    // A changed filter reaches loggers that already exist.
    set_log_filter("info");
    EXPECT_EQ(logger("tesk_core::session")->level(), spdlog::level::info);
    EXPECT_EQ(logger("tesk_adb::transport")->level(), spdlog::level::info);
}

TEST(LogFilter, UnknownLevelsAreIgnored) {
    // Neither "loud" nor "nonsense" names a level, so the last entry alone counts and the decoder
    // gets debug.
    set_log_filter("loud, tesk_video::decoder = nonsense ,debug");
    EXPECT_EQ(logger("tesk_video::decoder")->level(), spdlog::level::debug);
    // The filter outlives the test; debug would otherwise carry over into later ones.
    set_log_filter("info");
}

}  // namespace
}  // namespace tesk::runtime
