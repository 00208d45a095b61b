/*
 * Asks the user for files or folders to open, or for a name to save under. A request goes first to
 * the desktop portal over a private D-Bus connection; if the portal cannot serve it, zenity or
 * kdialog is run and its output is split into paths. A cancel travels as an empty result rather
 * than an error, and it ends the search for a chooser. Saving adds a loop on top, which appends
 * the default extension and asks before the resulting file is replaced. The calls block until the
 * user has answered.
 */
#include "tesk-platform/shell/path_prompt.hpp"

#include <dbus/dbus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "tesk-platform/shell/child.hpp"

namespace tesk::platform {
namespace {

// Selects the argument style, since the two programs take the same request in different forms.
enum class Dialog { Zenity, KDialog };

// ---- the desktop portal ----

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* CHOOSER_INTERFACE = "org.freedesktop.portal.FileChooser";
constexpr const char* REQUEST_INTERFACE = "org.freedesktop.portal.Request";
// The portal is started on demand by the bus; its first answer may take a while.
constexpr int PORTAL_CALL_TIMEOUT_MS = 10000;

// Makes the request token unique within the process; it is atomic so that prompts on several
// threads at once cannot draw the same number.
std::atomic<unsigned> g_request_counter{0};

// What asking the portal came to: paths chosen, a cancel, or no portal chooser at all.
struct PortalAnswer {
    // Unavailable is the default, so each early `return {}` in ask_portal() sends the caller on to
    // the dialog programs.
    enum class Kind { Chosen, Cancelled, Unavailable } kind = Kind::Unavailable;
    std::vector<std::filesystem::path> paths;
};

// A private connection to the session bus named by the environment (read on every call).
struct Bus {
    // Stays null when there is no usable bus; callers must test it before use.
    DBusConnection* conn = nullptr;
    Bus() {
        // libdbus has to be made thread-safe before connections are used from several threads; the
        // static runs this once per process.
        static const bool threads_ready = dbus_threads_init_default() != FALSE;
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!threads_ready || address == nullptr || *address == '\0') return;
        DBusError err;
        dbus_error_init(&err);
        conn = dbus_connection_open_private(address, &err);
        if (conn != nullptr) {
            // Keeps libdbus from ending the whole process when the session bus goes away.
            dbus_connection_set_exit_on_disconnect(conn, FALSE);
            // Without registration the connection has no unique name and the bus would not route
            // calls for it, so a failure here leaves `conn` null.
            if (!dbus_bus_register(conn, &err)) close();
        }
        dbus_error_free(&err);
    }
    ~Bus() { close(); }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
    // A private connection must be closed explicitly before its last reference is dropped.
    // Clearing the pointer lets the destructor run after an earlier close without releasing it
    // twice.
    void close() {
        if (conn == nullptr) return;
        dbus_connection_close(conn);
        dbus_connection_unref(conn);
        conn = nullptr;
    }
};

void append_string(DBusMessageIter* it, const std::string& s) {
    // libdbus takes the address of the value, which for a string is the address of the char
    // pointer.
    const char* c = s.c_str();
    dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &c);
}

// Opens "{sv}" entry `key` with a variant of `signature`; the caller fills and closes both.
struct Entry {
    DBusMessageIter entry, value;
    DBusMessageIter* dict;
    Entry(DBusMessageIter* d, const char* key, const char* signature) : dict(d) {
        dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &value);
    }
    // Containers are closed from the inside out. Until this has run, nothing else may be appended
    // to `dict`, so an Entry must go out of scope before the next one is opened.
    ~Entry() {
        dbus_message_iter_close_container(&entry, &value);
        dbus_message_iter_close_container(dict, &entry);
    }
};

std::vector<std::string> globs_of(const FileFilter& f);

// One filter as the portal takes it: (caption, [(0, glob), ...]).
void append_filter(DBusMessageIter* it, const FileFilter& f) {
    DBusMessageIter st, list;
    dbus_message_iter_open_container(it, DBUS_TYPE_STRUCT, nullptr, &st);
    append_string(&st, f.caption);
    dbus_message_iter_open_container(&st, DBUS_TYPE_ARRAY, "(us)", &list);
    for (const auto& glob : globs_of(f)) {
        DBusMessageIter pair;
        const dbus_uint32_t kind = 0;  // a glob pattern
        dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &pair);
        dbus_message_iter_append_basic(&pair, DBUS_TYPE_UINT32, &kind);
        append_string(&pair, glob);
        dbus_message_iter_close_container(&list, &pair);
    }
    dbus_message_iter_close_container(&st, &list);
    dbus_message_iter_close_container(it, &st);
}

