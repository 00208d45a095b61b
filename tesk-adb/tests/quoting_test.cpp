/*
 * Checks the helpers that make outside text fit for a shell line, a regular expression or a local
 * file name, and the one that claims a free name on disk. The text helpers are compared with exact
 * strings; mind that C++ escaping doubles each backslash in them. The file tests work in a real
 * temporary folder, since the result depends on what already exists there.
 */
#include "tesk-adb/quoting.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tesk-adb/local_files.hpp"

namespace tesk::adb {
namespace {

// Within single quotes the shell expands nothing, so only a single quote needs work: it closes the
// word, adds an escaped quote and opens the word again.
TEST(ShellQuote, Words) {
    EXPECT_EQ(shell_quote("com.a"), "'com.a'");
    EXPECT_EQ(shell_quote(""), "''");
    EXPECT_EQ(shell_quote("a;touch /x"), "'a;touch /x'");
    EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
    EXPECT_EQ(shell_quote("x y$(id)`id`\"\\"), "'x y$(id)`id`\"\\'");
}

TEST(EreEscape, EveryOperatorIsLiteral) {
    EXPECT_EQ(ere_escape("tesk_taskora_1"), "tesk_taskora_1");
    EXPECT_EQ(ere_escape("a.b*c+d?e(f)g[h]i{j}k|l^m$n\\o"),
              "a\\.b\\*c\\+d\\?e\\(f\\)g\\[h\\]i\\{j\\}k\\|l\\^m\\$n\\\\o");
}

// Separators, colons and control characters each become one underscore, so ".." is harmless inside
// ".._.._x.txt" but alone needs the fallback name.
TEST(SafeFileName, OneComponent) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"photo.jpg", "photo.jpg"},
        {"..", "fallback"},
        {".", "fallback"},
        {"", "fallback"},
        {"..\\..\\x.txt", ".._.._x.txt"},
        {"a\nb\x1b[2J", "a_b_[2J"},
        {"C:stream", "C_stream"},
        {"a/b", "a_b"},
        {".hidden", ".hidden"},
        {"bad\xFFutf8", "bad\xEF\xBF\xBDutf8"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.in, "fallback"), c.want) << c.in;
}

// The test's name is part of the path, so tests do not share a folder. SetUp clears leftovers of
// an aborted run and does not create the folder.
class ReserveLocalFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("tesk-reserve-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(ReserveLocalFile, TakenNamesGetASuffixAndNothingIsOverwritten) {
    auto first = reserve_local_file(dir_ / "new" / "folder", "a.txt");  // the folder is created
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->filename(), "a.txt");
    std::ofstream(*first) << "keep me";
    // Nothing is written to this second file, yet the third call gets another name: reserving must
    // itself occupy the name.
    auto second = reserve_local_file(dir_ / "new" / "folder", "a.txt");
    auto third = reserve_local_file(dir_ / "new" / "folder", "a.txt");
    ASSERT_TRUE(second && third);
    EXPECT_EQ(second->filename(), "a (1).txt");
    EXPECT_EQ(third->filename(), "a (2).txt");
    std::ifstream in(*first);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "keep me");
    // The leading dot does not start an extension, so the suffix goes at the end.
    auto dotted = reserve_local_file(dir_, ".profile");
    auto dotted2 = reserve_local_file(dir_, ".profile");
    ASSERT_TRUE(dotted && dotted2);
    EXPECT_EQ(dotted2->filename(), ".profile (1)");
}

TEST_F(ReserveLocalFile, UnwritableFolderIsAnIoError) {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "file") << "x";
    auto r = reserve_local_file(dir_ / "file", "a.txt");  // a file where the folder should be
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, AdbError::Kind::Io);
    EXPECT_TRUE(r.error().to_string().starts_with("I/O error: ")) << r.error().to_string();
}

}  // namespace
}  // namespace tesk::adb
