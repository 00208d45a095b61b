// The shell services against fake desktop programs placed alone on PATH: each fake records the
// argument vector it was given (NUL-separated) and answers with a canned output and exit code.
#include <gtest/gtest.h>

#include <dbus/dbus.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tesk-platform/shell/display_settings.hpp"
#include "tesk-platform/shell/tests/private_bus.hpp"
#include "tesk-platform/shell/open_url.hpp"
#include "tesk-platform/shell/path_prompt.hpp"
#include "tesk-platform/shell/tray.hpp"

namespace fs = std::filesystem;
using namespace tesk::platform;

namespace {

// A file that does not exist reads as an empty string, which lets the polling loops below call
// this before a fake has written anything. Binary mode and the string stream keep NUL bytes, which
// the argument records need.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends. A script
// written here can therefore be started by the next line; Linux refuses to execute a file that is
// still open for writing.
void write_file(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Each NUL ends one argument, so empty arguments survive: "a\0\0b\0" gives "a", "" and "b". Text
// after the last NUL is dropped, and an empty record gives an empty list.
std::vector<std::string> split_nul(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] == '\0') {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

// Gives each test a folder of its own and a PATH that holds just its "bin", so the programs the
// services can find by name are exactly the fakes a test installs. The fakes and the test talk
// through files in that folder: "answer" and "code" go in, "argv" and "fds" come out.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A short name: a private session bus's socket lies below it (108 bytes at most).
        static int made = 0;
        // The process id keeps test processes running side by side apart, and the counter does the
        // same for tests within one process.
        dir_ = fs::temp_directory_path() / ("sh-" + std::to_string(::getpid()) + "-" + std::to_string(made++));
        // Process ids are reused, so a folder left by an earlier run may have the same name; its
        // old records would satisfy the waits below.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bin");
        const char* path = std::getenv("PATH");
        // getenv may return null, and the pointer it gives can be invalidated by the setenv that
        // follows, so the text is copied first.
        saved_path_ = path != nullptr ? path : "";
        ::setenv("PATH", (dir_ / "bin").c_str(), 1);
        // No desktop portal unless a test brings its own.
        if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_bus_ = bus;
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // The fake script reads both files on each run, so they exist from the start: by default
        // it prints nothing and exits with 0.
        answer("", 0);
    }
    void TearDown() override {
        ::setenv("PATH", saved_path_.c_str(), 1);
        if (saved_bus_) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_->c_str(), 1);
        fs::remove_all(dir_);
    }

    // A fake program that records its argv and its standard streams, then prints the canned
    // answer and exits with the canned code. It uses only shell built-ins and absolute paths.
    void install_fake(const std::string& name) {
        // The arguments go to "argv.tmp" and are renamed to "argv" last, after "fds" is complete.
        // Whoever sees "argv" can therefore read both files whole. The stream links are read
        // through $$, the script's own pid, because readlink itself runs inside a command
        // substitution with its output on a pipe. That same substitution strips trailing newlines,
        // so a canned "/a\n" reaches the caller as "/a".
        const fs::path script = dir_ / "bin" / name;
        const std::string d = dir_.string();
        write_file(script,
                   "#!/bin/sh\n"
                   "printf '%s\\0' \"$@\" > '" +
                       d +
                       "/argv.tmp'\n"
                       "fds=$(/usr/bin/readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                       "printf '%s\\n' \"$fds\" > '" +
                       d +
                       "/fds'\n"
                       "/bin/mv '" +
                       d + "/argv.tmp' '" + d +
                       "/argv'\n"
                       "printf '%s' \"$(/bin/cat '" +
                       d +
                       "/answer')\"\n"
                       "read code < '" +
                       d +
                       "/code'\n"
                       "exit $code\n");
        // A file made by ofstream has no execute permission, and without it the fake could not be
        // started.
        fs::permissions(script, fs::perms::owner_all);
    }
    // The script looks these files up when it runs, so a test can change the answer between two
    // calls without installing the fake again. The newline after the code ends the line for the
    // shell's "read".
    void answer(const std::string& out, int code) {
        write_file(dir_ / "answer", out);
        write_file(dir_ / "code", std::to_string(code) + "\n");
    }
    // Holds the arguments after the program name, from the latest run alone, since each run
    // replaces the file. Fakes of different names share this one record.
    std::vector<std::string> recorded_argv() const { return split_nul(read_file(dir_ / "argv")); }
    // For detached programs: waits (bounded) until the fake has written its record.
    bool wait_for_record() const {
        // 500 rounds of 10 ms bound the wait at about five seconds, so a program that was never
        // started fails the test instead of hanging it.
        for (int i = 0; i < 500; ++i) {
            if (fs::exists(dir_ / "argv")) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    fs::path dir_;
    std::string saved_path_;
    std::optional<std::string> saved_bus_;
};

// ---- display settings ----

TEST_F(ShellTest, DisplaySettingsStartsTheFirstInstalledToolByArgv) {
    // Nothing is installed yet, so this first call covers the case in which no known tool is on
    // PATH.
    auto r = open_display_settings();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ShellError::Kind::NoProgram);

    // Both fakes write the same record without their name, so the argument has to show which one
    // was started.
    install_fake("arandr");
    install_fake("cinnamon-settings");
    ASSERT_TRUE(open_display_settings().has_value());
    ASSERT_TRUE(wait_for_record());
    EXPECT_EQ(recorded_argv(), std::vector<std::string>{"display"});  // cinnamon comes before arandr
}

// ---- open_url ----