void append_bool(DBusMessageIter* dict, const char* key, bool value) {
    Entry e(dict, key, "b");
    // D-Bus booleans are 32 bits wide in libdbus; passing the address of a C++ bool would make it
    // read past the object.
    const dbus_bool_t b = value ? TRUE : FALSE;
    dbus_message_iter_append_basic(&e.value, DBUS_TYPE_BOOLEAN, &b);
}

// A folder as the portal takes it: the path's bytes with a closing NUL.
void append_folder(DBusMessageIter* dict, const std::filesystem::path& folder) {
    Entry e(dict, "current_folder", "ay");
    DBusMessageIter bytes;
    std::string text = folder.string();
    const char* data = text.c_str();
    dbus_message_iter_open_container(&e.value, DBUS_TYPE_ARRAY, "y", &bytes);
    // The length counts the closing NUL: "/home/u" is sent as 8 bytes.
    dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data, static_cast<int>(text.size() + 1));
    dbus_message_iter_close_container(&e.value, &bytes);
}

std::string absolute_text(const std::filesystem::path& p);

// Writes the a{sv} options that end both portal calls. `token` must be the one from which
// ask_portal() built the handle it listens on. The extra scopes below close one dictionary entry
// before the next is opened.
void append_options(DBusMessageIter* it, const PathPromptOptions& o, bool save, const std::string& token) {
    DBusMessageIter dict;
    dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "{sv}", &dict);
    {
        Entry e(&dict, "handle_token", "s");
        append_string(&e.value, token);
    }
    if (!save) {
        if (o.multiple && !o.directories) append_bool(&dict, "multiple", true);
        if (o.directories) append_bool(&dict, "directory", true);
    }
    // Filters are left out when folders are picked, as they describe file names.
    if (!o.filters.empty() && !(o.directories && !save)) {
        {
            Entry e(&dict, "filters", "a(sa(us))");
            DBusMessageIter list;
            dbus_message_iter_open_container(&e.value, DBUS_TYPE_ARRAY, "(sa(us))", &list);
            for (const auto& f : o.filters) append_filter(&list, f);
            dbus_message_iter_close_container(&e.value, &list);
        }
        // Preselects the first filter, written exactly as in the list above so that the portal can
        // match the two.
        Entry e(&dict, "current_filter", "(sa(us))");
        append_filter(&e.value, o.filters.front());
    }
    if (!o.initial.empty()) {
        std::error_code ec;
        // Made absolute because the portal is another process with a working folder of its own.
        const std::filesystem::path start(absolute_text(o.initial));
        if (std::filesystem::is_directory(start, ec)) {
            append_folder(&dict, start);
        } else if (save) {
            // When saving, a start that is not a folder is taken as a proposed file name. For
            // /home/u/a.apk the name sent is "a.apk", and /home/u follows below as the folder if
            // it exists.
            Entry e(&dict, "current_name", "s");
            append_string(&e.value, start.filename().string());
        }
        if (save && !std::filesystem::is_directory(start, ec) && std::filesystem::is_directory(start.parent_path(), ec))
            append_folder(&dict, start.parent_path());
    }
    dbus_message_iter_close_container(it, &dict);
}

