// The shell services against fake desktop programs placed alone on PATH: each fake records the
// argument vector it was given (NUL-separated) and answers with a canned output and exit code.
#include <gtest/gtest.h>

#include <dbus/dbus.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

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
#include "tesk-platform/shell/open_url.hpp"
#include "tesk-platform/shell/path_prompt.hpp"
#include "tesk-platform/shell/tray.hpp"

namespace fs = std::filesystem;
using namespace tesk::platform;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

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

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tesk-shell-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bin");
        const char* path = std::getenv("PATH");
        saved_path_ = path != nullptr ? path : "";
        ::setenv("PATH", (dir_ / "bin").c_str(), 1);
        answer("", 0);
    }
    void TearDown() override {
        ::setenv("PATH", saved_path_.c_str(), 1);
        fs::remove_all(dir_);
    }

    // A fake program that records its argv and its standard streams, then prints the canned
    // answer and exits with the canned code. It uses only shell built-ins and absolute paths.
    void install_fake(const std::string& name) {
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
        fs::permissions(script, fs::perms::owner_all);
    }
    void answer(const std::string& out, int code) {
        write_file(dir_ / "answer", out);
        write_file(dir_ / "code", std::to_string(code) + "\n");
    }
    std::vector<std::string> recorded_argv() const { return split_nul(read_file(dir_ / "argv")); }
    // For detached programs: waits (bounded) until the fake has written its record.
    bool wait_for_record() const {
        for (int i = 0; i < 500; ++i) {
            if (fs::exists(dir_ / "argv")) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    fs::path dir_;
    std::string saved_path_;
};

// ---- display settings ----

TEST_F(ShellTest, DisplaySettingsStartsTheFirstInstalledToolByArgv) {
    auto r = open_display_settings();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ShellError::Kind::NoProgram);

    install_fake("arandr");
    install_fake("cinnamon-settings");
    ASSERT_TRUE(open_display_settings().has_value());
    ASSERT_TRUE(wait_for_record());
    EXPECT_EQ(recorded_argv(), std::vector<std::string>{"display"});  // cinnamon comes before arandr
}

// ---- open_url ----