TEST_F(ShellTest, OpenUrlPassesTheTextAsOneArgumentWithNullStreams) {
    install_fake("xdg-open");
    // Spaces, quotes, a semicolon, a variable and backticks would all be changed or acted on by a
    // shell. Getting the very same text back as one argument shows that none stood between the
    // call and the opener.
    const std::string url = "https://example.com/a b?x=1&y='2';touch \"$HOME/pwned\" `id`";
    ASSERT_TRUE(open_url(url).has_value());
    // open_url returns without waiting for the opener, so the record has to be awaited before it
    // is read.
    ASSERT_TRUE(wait_for_record());
    EXPECT_EQ(recorded_argv(), std::vector<std::string>{url});
    EXPECT_EQ(read_file(dir_ / "fds"), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST_F(ShellTest, OpenUrlRefusesUnsafeOrMissingInputAndAMissingOpener) {
    // An opener that adds each URL it was given to a log.
    const fs::path script = dir_ / "bin" / "xdg-open";
    // This opener appends where the common fake overwrites: a start for a refused URL would stay
    // visible in the log even after a later, accepted one.
    write_file(script, "#!/bin/sh\nprintf '%s\\0' \"$1\" >> '" + (dir_ / "opened").string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    // The empty text names nothing to open, and the others begin with a dash, which an opener
    // would read as an option.
    for (const std::string bad : {"", "-", "--help", "-e sh"}) {
        auto r = open_url(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().kind, ShellError::Kind::InvalidArgument) << bad;
    }
    // The explicit length keeps the NUL inside the string. Program arguments are C strings, so
    // passed on it would arrive cut down to "a".
    EXPECT_FALSE(open_url(std::string("a\0b", 3)).has_value());
    // An opener started for a refused URL would have been started before this one.
    ASSERT_TRUE(open_url("https://example.com/after").has_value());
    // The loop polls the content and not just the file's existence, since the log could already
    // exist with another entry in it. The wait ends after about five seconds.
    for (int i = 0; i < 500 && read_file(dir_ / "opened").find("after") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(split_nul(read_file(dir_ / "opened")), std::vector<std::string>{"https://example.com/after"})
        << "a refused URL must not start the opener";

    // With the opener gone, a URL that is acceptable in itself still has to fail, and with a
    // different kind of error than a refused one.
    fs::remove(dir_ / "bin" / "xdg-open");
    auto r = open_url("https://example.com");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ShellError::Kind::NoProgram);
}

TEST_F(ShellTest, OpenUrlDoesNotWaitForTheOpener) {
    const fs::path script = dir_ / "bin" / "xdg-open";
    // The shell writes its pid and then replaces itself with sleep through exec, so the recorded
    // pid is that of the running sleep. The rename makes "pid" appear complete, and the loop below
    // can go by its existence.
    write_file(script, "#!/bin/sh\necho $$ > '" + (dir_ / "pid.tmp").string() + "'\n/bin/mv '" +
                           (dir_ / "pid.tmp").string() + "' '" + (dir_ / "pid").string() + "'\nexec /bin/sleep 30\n");
    fs::permissions(script, fs::perms::owner_all);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(open_url("https://example.com").has_value());
    // The opener lives for 30 seconds, so returning within 5 is possible only if open_url did not
    // wait for its exit. The gap leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    for (int i = 0; i < 500 && !fs::exists(dir_ / "pid"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const pid_t pid = std::stoi(read_file(dir_ / "pid"));
    // The pid must be positive before it is used with kill below: a pid of 0 would signal the
    // test's own process group.
    ASSERT_GT(pid, 0);
    // A process whose session id equals its own pid leads that session, so it is detached from the
    // terminal and session of the program that opened the URL.
    EXPECT_EQ(::getsid(pid), pid) << "the opener runs in a session of its own";
    ::kill(pid, SIGTERM);
}

// ---- path prompts ----

const std::vector<FileFilter> APK_FILTERS{{"Android APK (*.apk)", {"apk"}}, {"Semua File (*.*)", {}}};

TEST_F(ShellTest, ZenityOpenSingleFileWithFilters) {
    install_fake("zenity");
    answer("/home/u/My Apps/app one.apk\n", 0);
    auto r = prompt_open_paths({.title = "Pilih File APK", .filters = APK_FILTERS});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, std::vector<fs::path>{"/home/u/My Apps/app one.apk"});
    EXPECT_EQ(recorded_argv(), (std::vector<std::string>{"--file-selection", "--title=Pilih File APK",
                                                         "--file-filter=Android APK (*.apk) | *.apk *.APK",
                                                         "--file-filter=Semua File (*.*) | *"}));
}

// zenity joins several paths with "|" unless told otherwise, and "|" is a legal character in a
// file name. Asking for a newline separator keeps "/b/two|three.apk" whole.
TEST_F(ShellTest, ZenityOpenMultipleSplitsTheAnswerOnNewlines) {
    install_fake("zenity");
    answer("/a/one.txt\n/b/two|three.apk\n", 0);
    auto r = prompt_open_paths({.title = "Kirim", .multiple = true});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, (std::vector<fs::path>{"/a/one.txt", "/b/two|three.apk"}));
    EXPECT_EQ(recorded_argv(),
              (std::vector<std::string>{"--file-selection", "--multiple", "--separator=\n", "--title=Kirim"}));
}

// Two rules of the folder prompt show in the expected arguments: the filters are left out, since
// folders are chosen, and the start folder ends in "/", which makes the dialog open inside it
// instead of preselecting it in its parent.
TEST_F(ShellTest, ZenityFolderPromptAndHostileTitleStayOneArgument) {
    install_fake("zenity");
    fs::create_directories(dir_ / "start");
    answer("/chosen/folder\n", 0);
    // The title looks like shell code and also like an option. Joined to "--title=" in one
    // argument, it is neither.
    const std::string title = "$(touch pwned); --help";
    auto r =
        prompt_open_paths({.title = title, .filters = APK_FILTERS, .initial = dir_ / "start", .directories = true});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, std::vector<fs::path>{"/chosen/folder"});
    EXPECT_EQ(recorded_argv(), (std::vector<std::string>{"--file-selection", "--directory", "--title=" + title,
                                                         "--filename=" + (dir_ / "start").string() + "/"}));
}

// No default extension is given here, so the overwrite question is left to zenity through
// "--confirm-overwrite". The proposed name is passed without a trailing slash, because it names a
// file and not a folder to start in.
TEST_F(ShellTest, ZenitySaveProposesTheNameAndConfirmsOverwrite) {
    install_fake("zenity");
    answer("/home/u/keymap.json\n", 0);
    auto r = prompt_save_path(
        {.title = "Ekspor", .filters = {{"JSON (*.json)", {"json"}}}, .initial = dir_ / "keymap.json"});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, fs::path("/home/u/keymap.json"));
    EXPECT_EQ(recorded_argv(),
              (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite", "--title=Ekspor",
                                        "--filename=" + (dir_ / "keymap.json").string(),
                                        "--file-filter=JSON (*.json) | *.json *.JSON"}));
}

