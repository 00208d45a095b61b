#include <gtest/gtest.h>

#include "tesk-app/taskora/panels/panels.hpp"

namespace tesk::app::taskora::panels {
namespace {
TEST(PanelTables, Placeholder) {
    EXPECT_EQ(encode_query_byte(' '), "+");
}
}  // namespace
}  // namespace tesk::app::taskora::panels