TEST_F(ShellTest, OpenUrlPassesTheTextAsOneArgumentWithNullStreams) {
    install_fake("xdg-open");
    const std::string url = "https://example.com/a b?x=1&y='2';touch \"$HOME/pwned\" `id`";
    ASSERT_TRUE(open_url(url).has_value());
    ASSERT_TRUE(wait_for_record());
    EXPECT_EQ(recorded_argv(), std::vector<std::string>{url});
    EXPECT_EQ(read_file(dir_ / "fds"), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST_F(ShellTest, OpenUrlRefusesUnsafeOrMissingInputAndAMissingOpener) {
    install_fake("xdg-open");
    for (const std::string bad : {"", "-", "--help", "-e sh"}) {
        auto r = open_url(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().kind, ShellError::Kind::InvalidArgument) << bad;
    }
    EXPECT_FALSE(open_url(std::string("a\0b", 3)).has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(dir_ / "argv")) << "a refused URL must not start the opener";

    fs::remove(dir_ / "bin" / "xdg-open");
    auto r = open_url("https://example.com");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ShellError::Kind::NoProgram);
}

TEST_F(ShellTest, OpenUrlDoesNotWaitForTheOpener) {
    const fs::path script = dir_ / "bin" / "xdg-open";
    write_file(script, "#!/bin/sh\necho $$ > '" + (dir_ / "pid.tmp").string() + "'\n/bin/mv '" +
                           (dir_ / "pid.tmp").string() + "' '" + (dir_ / "pid").string() + "'\nexec /bin/sleep 30\n");
    fs::permissions(script, fs::perms::owner_all);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(open_url("https://example.com").has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    for (int i = 0; i < 500 && !fs::exists(dir_ / "pid"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const pid_t pid = std::stoi(read_file(dir_ / "pid"));
    ASSERT_GT(pid, 0);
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

TEST_F(ShellTest, ZenityOpenMultipleSplitsTheAnswerOnNewlines) {
    install_fake("zenity");
    answer("/a/one.txt\n/b/two|three.apk\n", 0);
    auto r = prompt_open_paths({.title = "Kirim", .multiple = true});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, (std::vector<fs::path>{"/a/one.txt", "/b/two|three.apk"}));
    EXPECT_EQ(recorded_argv(),
              (std::vector<std::string>{"--file-selection", "--multiple", "--separator=\n", "--title=Kirim"}));
}

TEST_F(ShellTest, ZenityFolderPromptAndHostileTitleStayOneArgument) {
    install_fake("zenity");
    fs::create_directories(dir_ / "start");
    answer("/chosen/folder\n", 0);
    const std::string title = "$(touch pwned); --help";
    auto r =
        prompt_open_paths({.title = title, .filters = APK_FILTERS, .initial = dir_ / "start", .directories = true});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, std::vector<fs::path>{"/chosen/folder"});
    EXPECT_EQ(recorded_argv(), (std::vector<std::string>{"--file-selection", "--directory", "--title=" + title,
                                                         "--filename=" + (dir_ / "start").string() + "/"}));
}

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

TEST_F(ShellTest, CancelIsAnEmptyAnswerAndOtherExitCodesAreErrors) {
    install_fake("zenity");
    answer("", 1);
    auto open = prompt_open_paths({.multiple = true});
    ASSERT_TRUE(open.has_value());
    EXPECT_TRUE(open->empty());
    auto save = prompt_save_path({});
    ASSERT_TRUE(save.has_value());
    EXPECT_FALSE(save->has_value());

    for (int code : {5, 255}) {
        answer("/ignored\n", code);
        auto r = prompt_open_paths({});
        ASSERT_FALSE(r.has_value()) << code;
        EXPECT_EQ(r.error().kind, ShellError::Kind::DialogFailed);
    }
}

TEST_F(ShellTest, KDialogIsTheFallbackWhenZenityIsMissing) {
    install_fake("kdialog");
    answer("/x/a.apk\n/x/b.bin\n", 0);
    auto r = prompt_open_paths({.title = "Kirim", .filters = APK_FILTERS, .initial = "/srv/files", .multiple = true});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, (std::vector<fs::path>{"/x/a.apk", "/x/b.bin"}));
    EXPECT_EQ(recorded_argv(),
              (std::vector<std::string>{"--title=Kirim", "--multiple", "--separate-output", "--getopenfilename",
                                        "/srv/files", "*.apk *.APK|Android APK (*.apk)\n*|Semua File (*.*)"}));

    fs::remove(dir_ / "argv");
    answer("/x/out.json\n", 0);
    auto s = prompt_save_path({.initial = "/srv/out.json"});
    ASSERT_TRUE(s.has_value()) << s.error().message;
    EXPECT_EQ(*s, fs::path("/x/out.json"));
    EXPECT_EQ(recorded_argv(), (std::vector<std::string>{"--getsavefilename", "/srv/out.json"}));
}

TEST_F(ShellTest, NoDialogProgramIsAnError) {
    auto r = prompt_open_paths({});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ShellError::Kind::NoProgram);
    auto s = prompt_save_path({});
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().kind, ShellError::Kind::NoProgram);
}

// ---- tray ----