// Exit code 1 is the user's cancel and counts as success: an empty list from the open prompt, an
// empty optional from the save prompt. Callers must therefore check the value as well as the
// error.
TEST_F(ShellTest, CancelIsAnEmptyAnswerAndOtherExitCodesAreErrors) {
    install_fake("zenity");
    answer("", 1);
    auto open = prompt_open_paths({.multiple = true});
    ASSERT_TRUE(open.has_value());
    EXPECT_TRUE(open->empty());
    auto save = prompt_save_path({});
    ASSERT_TRUE(save.has_value());
    EXPECT_FALSE(save->has_value());

    // The fake prints a path along with the failing code, so this also shows that output is not
    // taken as a choice when the exit code reports a failure.
    for (int code : {5, 255}) {
        answer("/ignored\n", code);
        auto r = prompt_open_paths({});
        ASSERT_FALSE(r.has_value()) << code;
        EXPECT_EQ(r.error().kind, ShellError::Kind::DialogFailed);
    }
}

// kdialog wants the reverse of zenity's filter form: patterns first, then "|" and the caption,
// with all filters in one argument separated by newlines. "--separate-output" makes it print one
// path per line, so the answer is split as zenity's is.
TEST_F(ShellTest, KDialogIsTheFallbackWhenZenityIsMissing) {
    install_fake("kdialog");
    answer("/x/a.apk\n/x/b.bin\n", 0);
    auto r = prompt_open_paths({.title = "Kirim", .filters = APK_FILTERS, .initial = "/srv/files", .multiple = true});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, (std::vector<fs::path>{"/x/a.apk", "/x/b.bin"}));
    EXPECT_EQ(recorded_argv(),
              (std::vector<std::string>{"--title=Kirim", "--multiple", "--separate-output", "--getopenfilename",
                                        "/srv/files", "*.apk *.APK|Android APK (*.apk)\n*|Semua File (*.*)"}));

    // Removing the first record ensures that the one read below was written by the save prompt.
    fs::remove(dir_ / "argv");
    answer("/x/out.json\n", 0);
    auto s = prompt_save_path({.initial = "/srv/out.json"});
    ASSERT_TRUE(s.has_value()) << s.error().message;
    EXPECT_EQ(*s, fs::path("/x/out.json"));
    // An empty title and an empty filter list add no arguments at all, rather than empty ones.
    EXPECT_EQ(recorded_argv(), (std::vector<std::string>{"--getsavefilename", "/srv/out.json"}));
}

// No bus address is set and the "bin" folder is empty, so the portal, zenity and kdialog are all
// absent for the first two calls.
TEST_F(ShellTest, NoDialogProgramIsAnError) {
    auto r = prompt_open_paths({});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ShellError::Kind::NoProgram);
    auto s = prompt_save_path({});
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().kind, ShellError::Kind::NoProgram);
    // A bus address that leads nowhere is no portal either.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str(), 1);
    // The failed connection must lead on to the two programs, which are missing as well. The
    // result is the same NoProgram as without a bus address, not an error about the bus.
    r = prompt_open_paths({});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ShellError::Kind::NoProgram);
}

// A zenity that answers the file chooser from a list (one answer per call, the last one
// repeated) and the overwrite question with a fixed code; every call's arguments are kept.
class SaveAsTest : public ShellTest {
protected:
    // Needs at least one chooser answer, because the index of the last one is computed below. An
    // empty answer stands for a cancel: the fake then exits with 1 and prints nothing.
    void install_sequenced_zenity(const std::vector<std::string>& chooser_answers, int question_code) {
        const std::string d = dir_.string();
        for (std::size_t i = 0; i < chooser_answers.size(); ++i)
            write_file(dir_ / ("answer" + std::to_string(i)), chooser_answers[i]);
        // The script stops at this index when there are more chooser calls than answers. It also
        // keeps it from reading answer files left by an earlier, longer list.
        write_file(dir_ / "last", std::to_string(chooser_answers.size() - 1) + "\n");
        const fs::path script = dir_ / "bin" / "zenity";
        // A run takes the first free number n and stores its arguments as "call<n>". It then
        // counts the earlier chooser calls, leaving out questions, to pick its answer. With the
        // answers {typed, ""} and a refused question: call0 is a chooser and gets answer0, call1
        // is the question and exits with 1, and call2 finds one earlier chooser, gets the empty
        // answer1 and exits as cancelled. The NULs become spaces before matching, since shell
        // variables cannot hold them.
        write_file(
            script,
            "#!/bin/sh\n"
            "d='" +
                d +
                "'\n"
                "n=0; while [ -e \"$d/call$n\" ]; do n=$((n+1)); done\n"
                "printf '%s\\0' \"$@\" > \"$d/call$n\"\n"
                "if [ \"$1\" = --question ]; then exit " +
                std::to_string(question_code) +
                "; fi\n"
                "k=0; i=0; while [ $i -lt $n ]; do\n"
                "  case \"$(/bin/cat \"$d/call$i\" | /usr/bin/tr '\\0' ' ')\" in --file-selection*) k=$((k+1));; esac\n"
                "  i=$((i+1)); done\n"
                "read last < \"$d/last\"; [ $k -gt $last ] && k=$last\n"
                "a=$(/bin/cat \"$d/answer$k\")\n"
                "[ -z \"$a\" ] && exit 1\n"
                "printf '%s\\n' \"$a\"\n");
        fs::permissions(script, fs::perms::owner_all);
    }
    // Reads the records in call order and stops at the first missing number, so the numbering must
    // have no gaps.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> out;
        for (int i = 0; fs::exists(dir_ / ("call" + std::to_string(i))); ++i)
            out.push_back(split_nul(read_file(dir_ / ("call" + std::to_string(i)))));
        return out;
    }
    // Leaves confirm_overwrite at its default of true. Together with a default extension this
    // makes the prompt ask the overwrite question itself, about the completed name.
    PathPromptOptions keymap_save() const {
        return {.title = "Simpan Profil Keymap (Keyboard & Gamepad)",
                .filters = {{"Profil Keymap (*.json)", {"json"}}},
                .initial = dir_ / "PUBG_Mobile.json",
                .default_extension = "json"};
    }
};

