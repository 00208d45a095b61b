// The panels' texts, numbers and state handlers without a window: dock and widget texts, the
// search box geometry, sending rules and batch toasts, web-search addresses (the quoted one
// through a real POSIX shell), the panel flag table and the request numbers of background reads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "tesk-app/settings/settings.hpp"
#include "tesk-app/taskora/panels/panels.hpp"

namespace tesk::app::taskora::panels {
namespace {

// The level is an unsigned byte, so it can hold values above 100. The table below uses that to
// pass 150 and check the cap.
adb::BatteryInfo battery(std::uint8_t level, bool charging, float temperature) {
    return {level, charging, temperature};
}

// These functions are handed an optional reading. With none, the dock pill and the temperature
// line show a dash, while the card's battery line shows a reading-in-progress text instead.
TEST(DockAndWidgetTexts, BatteryPillTelemetryCardAndBar) {
    EXPECT_EQ(dock_battery_text(std::nullopt), "\u2014");
    EXPECT_EQ(dock_battery_text(battery(85, true, 31.4f)), "85%+ \u2022 31\u00B0C");
    // The halves 36.5 and 37.5 are exact in a float and pin the rounding of ties to the even
    // neighbour: 36.5 shows 36 and 37.5 shows 38. Rounding halves up would give 37 for the first.
    EXPECT_EQ(dock_battery_text(battery(85, false, 36.5f)), "85% \u2022 36\u00B0C");
    EXPECT_EQ(dock_battery_text(battery(85, false, 37.5f)), "85% \u2022 38\u00B0C");

    EXPECT_EQ(telemetry_battery_text(std::nullopt), "Membaca perangkat...");
    EXPECT_EQ(telemetry_temperature_text(std::nullopt), "\u2014");
    // With no reading the bar keeps a 4 px stub in the low-charge red, the same look as 1%, while
    // the temperature below takes the normal green.
    EXPECT_FLOAT_EQ(battery_fill_width(std::nullopt), 4.0f);
    EXPECT_EQ(battery_fill_colour(std::nullopt), ALERT_RED);
    EXPECT_EQ(telemetry_temperature_colour(std::nullopt), BATTERY_GREEN);

    struct Case {
        adb::BatteryInfo b;
        std::string battery_text, temperature_text;
        float fill;
        ui::Rgba fill_colour, temperature_colour;
    };
    // A full bar is 196 px, so 1.96 px per percent: 20% gives 39.2 and 87% gives 170.52. The level
    // is capped at 100, so 150 still gives 196, and 1% would be 1.96 but is raised to the 4 px
    // minimum. Red includes 20 and green starts at 21. The temperature colour looks at the
    // unrounded value: 41.9 is printed as 42 yet stays green, and 42.0 turns amber.
    const Case cases[] = {
        {battery(150, false, 30.0f), "Baterai 100%", "30\u00B0C", 196.0f, BATTERY_GREEN, BATTERY_GREEN},
        {battery(20, false, 30.0f), "Baterai 20%", "30\u00B0C", 39.2f, ALERT_RED, BATTERY_GREEN},
        {battery(21, false, 30.0f), "Baterai 21%", "30\u00B0C", 41.16f, BATTERY_GREEN, BATTERY_GREEN},
        {battery(87, true, 41.9f), "Baterai 87% \u26A1", "42\u00B0C", 170.52f, BATTERY_GREEN, BATTERY_GREEN},
        {battery(1, false, 42.0f), "Baterai 1%", "42\u00B0C", 4.0f, ALERT_RED, TEMPERATURE_AMBER},
        {battery(50, false, 36.5f), "Baterai 50%", "36\u00B0C", 98.0f, BATTERY_GREEN, BATTERY_GREEN},
    };
    for (const auto& c : cases) {
        // The trace names the row by its battery text, since the checks below are the same for
        // each row and a failure would otherwise not tell which one it was.
        SCOPED_TRACE(c.battery_text);
        EXPECT_EQ(telemetry_battery_text(c.b), c.battery_text);
        EXPECT_EQ(telemetry_temperature_text(c.b), c.temperature_text);
        EXPECT_NEAR(battery_fill_width(c.b), c.fill, 0.01f);
        EXPECT_EQ(battery_fill_colour(c.b), c.fill_colour);
        EXPECT_EQ(telemetry_temperature_colour(c.b), c.temperature_colour);
    }
}

// The box is centred between a widest size of 370 and a narrowest of 240: (1240 - 370) / 2 is 435
// and (500 - 240) / 2 is 130. At 320 centring would give 40, but the left edge does not go below
// 115.
TEST(DockAndWidgetTexts, SearchBoxPlaceAndNoteBody) {
    EXPECT_EQ(search_box_place(1240), (SearchBoxPlace{435, 370}));
    EXPECT_EQ(search_box_place(500), (SearchBoxPlace{130, 240}));
    EXPECT_EQ(search_box_place(320), (SearchBoxPlace{115, 240}));

    // The walk starts from a default state, whose caret is visible. While the note is empty, the
    // hidden caret is replaced by a space, so the placeholder does not shift as it blinks. After
    // typed text the bar is simply dropped, and outside editing no caret shows even when
    // caret_visible is set.
    DesktopState s;
    EXPECT_EQ(note_body_text(s), "Klik untuk menulis catatan cepat...");
    s.note_editing = true;
    EXPECT_EQ(note_body_text(s), "| Ketik catatan di sini...");
    s.caret_visible = false;
    EXPECT_EQ(note_body_text(s), "  Ketik catatan di sini...");
    s.sticky_note = "a";
    EXPECT_EQ(note_body_text(s), "a");
    s.caret_visible = true;
    EXPECT_EQ(note_body_text(s), "a|");
    s.note_editing = false;
    EXPECT_EQ(note_body_text(s), "a");
}

TEST(SendingFiles, ApkRuleAndDisplayNames) {
    struct Case {
        std::string path;
        bool apk;
        std::string name;
    };
    // The last extension decides, in either letter case, so notes.apk.txt is no APK. A name that
    // is only .apk counts as a dot file without an extension. The rule reads the raw bytes, so a
    // name that is not valid UTF-8 can still be an APK, but its display name falls back to "file",
    // as does a path ending in a slash, which has no file name.
    const Case cases[] = {
        {"/tmp/setup.APK", true, "setup.APK"},
        {"/tmp/game.Apk", true, "game.Apk"},
        {"/tmp/notes.apk.txt", false, "notes.apk.txt"},
        {"/tmp/.apk", false, ".apk"},
        {"/tmp/noext", false, "noext"},
        {"/tmp/bad\xff\xfe.apk", true, "file"},
        {"/tmp/x.\xff", false, "file"},
        {"/tmp/dir/", false, "file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_apk(c.path), c.apk);
        EXPECT_EQ(transfer_display_name(c.path), c.name);
    }
}

TEST(SendingFiles, BatchToastSummarisesAFailedFile) {
    // The third argument tells whether the file is an APK, and the fourth holds the error, with
    // nullopt for success. When no file failed, the toast is the last file's own text, so a.txt is
    // not mentioned.
    BatchOutcome all_ok;
    record_transfer(all_ok, "a.txt", false, std::nullopt);
    record_transfer(all_ok, "b.apk", true, std::nullopt);
    EXPECT_EQ(batch_toast(all_ok), "APK terpasang: b.apk");
    EXPECT_TRUE(all_ok.installed);

    // Three files with the second failing: the last file succeeded, the toast still says so.
    BatchOutcome mixed;
    record_transfer(mixed, "a.txt", false, std::nullopt);
    record_transfer(mixed, "b.txt", false, std::string("adb command failed (adb push): no space"));
    record_transfer(mixed, "c.txt", false, std::nullopt);
    // last_text follows the most recent file and here reports a success. The toast therefore can't
    // be taken from it alone: it needs the counts, 2 of 3, and the failure kept from b.txt.
    EXPECT_EQ(mixed.last_text, "Terkirim ke /sdcard/Download/c.txt");
    EXPECT_EQ(batch_toast(mixed), "2 dari 3 file terkirim; gagal: b.txt: adb command failed (adb push): no space");
    EXPECT_FALSE(mixed.installed);

    // The first failure is named; a failed APK does not count as installed.
    BatchOutcome two_failures;
    record_transfer(two_failures, "game.apk", true, std::string("e1"));
    record_transfer(two_failures, "d.txt", false, std::string("e2"));
    // Both files are counted as failed, but just the first error, e1, reaches the text; e2 from
    // d.txt does not replace it.
    EXPECT_EQ(batch_toast(two_failures), "0 dari 2 file terkirim; gagal: game.apk: e1");
    EXPECT_FALSE(two_failures.installed);
}

TEST(SavedFiles, ToastsNameTheFolderTheFileWentTo) {
    // The label keeps the end of the folder path: home and u are dropped from the first path,
    // leaving two folder names, while the relative path in the next check has a single folder to
    // show.
    EXPECT_EQ(saved_folder_label("/home/u/Downloads/Tesk Halvane/a.png"), "Downloads/Tesk Halvane");
    EXPECT_EQ(saved_folder_label("downloads/a.png"), "downloads");
    EXPECT_EQ(pull_result_text("IMG_0001.jpg", fs::path("downloads/IMG_0001.jpg")),
              "Tersimpan di downloads/IMG_0001.jpg");
    EXPECT_EQ(pull_result_text("IMG_0001.jpg", fs::path("/h/Downloads/Tesk Halvane/IMG_0001.jpg")),
              "Tersimpan di Downloads/Tesk Halvane/IMG_0001.jpg");
    // On failure no file was written, so the text can only use the name passed in, followed by the
    // error. On success the name comes from the saved path instead.
    EXPECT_EQ(pull_result_text("a.txt", std::unexpected(std::string("boom"))), "Gagal tarik a.txt: boom");
    // The name written, not the phone's: a free name, a cleaned-up name.
    EXPECT_EQ(pull_result_text("a b.txt", fs::path("/h/Downloads/Tesk Halvane/a b (1).txt")),
              "Tersimpan di Downloads/Tesk Halvane/a b (1).txt");
    EXPECT_EQ(pull_result_text("a\\b.txt", fs::path("/h/Downloads/Tesk Halvane/a_b.txt")),
              "Tersimpan di Downloads/Tesk Halvane/a_b.txt");
    EXPECT_EQ(screenshot_result_text(fs::path("downloads/Tesk_Screenshot_5.png")),
              "Screenshot tersimpan: downloads/Tesk_Screenshot_5.png");
    EXPECT_EQ(screenshot_result_text(fs::path("/p/Downloads/Tesk Halvane/Tesk_Screenshot_5 (1).png")),
              "Screenshot tersimpan: Downloads/Tesk Halvane/Tesk_Screenshot_5 (1).png");
    EXPECT_EQ(screenshot_result_text(std::unexpected(std::string("x"))), "Gagal screenshot: x");
}

// The encoder works on single bytes. Letters and the underscore pass through, a space becomes a
// plus, and other bytes become a percent sign with two upper-case hex digits, the tilde included.
// A character outside ASCII is thus encoded byte by byte: the accented e of the table below is C3
// A9 and gives %C3%A9.
TEST(WebSearch, QueryEncodingAndAddresses) {
    EXPECT_EQ(encode_query_byte(' '), "+");
    EXPECT_EQ(encode_query_byte('/'), "%2F");
    EXPECT_EQ(encode_query_byte('~'), "%7E");
    EXPECT_EQ(encode_query_byte(0xC3), "%C3");
    EXPECT_EQ(encode_query_byte('z'), "z");
    EXPECT_EQ(encode_query_byte('_'), "_");
    struct Case {
        std::string q, address;
    };
    const Case cases[] = {
        {"a.b", "https://a.b"},
        {"http://a.b", "http://a.b"},
        {"https://a.b/c d", "https://a.b/c d"},
        {"kucing lucu", "https://h.example/search?q=kucing+lucu"},
        {"1+1", "https://h.example/search?q=1%2B1"},
        {"a.b/c d", "https://h.example/search?q=a.b%2Fc+d"},
        {"caf\u00E9", "https://h.example/search?q=caf%C3%A9"},
        {"HTTP://A.b", "https://HTTP://A.b"},
    };
    for (const auto& c : cases) EXPECT_EQ(web_search_address(c.q, "h.example"), c.address) << c.q;
}

// What the phone's shell makes of the intent line: the address as one argument, byte for byte.
std::string run_in_shell(const std::string& command) {
    // A shell function named am stands in for the phone's command. The intent line has nine words
    // after am, and the address is the seventh. If the quoting let the address split or vanish,
    // the count would differ and WORDS= would be printed instead. printf '%s' adds no newline and
    // leaves backslashes alone, so the output can be compared byte for byte.
    const std::string script = "am() { [ $# -eq 9 ] || { echo WORDS=$#; return; }; printf '%s' \"$7\"; }; " + command;
    // The script goes through a file because popen hands its argument to a shell of its own;
    // placing the command there directly would have it parsed within a second command line. The
    // process id keeps test processes running side by side from sharing the file.
    const std::string file = testing::TempDir() + "panels-shell-" + std::to_string(::getpid()) + ".sh";
    {
        FILE* f = std::fopen(file.c_str(), "wb");
        std::fwrite(script.data(), 1, script.size(), f);
        // The file has to be closed before the shell starts, since the bytes may still sit in the
        // stream's buffer until then.
        std::fclose(f);
    }
    FILE* p = ::popen(("/bin/sh " + file).c_str(), "r");
    std::string out;
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    // pclose has waited for the shell to end, so the script is no longer being read when it is
    // removed.
    std::remove(file.c_str());
    return out;
}

// A null pointer and an empty string both give the default host. Spaces around the value are
// trimmed and a port is accepted.
TEST(WebSearch, HostComesFromItsSettingWhenItIsAPlainHost) {
    EXPECT_EQ(web_search_host_from(nullptr), "www.google.com");
    EXPECT_EQ(web_search_host_from(""), "www.google.com");
    EXPECT_EQ(web_search_host_from(" duckduckgo.com "), "duckduckgo.com");
    EXPECT_EQ(web_search_host_from("search.example:8443"), "search.example:8443");
    // One unsuitable character rejects the whole value, and the default is used rather than a
    // cleaned-up form: a space inside, a slash, a leading dash, a query part, a quote or a command
    // substitution. The host is placed in an address, so these would change its meaning.
    for (const char* bad : {"a b", "x/y", "-x", "evil.com?q=", "a'b", "$(id)"})
        EXPECT_EQ(web_search_host_from(bad), "www.google.com") << bad;
    EXPECT_EQ(web_search_address("kucing", web_search_host_from("duckduckgo.com")),
              web_search_address("kucing", "duckduckgo.com"));
}

TEST(WebSearch, TheQuotedAddressReachesTheShellUnchanged) {
    // Each address holds something a shell would act on if it were left bare: double quotes,
    // variables, command substitution, a separator, an ampersand, glob characters or a trailing
    // tab. The one with single quotes matters most, because that character also ends the quoting
    // that browser_intent_command puts around the address.
    const std::string addresses[] = {
        "https://a.b/\"x\"",      "https://a.b/$HOME$(id)", "https://a.b/`id`",       "https://a.b/it's'",
        "https://a.b/x;rm -rf y", "https://a.b/?a=1&b=2",   "https://a.b/\\n*?[a] ~", "https://a.b/caf\u00E9 \t",
    };
    for (const auto& a : addresses) {
        const std::string cmd = browser_intent_command(a);
        // The expected prefix ends with the opening single quote, so this also pins the style of
        // quoting and the position of the address that run_in_shell relies on.
        EXPECT_TRUE(cmd.starts_with("am start --user 0 -a android.intent.action.VIEW -d '")) << cmd;
        EXPECT_TRUE(cmd.ends_with(" -p com.android.chrome")) << cmd;
        EXPECT_EQ(run_in_shell(cmd), a);
    }
}

TEST(WebSearch, SubmitEmptiesTheBoxOpensTheBrowserAndToastsTheQuery) {
    DesktopState s;
    DesktopServices svc;
    // The spaces around the query are trimmed before it is judged, so it counts as an address and
    // not as a search, and the toast shows the trimmed form as well.
    s.search_text = "  a.b  ";
    s.search_focused = true;
    EXPECT_EQ(submit_web_search(s, svc, "h.example"), "https://a.b");
    EXPECT_EQ(s.search_text, "");
    EXPECT_FALSE(s.search_focused);
    ASSERT_EQ(s.windows.size(), 1u);
    EXPECT_EQ(s.windows[0].package, "com.android.chrome");
    ASSERT_TRUE(s.toast);
    EXPECT_EQ(s.toast->first, "Membuka pencarian Google: a.b");

    // Spaces only: the browser window is focused again, nothing is sent and no toast shows.
    s.toast.reset();
    // The toast was cleared first so that the check below can tell a new toast from the one left
    // by the first submit. The window count stays at 1 because the browser's window is reused.
    s.search_text = "   ";
    EXPECT_EQ(submit_web_search(s, svc, "h.example"), std::nullopt);
    EXPECT_EQ(s.windows.size(), 1u);
    EXPECT_FALSE(s.toast);
}

// ---- the panel flag table ----

struct Flags {
    // The rows of the button table fill these members by position, and since all seven are bool, a
    // changed order would still compile. Keep it the same here, in flags_of and in the printed
    // form.
    bool drawer, notif, wallpaper, qs, files, search, note;
    bool operator==(const Flags&) const = default;
};
Flags flags_of(const DesktopState& s) {
    return {s.drawer_open, s.notifications_open, s.wallpaper_picker_open, s.quick_settings_open,
            s.files_open,  s.search_focused,     s.note_editing};
}
// Writes the fields directly, without the handlers and their side effects, so a row can start from
// a mix such as drawer, notifications and wallpaper picker all open.
void set_flags(DesktopState& s, const Flags& f) {
    s.drawer_open = f.drawer;
    s.notifications_open = f.notif;
    s.wallpaper_picker_open = f.wallpaper;
    s.quick_settings_open = f.qs;
    s.files_open = f.files;
    s.search_focused = f.search;
    s.note_editing = f.note;
}
// Lets a failed comparison print the flags as seven digits in member order: 1001000 means the
// drawer and quick settings are open and the rest is off.
std::ostream& operator<<(std::ostream& o, const Flags& f) {
    return o << f.drawer << f.notif << f.wallpaper << f.qs << f.files << f.search << f.note;
}

TEST(DockButtons, FlagTableBeforeAndAfterEachButton) {
    enum class Button { Apps, Files, Qs, Wallpaper, Notif };
    struct Case {
        const char* name;
        Button button;
        Flags before, after;
        bool starts_job;
    };
    constexpr bool T = true, F = false;
    // Opening files or quick settings clears the six other flags. The wallpaper picker and the
    // notifications are milder: each closes the drawer and the other of the two but leaves quick
    // settings open. Closing a panel changes its own flag alone. starts_job is true just for
    // opening files or notifications, the two panels whose rows have to be read from the phone.
    const Case cases[] = {
        // Opening the drawer ends note editing and search focus; quick settings / files stay.
        {"apps opens", Button::Apps, {F, T, T, T, F, T, T}, {T, F, F, T, F, F, F}, false},
        {"apps closes", Button::Apps, {T, F, F, F, T, F, F}, {F, F, F, F, T, F, F}, false},
        {"files opens", Button::Files, {T, T, T, T, F, T, T}, {F, F, F, F, T, F, F}, true},
        {"files closes", Button::Files, {F, F, F, F, T, F, F}, {F, F, F, F, F, F, F}, false},
        {"qs opens", Button::Qs, {T, T, T, F, T, T, T}, {F, F, F, T, F, F, F}, false},
        {"qs closes", Button::Qs, {F, F, F, T, F, F, F}, {F, F, F, F, F, F, F}, false},
        {"wallpaper opens", Button::Wallpaper, {T, T, F, T, T, T, F}, {F, F, T, T, T, T, F}, false},
        {"wallpaper closes", Button::Wallpaper, {T, F, T, F, F, F, F}, {T, F, F, F, F, F, F}, false},
        {"notifications open", Button::Notif, {T, F, T, T, F, F, T}, {F, T, F, T, F, F, T}, true},
        {"notifications close", Button::Notif, {F, T, F, F, T, F, F}, {F, F, F, F, T, F, F}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopState s;
        std::vector<std::string> saved;
        DesktopServices svc;
        svc.save_sticky_note = [&](const std::string& t) { saved.push_back(t); };
        set_flags(s, c.before);
        s.drawer_query = "abc";
        s.sticky_note = "note";
        // Only the files and notifications handlers return whether a read must start. For the
        // other buttons this stays false and is compared with the table all the same.
        bool job = false;
        switch (c.button) {
            case Button::Apps:
                on_dock_apps(s, svc);
                break;
            case Button::Files:
                job = on_dock_files(s);
                break;
            case Button::Qs:
                on_dock_quick_settings(s);
                break;
            case Button::Wallpaper:
                on_dock_wallpaper(s);
                break;
            case Button::Notif:
                job = on_dock_notifications(s);
                break;
        }
        EXPECT_EQ(flags_of(s), c.after);
        EXPECT_EQ(job, c.starts_job);
        // Closing the drawer from the dock empties its query; opening it keeps it.
        EXPECT_EQ(s.drawer_query, std::string(c.button == Button::Apps && !c.after.drawer ? "" : "abc"));
        // Ending note editing by opening the drawer saves the note first.
        EXPECT_EQ(saved.size(), (c.button == Button::Apps && c.before.note && c.after.drawer) ? 1u : 0u);
    }
}

TEST(DrawerAndWidgets, PressesMoveTypingWhereTheUserPressed) {
    DesktopState s;
    std::vector<std::string> saved;
    DesktopServices svc;
    svc.save_sticky_note = [&](const std::string& t) { saved.push_back(t); };
    s.drawer_open = true;
    s.note_editing = true;
    s.sticky_note = "half";
    // Starting with the caret in its hidden phase shows that the press makes it visible at once,
    // without waiting for the next blink.
    s.caret_visible = false;
    on_drawer_search_press(s, svc);
    EXPECT_FALSE(s.note_editing);
    EXPECT_FALSE(s.search_focused);
    EXPECT_TRUE(s.drawer_open);
    EXPECT_TRUE(s.caret_visible);
    EXPECT_EQ(saved, std::vector<std::string>{"half"});
    // A key now reaches the drawer's search, not the note.
    KeyInput k;
    k.key = "x";
    k.text = "x";
    // The true result means the key was consumed. Where it goes depends on the flags: with the
    // drawer open and note editing ended, the text lands in the drawer's query.
    EXPECT_TRUE(desktop_key_down(s, svc, k));
    EXPECT_EQ(s.drawer_query, "x");
    EXPECT_EQ(s.sticky_note, "half");

    on_search_widget_press(s, svc);
    EXPECT_EQ(flags_of(s), (Flags{false, false, false, false, false, true, false}));
    // Set by hand so that the press on the note has a panel to close, besides taking the focus
    // from the search box.
    s.files_open = true;
    on_sticky_note_press(s, svc);
    EXPECT_EQ(flags_of(s), (Flags{false, false, false, false, false, false, true}));
    // Clearing keeps the note in editing, so typing can go on, and it saves the empty text right
    // away; otherwise the old note would come back from the settings.
    on_sticky_note_clear(s, svc);
    EXPECT_EQ(s.sticky_note, "");
    EXPECT_TRUE(s.note_editing);
    EXPECT_EQ(saved.back(), "");

    on_qs_wallpaper(s);
    EXPECT_TRUE(s.wallpaper_picker_open);
    on_drawer_close(s);
    EXPECT_EQ(s.drawer_query, "");
}

TEST(QuickSettings, WidgetToggleTwiceRoundTripsTheSettingsFile) {
    const fs::path dir = fs::temp_directory_path() / ("panels-qs-" + std::to_string(::getpid()));
    // Removes what an earlier run with the same process id may have left, so the settings file
    // starts from defaults.
    fs::remove_all(dir);
    fs::create_directories(dir);
    DesktopState s;
    s.settings_file = dir / "tesk_settings.json";
    settings::update_settings_at(s.settings_file, [](settings::Settings& f) {
        f.taskora_show_notes = true;
        f.taskora_sticky_note = "kept";
    });
    const auto before = settings::load_settings_from(s.settings_file);
    // The state has to agree with the file before the first toggle. A toggle flips the state and
    // stores the result, so starting from false here would leave false in the file after two
    // toggles, and the comparison with the first load would fail.
    s.show_notes_widget = true;
    for (std::size_t i = 0; i < 4; ++i) {
        on_qs_widget_toggle(s, i);
        // Checked for each index, not just the search widget's own: toggling another widget must
        // leave this option in the file in step with the state.
        EXPECT_EQ(settings::load_settings_from(s.settings_file).taskora_show_google, s.show_search_widget);
        on_qs_widget_toggle(s, i);
    }
    const auto after = settings::load_settings_from(s.settings_file);
    EXPECT_TRUE(after.taskora_show_google && after.taskora_show_clock && after.taskora_show_telemetry);
    EXPECT_TRUE(after.taskora_show_notes);
    EXPECT_EQ(after, before);   // the same file after two toggles of each option
    on_qs_widget_toggle(s, 7);  // any other index is the note
    EXPECT_FALSE(settings::load_settings_from(s.settings_file).taskora_show_notes);
    fs::remove_all(dir);
}

// ---- background results ----

TEST(BackgroundResults, OnlyTheNewestListingAppliesAndEndsLoading) {
    DesktopState s;
    const adb::MediaFile a{"/sdcard/Download/a", "a", "Download"};
    const adb::MediaFile b{"/sdcard/Download/b", "b", "Download"};
    // Each begin hands out a new request number and turns loading on. A result is applied only
    // when it carries the newest number, and the returned bool tells whether it was taken.
    const auto first = begin_files_listing(s);
    const auto second = begin_files_listing(s);
    EXPECT_TRUE(s.files_loading);
    EXPECT_TRUE(apply_files_listing(s, second, std::vector{b}));
    EXPECT_FALSE(s.files_loading);
    // The older listing ends last: it no longer replaces the newer rows.
    EXPECT_FALSE(apply_files_listing(s, first, std::vector{a}));
    EXPECT_EQ(s.phone_files, std::vector{b});
    // An older one ending first leaves the loading text up for the newer one.
    const auto third = begin_files_listing(s);
    const auto fourth = begin_files_listing(s);
    EXPECT_FALSE(apply_files_listing(s, third, std::vector{a}));
    EXPECT_TRUE(s.files_loading);
    EXPECT_TRUE(apply_files_listing(s, fourth, std::nullopt));  // the task itself failed
    EXPECT_FALSE(s.files_loading);
    // A failed listing ends the loading but leaves the earlier rows in place, rather than emptying
    // the panel.
    EXPECT_EQ(s.phone_files, std::vector{b});
}

TEST(BackgroundResults, NotificationReadsAndTheirFailureToast) {
    DesktopState s;
    DesktopServices svc;
    const adb::DeviceNotification n{"com.whatsapp", "Ani", "Halo"};
    const auto first = begin_notifications_read(s);
    const auto second = begin_notifications_read(s);
    EXPECT_TRUE(apply_notifications(s, svc, second, std::vector{n}));
    // The late result is an empty list on purpose: if it were accepted, the row from the newer
    // read would vanish. The type is spelled out because an empty braced list has no element to
    // deduce it from.
    EXPECT_FALSE(apply_notifications(s, svc, first, std::vector<adb::DeviceNotification>{}));
    EXPECT_EQ(s.notifications, std::vector{n});
    EXPECT_FALSE(s.toast);
    const auto third = begin_notifications_read(s);
    // An error under the newest number still counts as applied: it ends the loading and shows the
    // toast, while the rows read before stay.
    EXPECT_TRUE(apply_notifications(s, svc, third, std::unexpected(std::string("device offline"))));
    EXPECT_FALSE(s.notifications_loading);
    EXPECT_EQ(s.notifications, std::vector{n});
    ASSERT_TRUE(s.toast);
    EXPECT_EQ(s.toast->first, "Gagal membaca notifikasi: device offline");
}

TEST(BackgroundResults, OneBatteryReadAndOneScreenshotPerDeviceAtATime) {
    DesktopState s;
    // begin_telemetry_read returns false while a read is running, so the caller starts no second
    // one. Each read must reach end_telemetry_read, also when it fails, or no later read could
    // begin.
    EXPECT_TRUE(begin_telemetry_read(s));
    EXPECT_FALSE(begin_telemetry_read(s));
    end_telemetry_read(s, std::nullopt);
    EXPECT_FALSE(s.battery);
    EXPECT_TRUE(begin_telemetry_read(s));
    end_telemetry_read(s, battery(50, false, 30));
    EXPECT_EQ(s.battery, battery(50, false, 30));
    end_telemetry_read(s, std::nullopt);  // a failed read keeps the last reading
    EXPECT_EQ(s.battery, battery(50, false, 30));

    // The returned object holds the device for as long as it lives, so the caller has to keep it
    // until the screenshot is done. A second request for dev-a gets an empty one, while dev-b is
    // independent. Destroying the first, as reset does here, frees the device. No DesktopState is
    // passed in, so the reservation is shared beyond a single desktop.
    auto a = begin_screenshot("dev-a");
    EXPECT_TRUE(a);
    EXPECT_FALSE(begin_screenshot("dev-a"));
    auto b = begin_screenshot("dev-b");
    EXPECT_TRUE(b);
    a.reset();
    auto again = begin_screenshot("dev-a");
    EXPECT_TRUE(again);
}

}  // namespace
}  // namespace tesk::app::taskora::panels