// One private session bus for the whole suite (libdbus reads the bus address once per process).
class TrayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("tesk-tray-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        address_ = "unix:path=" + (dir_ / "bus").string();
        std::vector<std::string> args{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&daemon_pid_, "/usr/bin/dbus-daemon", nullptr, nullptr, argv.data(), environ) != 0) {
            daemon_pid_ = 0;
            return;
        }
        for (int i = 0; i < 500 && !fs::exists(dir_ / "bus"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    static void TearDownTestSuite() {
        if (daemon_pid_ > 0) {
            ::kill(daemon_pid_, SIGTERM);
            ::waitpid(daemon_pid_, nullptr, 0);
        }
        fs::remove_all(dir_);
    }
    void SetUp() override {
        if (daemon_pid_ <= 0 || !fs::exists(dir_ / "bus")) GTEST_SKIP() << "dbus-daemon could not be started";
        client_ = connect();
        ASSERT_NE(client_, nullptr);
    }
    void TearDown() override {
        stop_watcher();
        if (client_ != nullptr) {
            dbus_connection_close(client_);
            dbus_connection_unref(client_);
        }
    }

    static DBusConnection* connect() {
        DBusConnection* c = dbus_connection_open_private(address_.c_str(), nullptr);
        if (c == nullptr) return nullptr;
        dbus_connection_set_exit_on_disconnect(c, FALSE);
        if (!dbus_bus_register(c, nullptr)) return nullptr;
        return c;
    }

    // A stand-in for the desktop's tray host: owns the watcher name and records registrations.
    void start_watcher() {
        watcher_ = connect();
        ASSERT_NE(watcher_, nullptr);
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
            std::lock_guard lock(self->mutex_);
            self->registered_.push_back(service);
        }
        DBusMessage* reply = dbus_message_new_method_return(msg);
        dbus_connection_send(c, reply, nullptr);
        dbus_message_unref(reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    DBusMessage* call(const std::string& name, const char* iface, const char* method, int first_type, ...) {
        DBusMessage* m = dbus_message_new_method_call(name.c_str(), "/StatusNotifierItem", iface, method);
        va_list ap;
        va_start(ap, first_type);
        dbus_message_append_args_valist(m, first_type, ap);
        va_end(ap);
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(client_, m, 3000, nullptr);
        dbus_message_unref(m);
        return reply;
    }

    bool wait_events(std::size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return events_.size() >= n; });
    }

    static inline fs::path dir_;
    static inline std::string address_;
    static inline pid_t daemon_pid_ = 0;
    DBusConnection* client_ = nullptr;
    DBusConnection* watcher_ = nullptr;
    std::atomic<bool> watcher_stop_{false};
    std::thread watcher_thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> registered_;
    std::vector<TrayEvent> events_;
};

TEST_F(TrayTest, IconRegistersAnswersTheHostAndReportsClicks) {
    start_watcher();
    auto icon = TrayIcon::show({.tooltip = "Tesk Halvane — Klik untuk buka kembali"}, [this](TrayEvent e) {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
        cv_.notify_all();
    });
    ASSERT_TRUE(icon.has_value()) << icon.error().message;
    const std::string name = (*icon)->bus_name();
    {
        std::lock_guard lock(mutex_);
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
    dbus_message_iter_recurse(&v, &st);
    dbus_message_iter_next(&st);  // icon name
    dbus_message_iter_next(&st);  // pixmaps
    const char* tip = nullptr;
    dbus_message_iter_get_basic(&st, &tip);
    EXPECT_STREQ(tip, "Tesk Halvane — Klik untuk buka kembali");
    dbus_message_unref(reply);

    reply = call(name, "org.freedesktop.DBus.Properties", "GetAll", DBUS_TYPE_STRING, &iface, DBUS_TYPE_INVALID);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(dbus_message_get_type(reply), DBUS_MESSAGE_TYPE_METHOD_RETURN);
    dbus_message_unref(reply);

    dbus_int32_t x = 10, y = 20;
    for (const char* method : {"Activate", "ContextMenu", "SecondaryActivate"}) {
        reply = call(name, iface, method, DBUS_TYPE_INT32, &x, DBUS_TYPE_INT32, &y, DBUS_TYPE_INVALID);
        ASSERT_NE(reply, nullptr) << method;
        dbus_message_unref(reply);
    }
    ASSERT_TRUE(wait_events(3));
    {
        std::lock_guard lock(mutex_);
        EXPECT_EQ(events_,
                  (std::vector<TrayEvent>{TrayEvent::Activate, TrayEvent::ContextMenu, TrayEvent::SecondaryActivate}));
    }

    icon->reset();  // hiding drops the bus name, which tells the host to remove the icon
    EXPECT_FALSE(dbus_bus_name_has_owner(client_, name.c_str(), nullptr));
}

TEST_F(TrayTest, WithoutATrayHostTheIconIsReportedUnavailable) {
    auto icon = TrayIcon::show({.tooltip = "x"}, [](TrayEvent) {});
    ASSERT_FALSE(icon.has_value());
    EXPECT_EQ(icon.error().kind, ShellError::Kind::TrayUnavailable);
    EXPECT_TRUE(icon.error().message.starts_with("tray not available on this desktop")) << icon.error().message;
}

}  // namespace