TEST_F(SaveAsTest, TheDefaultExtensionIsAddedBeforeTheOverwriteQuestion) {
    // The existing content is compared at the end: the prompt chooses a path and must never write
    // to it.
    write_file(dir_ / "ranked.json", "{\"keep\": true}");
    // Typed without its extension, so the name as typed belongs to no existing file. Just the
    // completed "ranked.json" collides.
    const std::string typed = (dir_ / "ranked").string();
    // One scripted dialogue and its outcome. `question` is the exit code of the overwrite
    // question, 0 for yes and 1 for no; an empty `result` means that the prompt ended as
    // cancelled.
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        int question;
        std::optional<fs::path> result;
        std::size_t chooser_calls;
    };
    const Case cases[] = {
        // Replacing is confirmed: the full name comes back.
        {"yes", {typed}, 0, dir_ / "ranked.json", 1},
        // Refused: back to the chooser, which proposes the full name; then cancelled.
        {"no-then-cancel", {typed, ""}, 1, std::nullopt, 2},
        // A new name needs no question; a name with its own extension keeps it.
        {"new", {(dir_ / "casual").string()}, 0, dir_ / "casual.json", 1},
        {"own-extension", {(dir_ / "ranked.txt").string()}, 0, dir_ / "ranked.txt", 1},
    };
    for (const auto& c : cases) {
        // The fake numbers its calls by the files it finds, so records from the previous case
        // would shift both its numbering and its choice of answer.
        for (int i = 0; fs::exists(dir_ / ("call" + std::to_string(i))); ++i)
            fs::remove(dir_ / ("call" + std::to_string(i)));
        install_sequenced_zenity(c.answers, c.question);
        auto r = prompt_save_path(keymap_save());
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
        // Compares two optionals, so the cancelled case matches nullopt and the others match the
        // full path.
        EXPECT_EQ(*r, c.result) << c.name;
        const auto all = calls();
        ASSERT_FALSE(all.empty()) << c.name;
        // The chooser is given the current name with its extension.
        EXPECT_NE(std::find(all[0].begin(), all[0].end(), "--filename=" + (dir_ / "PUBG_Mobile.json").string()),
                  all[0].end())
            << c.name;
        // Choosers and questions are told apart by their first argument, which is the mode of the
        // dialog. For a question, the argument at index 2 is the text shown.
        std::size_t choosers = 0;
        std::vector<std::string> questions;
        for (const auto& call : all) {
            if (call.front() == "--file-selection") ++choosers;
            if (call.front() == "--question") questions.push_back(call.at(2));
        }
        EXPECT_EQ(choosers, c.chooser_calls) << c.name;
        // Just these two cases complete to the existing "ranked.json". "casual.json" is new, and
        // "ranked.txt" keeps its own extension and so misses the existing file.
        const bool asks = std::string(c.name) == "yes" || std::string(c.name) == "no-then-cancel";
        ASSERT_EQ(questions.size(), asks ? 1u : 0u) << c.name;
        if (asks) {
            // The question names the file without its folder.
            EXPECT_EQ(questions[0], "--text=ranked.json sudah ada.\nApakah Anda ingin menggantinya?") << c.name;
        }
        // Two choosers mean that the calls were chooser, question, chooser. The last call is thus
        // the one made after the refusal, and it must propose the completed name and no longer the
        // one from the options.
        if (choosers == 2) {
            EXPECT_NE(std::find(all.back().begin(), all.back().end(), "--filename=" + (dir_ / "ranked.json").string()),
                      all.back().end());
        }
    }
    EXPECT_EQ(read_file(dir_ / "ranked.json"), "{\"keep\": true}");
}

// ---- the desktop portal ----

// A private session bus per test, and a stand-in for the desktop portal's file chooser on it.
class PortalTest : public ShellTest {
protected:
    // The base set-up goes first: it creates the folder that holds the socket and clears the bus
    // address that is set here afterwards. PATH is already reduced by then, which does not matter
    // to the daemon, as it is started by its full path.
    void SetUp() override {
        ShellTest::SetUp();
        bus_ = std::make_unique<tesk::platform::testing::PrivateBus>(dir_ / "bus");
        if (!bus_->ready()) GTEST_SKIP() << "dbus-daemon could not be started";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    }
    // The order matters: the portal's thread uses a connection to the bus, and the bus has its
    // socket in the folder that the base class deletes. It also runs after a skipped set-up, so
    // each step accepts that nothing was started.
    void TearDown() override {
        stop_portal();
        bus_.reset();
        ShellTest::TearDown();
    }

    // `response`: 0 chosen (with `uris`), 1 cancelled, 2 other; `chooser` false: a portal
    // without the file chooser interface.
    void start_portal(dbus_uint32_t response, std::vector<std::string> uris, bool chooser = true) {
        // The response, the URIs and the chooser flag are set before the thread starts and are not
        // changed while it runs, so the handler reads them without the mutex.
        response_ = response;
        uris_ = std::move(uris);
        chooser_ = chooser;
        // A private connection is needed because this object closes it itself; libdbus does not
        // allow a shared connection to be closed by one of its users.
        portal_ = dbus_connection_open_private(bus_->address().c_str(), nullptr);
        ASSERT_NE(portal_, nullptr);
        // Registering gives the connection its unique name, which the bus requires before it
        // accepts any other request, including the one for the portal's name.
        ASSERT_TRUE(dbus_bus_register(portal_, nullptr));
        // Without queueing, the call either gets the name at once or fails. Being the primary
        // owner means that calls to the portal's name arrive here.
        ASSERT_EQ(
            dbus_bus_request_name(portal_, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr),
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER);
        static const DBusObjectPathVTable vtable{nullptr, &PortalTest::on_portal_message, nullptr, nullptr, nullptr,
                                                 nullptr};
        // The object is registered before the thread begins to dispatch, so no call can be handled
        // without it. `this` comes back as the handler's `data`.
        ASSERT_TRUE(dbus_connection_register_object_path(portal_, "/org/freedesktop/portal/desktop", &vtable, this));
        portal_thread_ = std::thread([this] {
            // Each round waits at most 50 ms for traffic, which bounds how late a stop is noticed.
            // The loop also ends by itself when the connection is lost.
            while (!portal_stop_ && dbus_connection_read_write_dispatch(portal_, 50)) {}
        });
    }
    // Can be called when no portal runs and more than once. The stop flag stays set afterwards, so
    // a test that starts another portal has to clear it first, or the new thread would end at
    // once.
    void stop_portal() {
        portal_stop_ = true;
        // The thread has to be finished before the connection it dispatches is closed and
        // released.
        if (portal_thread_.joinable()) portal_thread_.join();
        if (portal_ != nullptr) {
            // Closing gives the portal's name back to the bus, so a later start_portal can own it
            // again. libdbus requires a private connection to be closed before its last reference
            // is dropped.
            dbus_connection_close(portal_);
            dbus_connection_unref(portal_);
            portal_ = nullptr;
        }
    }