// Returns -1 for anything but a hex digit, so that path_of_uri() can tell a real escape from a
// stray '%'.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "file:///home/u/My%20Apps/a.apk" -> "/home/u/My Apps/a.apk"; none for other schemes.
std::optional<std::filesystem::path> path_of_uri(std::string_view uri) {
    constexpr std::string_view scheme = "file://";
    if (!uri.starts_with(scheme)) return std::nullopt;
    uri.remove_prefix(scheme.size());
    // A file URI may name the local host; the slash after it is kept because it begins the path.
    // Another host name fails the next test.
    if (uri.starts_with("localhost/")) uri.remove_prefix(std::string_view("localhost").size());
    if (!uri.starts_with('/')) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        // Both digits must lie inside the text. "%20" becomes 2 * 16 + 0 = 32, a space, while
        // "%zz" or a '%' cut off at the end is copied as it stands.
        if (uri[i] == '%' && i + 2 < uri.size()) {
            const int hi = hex_value(uri[i + 1]), lo = hex_value(uri[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += uri[i];
    }
    // An escaped "%00" would end the path early when it is used as a C string, so such a URI is
    // refused.
    if (out.find('\0') != std::string::npos) return std::nullopt;
    return std::filesystem::path(out);
}

// Reads the "uris" of a Response's results (a{sv}).
std::vector<std::filesystem::path> uris_of(DBusMessageIter* results) {
    std::vector<std::filesystem::path> out;
    if (dbus_message_iter_get_arg_type(results) != DBUS_TYPE_ARRAY) return out;
    DBusMessageIter dict;
    dbus_message_iter_recurse(results, &dict);
    // The results hold other keys too, and each value is a variant. Entries are skipped until
    // "uris" is found, and the variant's content must be an array before it is entered.
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
        DBusMessageIter entry, value, list;
        dbus_message_iter_recurse(&dict, &entry);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        if (key == nullptr || std::string_view(key) != "uris") continue;
        dbus_message_iter_next(&entry);
        dbus_message_iter_recurse(&entry, &value);
        if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_ARRAY) continue;
        dbus_message_iter_recurse(&value, &list);
        for (; dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRING; dbus_message_iter_next(&list)) {
            const char* uri = nullptr;
            dbus_message_iter_get_basic(&list, &uri);
            // A URI that is not a usable local file path is dropped, so the list can come out
            // shorter than the one sent, or empty.
            if (auto p = path_of_uri(uri != nullptr ? uri : "")) out.push_back(std::move(*p));
        }
    }
    return out;
}

// Limits the signals delivered to the Response of one request object.
std::string match_rule(const std::string& handle) {
    return "type='signal',interface='" + std::string(REQUEST_INTERFACE) + "',member='Response',path='" + handle + "'";
}