    // What the chooser was asked: the method, the title and the options by name (strings and
    // booleans as text, filters as their captions joined with "|").
    struct Request {
        std::string method, title;
        std::map<std::string, std::string> options;
    };

    // Runs on the portal's thread. It plays the whole exchange in one go: it records the request,
    // replies with the request object's path, then sends the user's answer as a signal from that
    // object.
    static DBusHandlerResult on_portal_message(DBusConnection* c, DBusMessage* msg, void* data) {
        auto* self = static_cast<PortalTest*>(data);
        const bool open = dbus_message_is_method_call(msg, "org.freedesktop.portal.FileChooser", "OpenFile");
        const bool save = dbus_message_is_method_call(msg, "org.freedesktop.portal.FileChooser", "SaveFile");
        // Other messages are left to libdbus, which answers an unknown method call with an error
        // of its own.
        if (!open && !save) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        if (!self->chooser_) {
            // This is the error a caller gets from a portal that is running but does not implement
            // the file chooser.
            DBusMessage* e = dbus_message_new_error(msg, DBUS_ERROR_UNKNOWN_METHOD, "no file chooser here");
            dbus_connection_send(c, e, nullptr);
            dbus_message_unref(e);
            return DBUS_HANDLER_RESULT_HANDLED;
        }
        Request r;
        r.method = open ? "OpenFile" : "SaveFile";
        DBusMessageIter it, dict;
        // The arguments are read in the order of the FileChooser interface: parent window, title,
        // then a dictionary from option names to variants.
        dbus_message_iter_init(msg, &it);
        dbus_message_iter_next(&it);  // parent window
        const char* title = nullptr;
        // The pointer refers to memory inside the message, so the text is copied into the request,
        // which outlives it.
        dbus_message_iter_get_basic(&it, &title);
        r.title = title;
        dbus_message_iter_next(&it);
        dbus_message_iter_recurse(&it, &dict);
        for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
            DBusMessageIter entry, v;
            dbus_message_iter_recurse(&dict, &entry);
            const char* key = nullptr;
            dbus_message_iter_get_basic(&entry, &key);
            dbus_message_iter_next(&entry);
            // Each option value is wrapped in a variant, so one more level has to be entered
            // before its type can be read.
            dbus_message_iter_recurse(&entry, &v);
            std::string text;
            const int type = dbus_message_iter_get_arg_type(&v);
            if (type == DBUS_TYPE_STRING) {
                const char* s = nullptr;
                dbus_message_iter_get_basic(&v, &s);
                text = s;
            } else if (type == DBUS_TYPE_BOOLEAN) {
                // D-Bus booleans are 32 bits wide. Reading one into a C++ bool would write past
                // it.
                dbus_bool_t b = FALSE;
                dbus_message_iter_get_basic(&v, &b);
                text = b ? "true" : "false";
            } else if (std::string_view(key) == "filters") {
                // Filters are a list of (caption, list of (kind, pattern)). Each is written as
                // "caption=patterns", so the APK filter with two patterns becomes "Android APK
                // (*.apk)=*.apk *.APK".
                DBusMessageIter list, st;
                dbus_message_iter_recurse(&v, &list);
                for (; dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&list)) {
                    dbus_message_iter_recurse(&list, &st);
                    const char* caption = nullptr;
                    dbus_message_iter_get_basic(&st, &caption);
                    dbus_message_iter_next(&st);
                    DBusMessageIter globs, pair;
                    dbus_message_iter_recurse(&st, &globs);
                    std::string g;
                    for (; dbus_message_iter_get_arg_type(&globs) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&globs)) {
                        dbus_message_iter_recurse(&globs, &pair);
                        // Steps over the number that says what kind of pattern follows; the text
                        // is the second member of the pair.
                        dbus_message_iter_next(&pair);
                        const char* glob = nullptr;
                        dbus_message_iter_get_basic(&pair, &glob);
                        g += std::string(g.empty() ? "" : " ") + glob;
                    }
                    text += std::string(text.empty() ? "" : "|") + caption + "=" + g;
                }
            } else if (std::string_view(key) == "current_folder") {
                // The folder travels as a byte array, because a path need not be valid UTF-8 as
                // D-Bus strings must be. The array's length is used for the copy, so a terminating
                // NUL stays part of the text and can be checked.
                DBusMessageIter bytes;
                dbus_message_iter_recurse(&v, &bytes);
                const char* data = nullptr;
                int n = 0;
                dbus_message_iter_get_fixed_array(&bytes, &data, &n);
                text.assign(data, n);
            } else {
                // Marks an option of a type that is not decoded here, so a test can still see that
                // it was sent.
                text = "?";
            }
            r.options[key] = text;
        }
        // The request path is built from the caller's unique name without its colon and with dots
        // turned into underscores: ":1.5" becomes "1_5". Together with the caller's own token,
        // this lets the caller know the path before the reply arrives.
        std::string sender = dbus_message_get_sender(msg) + 1;
        for (auto& ch : sender)
            if (ch == '.') ch = '_';
        const std::string handle =
            "/org/freedesktop/portal/desktop/request/" + sender + "/" + r.options["handle_token"];
        {
            // Stored before anything is sent back, so a test finds the request as soon as its
            // prompt has returned. The lock pairs with requests(), which the test calls from its
            // own thread.
            std::lock_guard lock(self->mutex_);
            self->requests_.push_back(r);
        }
        DBusMessage* reply = dbus_message_new_method_return(msg);
        const char* h = handle.c_str();
        dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &h, DBUS_TYPE_INVALID);
        dbus_connection_send(c, reply, nullptr);
        dbus_message_unref(reply);
        // The user's answer, as the portal signals it on the request object.
        DBusMessage* sig = dbus_message_new_signal(handle.c_str(), "org.freedesktop.portal.Request", "Response");
        // Addressed to the caller alone, not broadcast to the bus.
        dbus_message_set_destination(sig, dbus_message_get_sender(msg));
        DBusMessageIter out, results, entry, var, list;
        dbus_message_iter_init_append(sig, &out);
        dbus_message_iter_append_basic(&out, DBUS_TYPE_UINT32, &self->response_);
        dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "{sv}", &results);
        // URIs accompany a choice only. For a cancel or another response the dictionary is still
        // opened and closed, but stays empty, so the signal keeps the same signature.
        if (self->response_ == 0) {
            const char* key = "uris";
            dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
            // For strings libdbus takes the address of the pointer, not the pointer itself, hence
            // the local variables here and in the loop.
            dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
            dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &var);
            dbus_message_iter_open_container(&var, DBUS_TYPE_ARRAY, "s", &list);
            for (const auto& u : self->uris_) {
                const char* s = u.c_str();
                dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &s);
            }
            // Containers are closed from the innermost outwards; libdbus needs this order to
            // complete the lengths of the nested values.
            dbus_message_iter_close_container(&var, &list);
            dbus_message_iter_close_container(&entry, &var);
            dbus_message_iter_close_container(&results, &entry);
        }
        dbus_message_iter_close_container(&out, &results);
        // Sending merely queues the message. It goes out when the portal's loop next reads and
        // writes on the connection.
        dbus_connection_send(c, sig, nullptr);
        dbus_message_unref(sig);
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    // Returns a copy made under the lock, so the caller can look through it while the portal's
    // thread goes on adding requests.
    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    std::unique_ptr<tesk::platform::testing::PrivateBus> bus_;
    DBusConnection* portal_ = nullptr;
    // Set by the test's thread and read by the portal's thread in its loop condition, hence
    // atomic.
    std::atomic<bool> portal_stop_{false};
    std::thread portal_thread_;
    dbus_uint32_t response_ = 0;
    std::vector<std::string> uris_;
    bool chooser_ = true;
    std::mutex mutex_;
    // Grows over the whole test, also across a restart of the portal, so the latest request is at
    // the back.
    std::vector<Request> requests_;
};

TEST_F(PortalTest, TheDesktopsChooserIsAskedFirst) {
    install_fake("zenity");
    // zenity's answer differs from the portal's, so the returned path shows which of the two was
    // asked.
    answer("/from/zenity.apk\n", 0);
    // The first URI checks the decoding: "%20" becomes a space, and "%C3%A9" becomes the two bytes
    // of one UTF-8 letter. The second is not a file URI and must be missing from the result.
    start_portal(0, {"file:///home/u/My%20Apps/app%C3%A9.apk", "https://example.com/not-a-file"});
    auto r = prompt_open_paths({.title = "Pilih File APK untuk Diinstall ke Android", .filters = APK_FILTERS});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, std::vector<fs::path>{"/home/u/My Apps/app\xC3\xA9.apk"});
    EXPECT_FALSE(fs::exists(dir_ / "argv")) << "zenity must not be asked when the portal answers";
    const auto reqs = requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "OpenFile");
    EXPECT_EQ(reqs[0].title, "Pilih File APK untuk Diinstall ke Android");
    EXPECT_EQ(reqs[0].options.at("filters"), "Android APK (*.apk)=*.apk *.APK|Semua File (*.*)=*");
    // An option at its default is left out of the request, not sent as false.
    EXPECT_FALSE(reqs[0].options.contains("multiple"));

    // Several files; and the save chooser gets the current name and its folder.
    stop_portal();
    // stop_portal leaves the flag set, and the next portal's thread would end before it handled a
    // call.
    portal_stop_ = false;
    start_portal(0, {"file:///a/one.txt", "file:///b/two.apk"});
    r = prompt_open_paths({.title = "Kirim", .multiple = true});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, (std::vector<fs::path>{"/a/one.txt", "/b/two.apk"}));
    EXPECT_EQ(requests().back().options.at("multiple"), "true");
    // The portal still answers with both URIs, though a save has one result: the first is taken.
    // "/a/one.txt" has an extension already, so "json" is not added to it.
    auto s = prompt_save_path({.title = "Simpan", .initial = dir_ / "PUBG_Mobile.json", .default_extension = "json"});
    ASSERT_TRUE(s.has_value()) << s.error().message;
    EXPECT_EQ(*s, fs::path("/a/one.txt"));
    EXPECT_EQ(requests().back().method, "SaveFile");
    EXPECT_EQ(requests().back().options.at("current_name"), "PUBG_Mobile.json");
    // The portal's interface asks for the folder as a NUL-terminated byte string, so the
    // terminator counts as part of the value.
    EXPECT_EQ(requests().back().options.at("current_folder"), dir_.string() + std::string(1, '\0'));
}

TEST_F(PortalTest, ACancelInThePortalIsACancelAndAMissingChooserFallsBack) {
    install_fake("zenity");
    answer("/from/zenity.apk\n", 0);
    // Response 1 is the user's cancel. It must come back as an empty list, although zenity stands
    // ready with a path.
    start_portal(1, {});
    auto r = prompt_open_paths({.filters = APK_FILTERS});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_TRUE(r->empty());
    EXPECT_FALSE(fs::exists(dir_ / "argv")) << "a cancel is the user's answer, not a reason to ask again";

    // A portal that cannot show a chooser (response 2, or no chooser interface), and no portal
    // at all: zenity is asked.
    struct Case {
        const char* name;
        std::function<void()> set_up;
    };
    const Case cases[] = {
        {"response-2", [&] { start_portal(2, {}); }},
        {"no-chooser-interface", [&] { start_portal(0, {"file:///x"}, false); }},
        {"no-portal", [] {}},
    };
    for (const auto& c : cases) {
        stop_portal();
        portal_stop_ = false;
        // Without this, the record from the previous case would satisfy the check that zenity was
        // asked in this one.
        fs::remove(dir_ / "argv");
        c.set_up();
        r = prompt_open_paths({.filters = APK_FILTERS});
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
        EXPECT_EQ(*r, std::vector<fs::path>{"/from/zenity.apk"}) << c.name;
        EXPECT_TRUE(fs::exists(dir_ / "argv")) << c.name;
    }
    // Nothing that answers at all.
    fs::remove(dir_ / "bin" / "zenity");
    // The last case left no portal on the bus, and kdialog was never installed, so removing zenity
    // takes away the last chooser.
    r = prompt_open_paths({});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ShellError::Kind::NoProgram);
}

// ---- the tests' own session bus ----