// Sends one chooser request and waits for its outcome. The method call returns a request handle,
// not the choice; the choice arrives later as a Response signal on that handle. Unavailable covers
// each failure on the way: no bus, a refused match rule, a failed call, an unexpected response or
// a portal that leaves.
PortalAnswer ask_portal(const PathPromptOptions& o, bool save) {
    Bus bus;
    if (bus.conn == nullptr) return {};
    const char* unique = dbus_bus_get_unique_name(bus.conn);
    if (unique == nullptr) return {};
    // The request's object path is known before the call, so that a quick answer is not missed.
    std::string sender = unique[0] == ':' ? unique + 1 : unique;
    // The path is built from the sender's name without its colon and with dots turned into
    // underscores. For ":1.85", process 4321 and the first request it ends in
    // "/request/1_85/tesk4321_1".
    for (auto& c : sender)
        if (c == '.') c = '_';
    const std::string token = "tesk" + std::to_string(::getpid()) + "_" + std::to_string(++g_request_counter);
    std::string handle = std::string(PORTAL_PATH) + "/request/" + sender + "/" + token;
    DBusError err;
    dbus_error_init(&err);
    // Passing an error object makes this wait for the bus to confirm, so the rule is active before
    // the call is sent.
    dbus_bus_add_match(bus.conn, match_rule(handle).c_str(), &err);
    const std::string owner_rule =
        "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
        "member='NameOwnerChanged',arg0='" +
        std::string(PORTAL_NAME) + "'";
    // Also watches the owner of the portal's name; if the portal ended while its dialog was open,
    // no Response would come and the wait below would not finish.
    if (!dbus_error_is_set(&err)) dbus_bus_add_match(bus.conn, owner_rule.c_str(), &err);
    if (dbus_error_is_set(&err)) {
        dbus_error_free(&err);
        return {};
    }

    DBusMessage* call =
        dbus_message_new_method_call(PORTAL_NAME, PORTAL_PATH, CHOOSER_INTERFACE, save ? "SaveFile" : "OpenFile");
    DBusMessageIter it;
    dbus_message_iter_init_append(call, &it);
    append_string(&it, "");  // no parent window
    append_string(&it, o.title);
    append_options(&it, o, save, token);
    // The timeout covers the reply that carries the handle, not the time the user takes to choose.
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus.conn, call, PORTAL_CALL_TIMEOUT_MS, &err);
    dbus_message_unref(call);
    // No portal, or one without a file chooser: the next chooser is asked.
    if (reply == nullptr) {
        dbus_error_free(&err);
        return {};
    }
    const char* returned = nullptr;
    if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_OBJECT_PATH, &returned, DBUS_TYPE_INVALID) &&
        returned != nullptr && handle != returned) {
        // An older portal chose its own path.
        handle = returned;
        // From here on the comparison in the loop uses the new handle, so a Response for the
        // predicted path no longer counts.
        dbus_bus_add_match(bus.conn, match_rule(handle).c_str(), nullptr);
    }
    dbus_message_unref(reply);

    // The user answers in their own time; the wait ends with the answer, or with the portal
    // leaving the bus.
    while (dbus_connection_read_write(bus.conn, 250)) {
        // One read can bring in several messages, so the queue is emptied before waiting again.
        // The wait is at most 250 ms a round, and read_write returns false once the connection is
        // lost.
        while (DBusMessage* m = dbus_connection_pop_message(bus.conn)) {
            PortalAnswer answer;
            bool done = false;
            if (dbus_message_is_signal(m, REQUEST_INTERFACE, "Response") && dbus_message_get_path(m) != nullptr &&
                handle == dbus_message_get_path(m)) {
                DBusMessageIter args;
                // Starts at a value that is neither chosen (0) nor cancelled (1), so a malformed
                // Response is treated as a chooser that failed.
                dbus_uint32_t response = 2;
                if (dbus_message_iter_init(m, &args) && dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_UINT32) {
                    dbus_message_iter_get_basic(&args, &response);
                    dbus_message_iter_next(&args);
                }
                done = true;
                if (response == 0) {
                    answer.kind = PortalAnswer::Kind::Chosen;
                    // `args` has already been moved past the response code and now stands on the
                    // results dictionary.
                    answer.paths = uris_of(&args);
                } else if (response == 1) {
                    answer.kind = PortalAnswer::Kind::Cancelled;
                }
                // Any other response: the portal could not show a chooser.
            } else if (dbus_message_is_signal(m, "org.freedesktop.DBus", "NameOwnerChanged")) {
                const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
                // An empty new owner means that the name was given up. The answer is still
                // Unavailable then, so the user gets another dialog instead of an apparent cancel.
                if (dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &old_owner,
                                          DBUS_TYPE_STRING, &new_owner, DBUS_TYPE_INVALID) &&
                    std::string_view(name) == PORTAL_NAME && *new_owner == '\0')
                    done = true;
            }
            // Each popped message is owned here and must be released before the return too; the
            // paths in `answer` are copies and outlive it.
            dbus_message_unref(m);
            if (done) return answer;
        }
    }
    return {};
}

std::string upper(std::string s) {
    // toupper and tolower are undefined for negative values, which a plain char can hold for
    // non-ASCII bytes; hence the cast to unsigned char.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "*.apk", "*.APK", or "*" for a filter without extensions.
std::vector<std::string> globs_of(const FileFilter& f) {
    if (f.extensions.empty()) return {"*"};
    std::vector<std::string> out;
    for (const auto& ext : f.extensions) {
        // Both spellings are listed so that a pattern matched with regard to case finds either
        // one. Mixed case such as "Apk" is not covered.
        for (const auto& variant : {lower(ext), upper(ext)}) {
            std::string pattern = "*." + variant;
            // An extension without letters, such as "001", gives the same pattern twice and is
            // kept once.
            if (std::find(out.begin(), out.end(), pattern) == out.end()) out.push_back(std::move(pattern));
        }
    }
    return out;
}

// "*.apk *.APK", or "*" for a filter without extensions.
std::string patterns_of(const FileFilter& f) {
    std::string out;
    for (const auto& glob : globs_of(f)) {
        if (!out.empty()) out += ' ';
        out += glob;
    }
    return out;
}

// An absolute form, so that a positional argument can never be read as an option.
std::string absolute_text(const std::filesystem::path& p) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(p, ec);
    // If no absolute form can be made, the path is used as it was given.
    return ec ? p.string() : abs.string();
}

// kdialog takes its start as a positional argument, so there has to be one even when no start was
// asked for: HOME if it is absolute, else the root folder.
std::string start_folder(const PathPromptOptions& o) {
    if (!o.initial.empty()) return absolute_text(o.initial);
    const char* home = std::getenv("HOME");
    return home != nullptr && home[0] == '/' ? std::string(home) : std::string("/");
}

std::vector<std::string> zenity_args(const PathPromptOptions& o, bool save) {
    std::vector<std::string> a{"--file-selection"};
    if (save) {
        a.push_back("--save");
        if (o.confirm_overwrite) a.push_back("--confirm-overwrite");
    } else {
        if (o.directories) a.push_back("--directory");
        if (o.multiple) {
            a.push_back("--multiple");
            // File names may contain zenity's default separator '|'. One path per line also
            // matches what lines_of() splits and what kdialog prints.
            a.push_back("--separator=\n");
        }
    }
    if (!o.title.empty()) a.push_back("--title=" + o.title);
    if (!o.initial.empty()) {
        std::string start = absolute_text(o.initial);
        // zenity opens a folder given with a trailing slash and proposes a name otherwise.
        std::error_code ec;
        if (std::filesystem::is_directory(o.initial, ec) && !start.ends_with('/')) start += '/';
        a.push_back("--filename=" + start);
    }
    // A caption "Apps" with extension "apk" becomes "Apps | *.apk *.APK".
    if (!o.directories || save)
        for (const auto& f : o.filters) a.push_back("--file-filter=" + f.caption + " | " + patterns_of(f));
    return a;
}

std::vector<std::string> kdialog_args(const PathPromptOptions& o, bool save) {
    std::vector<std::string> a;
    if (!o.title.empty()) a.push_back("--title=" + o.title);
    if (!save && o.multiple && !o.directories) {
        a.push_back("--multiple");
        a.push_back("--separate-output");
    }
    // The folder dialog takes no filter, so the arguments end here.
    if (!save && o.directories) {
        a.push_back("--getexistingdirectory");
        a.push_back(start_folder(o));
        return a;
    }
    a.push_back(save ? "--getsavefilename" : "--getopenfilename");
    a.push_back(start_folder(o));
    std::string filter;
    for (const auto& f : o.filters) {
        if (!filter.empty()) filter += '\n';
        // kdialog wants the patterns before the caption, and one filter per line within a single
        // argument: "*.apk *.APK|Apps".
        filter += patterns_of(f) + "|" + f.caption;
    }
    if (!filter.empty()) a.push_back(filter);
    return a;
}

// Looked up again for each dialog, so a program installed meanwhile is found. zenity wins when
// both are present.
std::optional<std::pair<Dialog, std::filesystem::path>> dialog_program() {
    if (auto p = detail::find_on_path("zenity")) return std::pair{Dialog::Zenity, *p};
    if (auto p = detail::find_on_path("kdialog")) return std::pair{Dialog::KDialog, *p};
    return std::nullopt;
}

// Runs the first dialog program found; nullopt output means the user cancelled.
std::expected<std::optional<std::string>, ShellError> run_program_dialog(const PathPromptOptions& o, bool save) {
    // Reached after the portal has been tried, so NoProgram means that no chooser of any kind is
    // left.
    auto found = dialog_program();
    if (!found)
        return std::unexpected(ShellError{ShellError::Kind::NoProgram,
                                          "no file dialog is available (no desktop portal, zenity or kdialog)"});
    const auto [kind, program] = *found;
    auto result = detail::run_to_end(program, kind == Dialog::Zenity ? zenity_args(o, save) : kdialog_args(o, save));
    if (!result) return std::unexpected(result.error());
    // Both programs end with 1 when the dialog is cancelled or closed.
    if (result->exit_code == 1) return std::optional<std::string>{};
    if (result->exit_code != 0)
        return std::unexpected(ShellError{ShellError::Kind::DialogFailed,
                                          "the file dialog failed: program=" + program.filename().string() +
                                              " exit_code=" + std::to_string(result->exit_code)});
    return std::optional<std::string>{std::move(result->out)};
}

// Splits dialog output into paths. "/a\n/b\n" gives /a and /b: the closing newline adds no empty
// path, and a last line without one still counts.
std::vector<std::filesystem::path> lines_of(std::string_view text) {
    std::vector<std::filesystem::path> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty()) out.emplace_back(std::string(line));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// The portal first, then the dialog programs: the chosen paths, empty on a cancel.