// Ready means it takes a connection at once; a daemon that cannot listen is not ready, and the
// wait for it ends with it.
TEST(PrivateBus, ReadyTakesAConnectionAndAFailedStartIsNotReady) {
    const fs::path dir = fs::temp_directory_path() / ("tesk-private-bus-" + std::to_string(::getpid()));
    // PrivateBus starts the daemon by this fixed path, so without it the first half of the test
    // could not succeed.
    if (!fs::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "no dbus-daemon";
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
        // The inner scope ends the daemon, and waits for its exit, before the folder with its
        // socket is deleted.
        tesk::platform::testing::PrivateBus bus(dir / "bus");
        ASSERT_TRUE(bus.ready());
        // Connects once, with no retry: a daemon that reported itself ready too early would fail
        // here.
        DBusConnection* c = dbus_connection_open_private(bus.address().c_str(), nullptr);
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(dbus_bus_register(c, nullptr));
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
    // A socket cannot be created in a folder that does not exist, so the daemon exits without
    // printing an address. The constructor then reads the end of the pipe and returns with ready()
    // false instead of blocking.
    tesk::platform::testing::PrivateBus nowhere(dir / "no-such-folder" / "bus");
    EXPECT_FALSE(nowhere.ready());
    fs::remove_all(dir);
}

// ---- tray ----

// One private session bus for the whole suite (libdbus reads the bus address once per process).
class TrayTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test. The address is in the environment before any icon
    // is shown, and stays the same for all tests of the suite.
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("tesk-tray-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        bus_ = std::make_unique<tesk::platform::testing::PrivateBus>(dir_ / "bus");
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    }
    // The daemon is stopped before the folder that holds its socket is removed.
    static void TearDownTestSuite() {
        bus_.reset();
        fs::remove_all(dir_);
    }
    void SetUp() override {
        if (!bus_ || !bus_->ready()) GTEST_SKIP() << "dbus-daemon could not be started";
        // Each test gets a client connection of its own, through which it acts as the desktop
        // talking to the icon.
        client_ = connect();
        ASSERT_NE(client_, nullptr);
    }
    // An icon is local to its test's body, so it is already destroyed when this runs. The client
    // is null when the set-up was skipped.
    void TearDown() override {
        stop_watcher();
        if (client_ != nullptr) {
            dbus_connection_close(client_);
            dbus_connection_unref(client_);
        }
    }

    static DBusConnection* connect() {
        DBusConnection* c = dbus_connection_open_private(bus_->address().c_str(), nullptr);
        if (c == nullptr) return nullptr;
        // With this setting on, libdbus ends the whole process when the connection drops, which
        // would take the test run with it once the bus is stopped.
        dbus_connection_set_exit_on_disconnect(c, FALSE);
        if (!dbus_bus_register(c, nullptr)) return nullptr;
        return c;
    }

    // A stand-in for the desktop's tray host: owns the watcher name and records registrations.
    void start_watcher() {
        watcher_ = connect();
        ASSERT_NE(watcher_, nullptr);
        // An icon can register only while this name has an owner, so a test has to call
        // start_watcher before it shows one.
        ASSERT_EQ(
            dbus_bus_request_name(watcher_, "org.kde.StatusNotifierWatcher", DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr),
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER);
        static const DBusObjectPathVTable vtable{nullptr, &TrayTest::on_watcher_message, nullptr, nullptr, nullptr,
                                                 nullptr};
        ASSERT_TRUE(dbus_connection_register_object_path(watcher_, "/StatusNotifierWatcher", &vtable, this));
        watcher_thread_ = std::thread([this] {
            while (!watcher_stop_ && dbus_connection_read_write_dispatch(watcher_, 50)) {}
        });
    }
    void stop_watcher() {
        watcher_stop_ = true;
        // The thread dispatches on the watcher's connection, so it has to end before that
        // connection is closed. This also ends its access to the fixture's members.
        if (watcher_thread_.joinable()) watcher_thread_.join();
        if (watcher_ != nullptr) {
            dbus_connection_close(watcher_);
            dbus_connection_unref(watcher_);
            watcher_ = nullptr;
        }
    }
    static DBusHandlerResult on_watcher_message(DBusConnection* c, DBusMessage* msg, void* data) {
        auto* self = static_cast<TrayTest*>(data);
        if (!dbus_message_is_method_call(msg, "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem"))
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        const char* service = nullptr;
        if (dbus_message_get_args(msg, nullptr, DBUS_TYPE_STRING, &service, DBUS_TYPE_INVALID)) {
            // The name is stored before the reply is sent, because the test reads the list as soon
            // as the icon has been shown, without waiting.
            std::lock_guard lock(self->mutex_);
            self->registered_.push_back(service);
        }
        DBusMessage* reply = dbus_message_new_method_return(msg);
        dbus_connection_send(c, reply, nullptr);
        dbus_message_unref(reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    // Takes the arguments as libdbus does: a type, then the address of the value, repeated and
    // ended by DBUS_TYPE_INVALID. The caller owns the returned reply and must unref it.
    DBusMessage* call(const std::string& name, const char* iface, const char* method, int first_type, ...) {
        DBusMessage* m = dbus_message_new_method_call(name.c_str(), "/StatusNotifierItem", iface, method);
        va_list ap;
        va_start(ap, first_type);
        dbus_message_append_args_valist(m, first_type, ap);
        va_end(ap);
        // Waits at most three seconds and gives null both for a timeout and for an error reply, so
        // a non-null result means that the icon answered the call.
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(client_, m, 3000, nullptr);
        dbus_message_unref(m);
        return reply;
    }

    // `n` counts all events since the test began. The condition is checked before waiting, so
    // events that came in earlier are not missed; false means that five seconds went by without
    // enough of them.
    bool wait_events(std::size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return events_.size() >= n; });
    }

    static inline fs::path dir_;
    static inline std::unique_ptr<tesk::platform::testing::PrivateBus> bus_;
    DBusConnection* client_ = nullptr;
    DBusConnection* watcher_ = nullptr;
    std::atomic<bool> watcher_stop_{false};
    std::thread watcher_thread_;
    // Guards both lists below, which are filled by callbacks and read by the test's thread.
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> registered_;
    std::vector<TrayEvent> events_;
};