std::expected<std::vector<std::filesystem::path>, ShellError> choose(const PathPromptOptions& o, bool save) {
    auto portal = ask_portal(o, save);
    if (portal.kind == PortalAnswer::Kind::Chosen) return std::move(portal.paths);
    // A cancel stops here; falling through would put a second dialog in front of a user who has
    // just closed the first.
    if (portal.kind == PortalAnswer::Kind::Cancelled) return std::vector<std::filesystem::path>{};
    auto answer = run_program_dialog(o, save);
    if (!answer) return std::unexpected(answer.error());
    if (!*answer) return std::vector<std::filesystem::path>{};
    return lines_of(**answer);
}

// zenity reads its text as Pango markup.
std::string markup_escaped(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// NotAsked means that no answer could be had, because no dialog program exists or it failed;
// prompt_save_path() handles it like No.
enum class Replace { Yes, No, NotAsked };

// Asks whether `existing` may be replaced, with the dialog program there is.
Replace ask_replace(const PathPromptOptions& o, const std::filesystem::path& existing) {
    auto found = dialog_program();
    if (!found) return Replace::NotAsked;
    const std::string text = replace_question(existing);
    std::vector<std::string> args;
    if (found->first == Dialog::Zenity) {
        // Here the text is escaped, while kdialog below receives it as it is.
        args = {"--question", "--no-wrap", "--text=" + markup_escaped(text)};
        if (!o.title.empty()) args.push_back("--title=" + o.title);
    } else {
        if (!o.title.empty()) args.push_back("--title=" + o.title);
        args.push_back("--warningyesno");
        args.push_back(text);
    }
    auto r = detail::run_to_end(found->second, args);
    // Both programs report yes as 0 and no as 1; any other code means that the question failed.
    if (!r || (r->exit_code != 0 && r->exit_code != 1)) return Replace::NotAsked;
    return r->exit_code == 0 ? Replace::Yes : Replace::No;
}

}  // namespace

std::string replace_question(const std::filesystem::path& existing) {
    return existing.filename().string() + " sudah ada.\nApakah Anda ingin menggantinya?";
}

std::expected<std::vector<std::filesystem::path>, ShellError> prompt_open_paths(const PathPromptOptions& options) {
    auto paths = choose(options, false);
    if (!paths) return std::unexpected(paths.error());
    // Keeps the promise of a single path even if the chooser hands back more.
    if (!options.multiple && paths->size() > 1) paths->resize(1);
    return paths;
}

std::expected<std::optional<std::filesystem::path>, ShellError> prompt_save_path(const PathPromptOptions& options) {
    // A copy, because the proposed name changes from round to round.
    PathPromptOptions o = options;
    // A refused replacement goes back to the chooser, which then proposes the full name; a
    // chooser that keeps proposing the same refused name is given up on after a few rounds.
    for (int round = 0; round < 8; ++round) {
        auto paths = choose(o, true);
        if (!paths) return std::unexpected(paths.error());
        if (paths->empty()) return std::optional<std::filesystem::path>{};
        std::filesystem::path chosen = paths->front();
        // The name is returned as typed when there is nothing to add. "v1.2" counts as having the
        // extension ".2" and stays so, while "report" with default "apk" goes on as "report.apk".
        if (o.default_extension.empty() || !chosen.has_filename() || chosen.has_extension())
            return std::optional<std::filesystem::path>{std::move(chosen)};
        chosen += "." + o.default_extension;
        std::error_code ec;
        if (!o.confirm_overwrite || !std::filesystem::exists(chosen, ec))
            return std::optional<std::filesystem::path>{std::move(chosen)};
        // The chooser asked about the name as typed; the file to be replaced is this one.
        const Replace r = ask_replace(o, chosen);
        // An explicit yes is needed before a file the user did not name in full is handed back for
        // replacement.
        if (r == Replace::Yes) return std::optional<std::filesystem::path>{std::move(chosen)};
        // The next round proposes the full name. Accepting it there returns at the extension test
        // above, since it now has one.
        o.initial = chosen;
    }
    // Running out of rounds looks like a cancel to the caller.
    return std::optional<std::filesystem::path>{};
}

}  // namespace tesk::platform