TEST_F(TrayTest, IconRegistersAnswersTheHostAndReportsClicks) {
    start_watcher();
    // The callback holds a pointer to the fixture, which is valid for as long as needed: the icon
    // is a local of the test and goes first. It locks because events need not arrive on the test's
    // thread.
    auto icon = TrayIcon::show({.tooltip = "Tesk Halvane — Klik untuk buka kembali"}, [this](TrayEvent e) {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
        cv_.notify_all();
    });
    ASSERT_TRUE(icon.has_value()) << icon.error().message;
    const std::string name = (*icon)->bus_name();
    {
        std::lock_guard lock(mutex_);
        // The item must register exactly once, under the bus name that it reports; the host uses
        // that name to reach it.
        EXPECT_EQ(registered_, std::vector<std::string>{name});
    }

    const char* iface = "org.kde.StatusNotifierItem";
    const char* prop = "ToolTip";
    DBusMessage* reply = call(name, "org.freedesktop.DBus.Properties", "Get", DBUS_TYPE_STRING, &iface,
                              DBUS_TYPE_STRING, &prop, DBUS_TYPE_INVALID);
    ASSERT_NE(reply, nullptr);
    DBusMessageIter it, v, st;
    dbus_message_iter_init(reply, &it);
    ASSERT_EQ(dbus_message_iter_get_arg_type(&it), DBUS_TYPE_VARIANT);
    dbus_message_iter_recurse(&it, &v);
    ASSERT_EQ(dbus_message_iter_get_arg_type(&v), DBUS_TYPE_STRUCT);
    // The tooltip is a structure of icon name, pictures, title and text. Two steps forward lead to
    // the title, which carries the caption given to show().
    dbus_message_iter_recurse(&v, &st);
    dbus_message_iter_next(&st);  // icon name
    dbus_message_iter_next(&st);  // pixmaps
    const char* tip = nullptr;
    dbus_message_iter_get_basic(&st, &tip);
    // The text lies inside the reply, so it is compared before the reply is released.
    EXPECT_STREQ(tip, "Tesk Halvane — Klik untuk buka kembali");
    dbus_message_unref(reply);

    reply = call(name, "org.freedesktop.DBus.Properties", "GetAll", DBUS_TYPE_STRING, &iface, DBUS_TYPE_INVALID);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(dbus_message_get_type(reply), DBUS_MESSAGE_TYPE_METHOD_RETURN);
    dbus_message_unref(reply);

    // The click position. The variables have the exact D-Bus type because libdbus reads them
    // through their addresses.
    dbus_int32_t x = 10, y = 20;
    for (const char* method : {"Activate", "ContextMenu", "SecondaryActivate"}) {
        reply = call(name, iface, method, DBUS_TYPE_INT32, &x, DBUS_TYPE_INT32, &y, DBUS_TYPE_INVALID);
        ASSERT_NE(reply, nullptr) << method;
        dbus_message_unref(reply);
    }
    // A reply to the click does not prove that the callback has already run, so the events are
    // awaited before they are compared.
    ASSERT_TRUE(wait_events(3));
    {
        std::lock_guard lock(mutex_);
        // Compares the order as well: the three calls were made one after another, each waiting
        // for its reply.
        EXPECT_EQ(events_,
                  (std::vector<TrayEvent>{TrayEvent::Activate, TrayEvent::ContextMenu, TrayEvent::SecondaryActivate}));
    }

    icon->reset();  // hiding drops the bus name, which tells the host to remove the icon
    // Asks the bus itself whether the name still has an owner, directly after the reset, so the
    // name must be released by the time the reset returns.
    EXPECT_FALSE(dbus_bus_name_has_owner(client_, name.c_str(), nullptr));
}

TEST_F(TrayTest, TheIconsOwnPicturesWinOverATheme) {
    start_watcher();
    // Two pixels wide and one high, at four bytes a pixel: 2 * 1 * 4 = 8 bytes. All the values
    // differ, so a swapped or dropped byte would show.
    const TrayPixmap pm{2, 1, {255, 10, 20, 30, 128, 40, 50, 60}};
    auto icon = TrayIcon::show({.tooltip = "x", .pixmaps = {pm}}, [](TrayEvent) {});
    ASSERT_TRUE(icon.has_value()) << icon.error().message;
    const std::string name = (*icon)->bus_name();
    const char* iface = "org.kde.StatusNotifierItem";
    auto get = [&](const char* prop) {
        // `prop` is the lambda's own parameter, so its address is good for the whole call, which
        // blocks until the reply is there.
        return call(name, "org.freedesktop.DBus.Properties", "Get", DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &prop,
                    DBUS_TYPE_INVALID);
    };
    DBusMessage* reply = get("IconPixmap");
    ASSERT_NE(reply, nullptr);
    DBusMessageIter it, v, list, st, bytes;
    dbus_message_iter_init(reply, &it);
    dbus_message_iter_recurse(&it, &v);
    ASSERT_EQ(dbus_message_iter_get_arg_type(&v), DBUS_TYPE_ARRAY);
    // The value is an array of (width, height, bytes), and the iterators descend one level at a
    // time: variant, array, structure, bytes.
    dbus_message_iter_recurse(&v, &list);
    ASSERT_EQ(dbus_message_iter_get_arg_type(&list), DBUS_TYPE_STRUCT);
    dbus_message_iter_recurse(&list, &st);
    dbus_int32_t w = 0, h = 0;
    dbus_message_iter_get_basic(&st, &w);
    dbus_message_iter_next(&st);
    dbus_message_iter_get_basic(&st, &h);
    dbus_message_iter_next(&st);
    dbus_message_iter_recurse(&st, &bytes);
    const unsigned char* data = nullptr;
    int n = 0;
    // Gives a pointer into the reply and a length, without copying, so the bytes must be compared
    // before the reply is released.
    dbus_message_iter_get_fixed_array(&bytes, &data, &n);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    // The bytes must arrive in the order in which they were given, with no conversion on the way.
    EXPECT_EQ(std::vector<std::uint8_t>(data, data + n), pm.argb);
    dbus_message_iter_next(&list);
    EXPECT_EQ(dbus_message_iter_get_arg_type(&list), DBUS_TYPE_INVALID) << "one picture given, one served";
    dbus_message_unref(reply);

    reply = get("IconName");
    ASSERT_NE(reply, nullptr);
    dbus_message_iter_init(reply, &it);
    dbus_message_iter_recurse(&it, &v);
    const char* icon_name = nullptr;
    dbus_message_iter_get_basic(&v, &icon_name);
    EXPECT_STREQ(icon_name, "") << "a theme name would be shown in place of the pictures";
    dbus_message_unref(reply);
}

TEST_F(TrayTest, WithoutATrayHostTheIconIsReportedUnavailable) {
    // No watcher was started, so the bus works but nobody owns the tray host's name. This has to
    // come back as an error from show(), not as an icon that nobody displays.
    auto icon = TrayIcon::show({.tooltip = "x"}, [](TrayEvent) {});
    ASSERT_FALSE(icon.has_value());
    EXPECT_EQ(icon.error().kind, ShellError::Kind::TrayUnavailable);
    // Just the beginning of the message is fixed; what follows it may vary with the cause.
    EXPECT_TRUE(icon.error().message.starts_with("tray not available on this desktop")) << icon.error().message;
}

}  // namespace
