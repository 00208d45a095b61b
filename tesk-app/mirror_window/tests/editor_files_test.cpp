// The key-map editor's operations on a workspace: the key-map file, the import and export
// through scripted prompts, and the failure texts.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "tesk-app/mirror_window/editor_ops.hpp"
#include "tesk-app/mirror_window/handlers.hpp"
#include "tesk-app/mirror_window/profile_files.hpp"
#include "tesk-app/mirror_window/tests/file_writes.hpp"
#include "tesk-app/mirror_window/tests/settled_harness.hpp"

namespace tesk::app::mirror_window {
namespace {

using namespace std::chrono_literals;
using workspace::testing::HarnessOptions;
using WorkspaceHarness = testing::SettledHarness;
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

template <typename F>
void run(WorkspaceHarness& h, F f) {
    h.update([&](TeskWorkspace& ws, WorkspaceContext& cx) { f(ws, cx); });
    h.ui().run_until_idle();
}

// The editor's pointer on the canvas of a workspace: a press selects and starts the drag, a move
// carries the binding (kept 2 % inside the picture) without writing, the release writes the
// key-map file once with the new position.
TEST(MirrorPointerRouting, EditorSelectsDragsAndSavesOnRelease) {
    WorkspaceHarness h;
    const fs::path keymap = h.ws().keymap_file();
    // A 1080 x 2400 picture in a 600 x 600 canvas: 270 x 600 at (165, 0); window y = canvas y + 32.
    video::publish_video_frame(*h.ws().frame_slot, 108, 240, 0, std::vector<std::uint8_t>(108 * 240 * 4, 9));
    run(h, [](TeskWorkspace& ws, WorkspaceContext&) {
        ws.keymap_profile.bindings = {
            hid::TouchBinding{5, "Jump", hid::BindingTrigger::key_named("space"), hid::BindingKind::tap(), 0.5f, 0.5f},
            // A loaded profile may repeat an id: the drag moves only the first, as every editor operation.
            hid::TouchBinding{5, "Fire", hid::BindingTrigger::key_named("f"), hid::BindingKind::tap(), 0.1f, 0.1f}};
        ws.keymap_editor_open = true;
        ws.mirror_canvas_size = {600, 600};
        ws.mirror_canvas_rendered = true;
    });
    testing::FileWrites writes(keymap);
    const auto down = [&](ui::MouseButton b, ui::Point p) {
        run(h, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
            handle_canvas_mouse_down(ws, ui::MouseDownEvent{b, p, {}, 1}, cx);
        });
    };
    const auto move = [&](ui::Point p) {
        run(h, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
            ui::MouseMoveEvent e;
            e.position = p;
            e.pressed_button = ui::MouseButton::Left;
            e.left_pressed = true;
            handle_canvas_mouse_move(ws, e, cx);
        });
    };
    const auto up = [&](ui::Point p) {
        run(h, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
            handle_canvas_mouse_up(ws, ui::MouseUpEvent{ui::MouseButton::Left, p, {}}, cx);
        });
    };

    down(ui::MouseButton::Right, {300, 332});  // only the left button edits
    EXPECT_FALSE(h.ws().keymap_drag);
    down(ui::MouseButton::Left, {310, 342});
    EXPECT_EQ(h.ws().keymap_selected_binding, 5u);
    EXPECT_EQ(h.ws().keymap_drag, 5u);
    move({400, 200});
    move({1000, -500});
    EXPECT_FLOAT_EQ(h.ws().keymap_profile.bindings[0].x, 0.98f);
    EXPECT_FLOAT_EQ(h.ws().keymap_profile.bindings[0].y, 0.02f);
    EXPECT_FLOAT_EQ(h.ws().keymap_profile.bindings[1].x, 0.1f);
    EXPECT_FLOAT_EQ(h.ws().keymap_profile.bindings[1].y, 0.1f);
    EXPECT_EQ(writes.take(), 0) << "nothing is written while the binding moves";
    EXPECT_FALSE(fs::exists(keymap));

    up({1000, -500});
    EXPECT_EQ(writes.take(), 1);
    const auto saved = hid::read_keymap_profile(keymap);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->bindings.size(), 2u);
    EXPECT_FLOAT_EQ(saved->bindings[0].x, 0.98f);
    EXPECT_FLOAT_EQ(saved->bindings[0].y, 0.02f);
    EXPECT_FLOAT_EQ(saved->bindings[1].x, 0.1f);
    EXPECT_FLOAT_EQ(saved->bindings[1].y, 0.1f);
    EXPECT_FALSE(h.ws().keymap_drag);

    up({1000, -500});                       // no drag: nothing more
    down(ui::MouseButton::Left, {10, 40});  // a miss clears the selection
    EXPECT_FALSE(h.ws().keymap_selected_binding);
    move({300, 300});
    EXPECT_EQ(writes.take(), 0);
    EXPECT_EQ(h.ws().last_pointer_position, (ui::Point{10, 40}));  // moves are not followed while editing
}

TEST(MirrorKeymapFiles, ImportThroughThePicker) {
    WorkspaceHarness h;
    const fs::path keymap = h.ws().keymap_file();
    run(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { save_keymap_and_report(ws, cx); });
    const std::string before = slurp(keymap);
    const auto log_size = h.ws().activity_log.size();
    // Cancel: nothing changes, nothing is said.
    run(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { load_keymap_file(ws, cx); });
    h.run_until([&](const TeskWorkspace&) { return h.prompts().shown.size() == 1; });
    h.advance(100ms);
    EXPECT_EQ(h.ws().activity_log.size(), log_size);
    EXPECT_EQ(h.prompts().shown[0].title, "Muat Profil Keymap (Keyboard & Gamepad)");

    // Not JSON, and a file past 1 MiB: the profile and the key-map file stay.
    const auto bad = h.root() / "bad.json";
    std::ofstream(bad) << "not json";
    const auto big = h.root() / "big.json";
    std::ofstream(big) << std::string(MAX_IMPORT_BYTES + 1, ' ');
    // A number beyond the float range in an otherwise good profile.
    const auto infinite = h.root() / "inf.json";
    {
        hid::KeymapProfile p{
            "x",
            {hid::TouchBinding{1, "a", hid::BindingTrigger::key_named("a"), hid::BindingKind::tap(), 0.25f, 0.5f}}};
        std::string text = hid::keymap_profile_to_json(p);
        text.replace(text.find("0.25"), 4, "1e999");
        std::ofstream(infinite) << text;
    }
    for (const auto& path : {bad, big, infinite}) {
        {
            std::lock_guard lock(h.prompts().mutex);
            h.prompts().open_answers.push_back({path});
        }
        run(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { load_keymap_file(ws, cx); });
        ASSERT_TRUE(h.run_until([](const TeskWorkspace& ws) { return ws.status_notice == "Gagal muat keymap"; }));
        EXPECT_TRUE(h.log_lines().back().starts_with("Gagal muat keymap " + path.string() + ": ")) << path;
        if (path == infinite) {
            EXPECT_NE(h.log_lines().back().find("finite"), std::string::npos) << h.log_lines().back();
        }
        EXPECT_EQ(h.ws().keymap_profile.name, "PUBG Mobile");
        EXPECT_EQ(slurp(keymap), before);
        run(h, [](TeskWorkspace& ws, WorkspaceContext&) { ws.status_notice.reset(); });
    }

    // A good file replaces the profile, clears the selection and overwrites the key-map file.
    const auto good = h.root() / "ml.json";
    ASSERT_TRUE(write_profile_atomically(hid::preset_mobile_legends(), good));
    {
        std::lock_guard lock(h.prompts().mutex);
        h.prompts().open_answers.push_back({good});
    }
    run(h, [](TeskWorkspace& ws, WorkspaceContext& cx) {
        ws.keymap_selected_binding = 3;
        load_keymap_file(ws, cx);
    });
    ASSERT_TRUE(h.run_until([](const TeskWorkspace& ws) { return ws.keymap_profile.name == "Mobile Legends"; }));
    EXPECT_EQ(h.ws().status_notice, "Keymap dimuat: Mobile Legends (7 tombol)");
    EXPECT_EQ(h.log_lines().back(), "Profil keymap 'Mobile Legends' (7 tombol) dimuat dari " + good.string());
    EXPECT_FALSE(h.ws().keymap_selected_binding);
    EXPECT_EQ(hid::read_keymap_profile(keymap)->name, "Mobile Legends");
}

// The failure line names the chosen path once, as text (a byte that is not UTF-8 replaced), then
// the system's message.
TEST(MirrorKeymapFiles, ImportFailureNamesThePathOnceAsText) {
    WorkspaceHarness h;
    const fs::path missing = h.root() / "caf\xE9.json";
    {
        std::lock_guard lock(h.prompts().mutex);
        h.prompts().open_answers.push_back({missing});
    }
    run(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { load_keymap_file(ws, cx); });
    ASSERT_TRUE(h.run_until([](const TeskWorkspace& ws) { return ws.status_notice == "Gagal muat keymap"; }));
    EXPECT_EQ(h.log_lines().back(),
              "Gagal muat keymap " + h.root().string() + "/caf\uFFFD.json: No such file or directory (os error 2)");
    EXPECT_EQ(display_path(fs::path("/tmp/ok/é.json")), "/tmp/ok/é.json");
}

TEST(MirrorKeymapFiles, ExportThroughThePicker) {
    WorkspaceHarness h;
    const fs::path keymap = h.ws().keymap_file();
    {
        std::lock_guard lock(h.prompts().mutex);
        h.prompts().save_answers.push_back(std::nullopt);         // cancel
        h.prompts().save_answers.push_back(h.root() / "ranked");  // no extension typed
        h.prompts().save_answers.push_back(fs::path("/proc/tesk-no-such-dir/x.json"));
    }
    run(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { start_save_keymap_as(ws, cx); });
    h.run_until([&](const TeskWorkspace&) { return h.prompts().shown.size() == 1; });
    h.advance(100ms);
    EXPECT_EQ(h.prompts().shown[0].initial, fs::path("PUBG_Mobile.json"));
    EXPECT_TRUE(h.prompts().shown[0].confirm_overwrite);
    EXPECT_FALSE(h.ws().status_notice);

    run(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { start_save_keymap_as(ws, cx); });
    ASSERT_TRUE(h.run_until([](const TeskWorkspace& ws) { return ws.keymap_profile.name == "ranked"; }));
    EXPECT_EQ(h.ws().status_notice, "Keymap disimpan: ranked");
    EXPECT_EQ(h.log_lines().back(), "Profil keymap disimpan ke " + (h.root() / "ranked.json").string());
    EXPECT_EQ(hid::read_keymap_profile(h.root() / "ranked.json")->name, "ranked");
    EXPECT_EQ(hid::read_keymap_profile(keymap)->name, "ranked");

    // A place that cannot be written: the texts, and the key-map file is not written.
    const std::string before = slurp(keymap);
    run(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { start_save_keymap_as(ws, cx); });
    ASSERT_TRUE(h.run_until([](const TeskWorkspace& ws) { return ws.status_notice == "Gagal simpan keymap"; }));
    EXPECT_TRUE(h.log_lines().back().starts_with("Gagal simpan keymap: "));
    EXPECT_EQ(h.ws().keymap_profile.name, "x");  // the rename stays in memory
    EXPECT_EQ(slurp(keymap), before);
}

TEST(MirrorKeymapFiles, FirstFailedAutomaticSaveIsShownOnce) {
    HarnessOptions o;
    fs::path blocker;
    o.adjust = [&](workspace::WorkspaceDeps& d) {
        blocker = d.settings_file->parent_path() / "blocker";
        std::ofstream(blocker) << "a file where the folder should be";
        d.keymap_file = blocker / "tesk_keymap.json";
    };
    // A workspace made after one that showed its failure (often in the same memory) keeps its
    // own record: its first failure shows too.
    for (int before = 0; before < 2; ++before) {
        WorkspaceHarness earlier(o);
        run(earlier,
            [](TeskWorkspace& ws, WorkspaceContext& cx) { add_keymap_binding(ws, hid::BindingKind::tap(), cx); });
        EXPECT_EQ(earlier.ws().status_notice, "Gagal simpan keymap") << before;
    }
    WorkspaceHarness h(o);
    run(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { add_keymap_binding(ws, hid::BindingKind::tap(), cx); });
    EXPECT_EQ(h.ws().status_notice, "Gagal simpan keymap");
    EXPECT_EQ(h.ws().keymap_profile.bindings.back().label, "Jump");  // the edit stays
    run(h, [](TeskWorkspace& ws, WorkspaceContext& cx) {
        ws.status_notice.reset();
        add_keymap_binding(ws, hid::BindingKind::tap(), cx);
    });
    EXPECT_FALSE(h.ws().status_notice);
    // "Simpan" always reports, with the system's text.
    run(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { save_keymap_and_report(ws, cx); });
    EXPECT_EQ(h.ws().status_notice, "Gagal simpan keymap");
    EXPECT_NE(h.log_lines().back().find("Not a directory"), std::string::npos) << h.log_lines().back();
}

TEST(MirrorKeymapFiles, EditorToggleWritesSettingsThenTheProfile) {
    WorkspaceHarness h;
    const fs::path keymap = h.ws().keymap_file();
    fs::remove(keymap);
    run(h, [](TeskWorkspace& ws, WorkspaceContext& cx) {
        ws.keymap_enabled = false;
        toggle_keymap_editor(ws, cx);
    });
    EXPECT_TRUE(h.ws().keymap_editor_open);
    EXPECT_TRUE(h.ws().keymap_enabled);
    EXPECT_EQ(h.ws().status_notice, "Editor Keymap (Alt+K selesai)");
    EXPECT_NE(slurp(h.settings_file()).find("\"keymap_enabled\": true"), std::string::npos);
    EXPECT_FALSE(fs::exists(keymap));  // not written on opening
    run(h, [](TeskWorkspace& ws, WorkspaceContext& cx) {
        load_keymap_preset(ws, empty_profile(), cx);
        toggle_keymap_editor(ws, cx);
    });
    EXPECT_FALSE(h.ws().keymap_editor_open);
    EXPECT_FALSE(h.ws().status_notice);
    EXPECT_EQ(*hid::read_keymap_profile(keymap), empty_profile());
}

TEST(MirrorKeymapFiles, AtomicWriteLeavesNoPartFile) {
    const fs::path dir = fs::temp_directory_path() / ("tesk-km-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "taken");
    std::ofstream(dir / "taken" / "keep") << "x";
    EXPECT_FALSE(write_profile_atomically(hid::preset_pubg_mobile(), dir / "taken"));  // a folder is in the way
    EXPECT_TRUE(fs::exists(dir / "taken" / "keep"));
    ASSERT_TRUE(write_profile_atomically(hid::preset_pubg_mobile(), dir / "k.json"));
    ASSERT_TRUE(write_profile_atomically(hid::preset_mobile_legends(), dir / "k.json"));
    EXPECT_EQ(read_profile_file(dir / "k.json")->name, "Mobile Legends");
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 2);  // "taken" and k.json: no temporary file is left behind
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tesk::app::mirror_window

namespace tesk::app::mirror_window {
namespace {

// Every file prompt of the main and mirror windows: a desktop without any file dialog gets one
// line saying what to install; a dialog that failed, like a cancel, says nothing.
TEST(FilePromptsWithoutADialog, TellTheUserWhatToInstall) {
    const std::pair<const char*, std::function<void(TeskWorkspace&, WorkspaceContext&)>> prompts[] = {
        {"Install APK", [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.pick_transfer_file(true, cx); }},
        {"Kirim File", [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.pick_transfer_file(false, cx); }},
        {"km-load", [](TeskWorkspace& ws, WorkspaceContext& cx) { load_keymap_file(ws, cx); }},
        {"km-save-as", [](TeskWorkspace& ws, WorkspaceContext& cx) { start_save_keymap_as(ws, cx); }},
    };
    for (const auto& [name, open] : prompts) {
        for (const bool no_chooser : {true, false}) {
            WorkspaceHarness h;
            const std::size_t before = h.log_lines().size();
            {
                std::lock_guard lock(h.prompts().mutex);
                h.prompts().fail_with = workspace::PromptFailure{no_chooser, "whatever the platform said"};
            }
            run(h, open);
            ASSERT_TRUE(h.run_until([&](const TeskWorkspace&) {
                std::lock_guard lock(h.prompts().mutex);
                return h.prompts().shown.size() == 1;
            })) << name;
            if (no_chooser) {
                ASSERT_TRUE(h.run_until([&](const TeskWorkspace& ws) { return ws.activity_log.size() > before; }))
                    << name;
                EXPECT_EQ(h.log_lines().back(), workspace::NO_FILE_DIALOG_LINE) << name;
                EXPECT_EQ(h.log_lines().size(), before + 1) << name;
            } else {
                h.advance(100ms);
                EXPECT_EQ(h.log_lines().size(), before) << name;
            }
        }
    }
}

TEST(FilePromptsWithoutADialog, TheSavePromptAddsJsonBeforeItsOverwriteQuestion) {
    WorkspaceHarness h;
    run(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { start_save_keymap_as(ws, cx); });
    ASSERT_TRUE(h.run_until([&](const TeskWorkspace&) {
        std::lock_guard lock(h.prompts().mutex);
        return h.prompts().shown.size() == 1;
    }));
    std::lock_guard lock(h.prompts().mutex);
    EXPECT_EQ(h.prompts().shown[0].default_extension, "json");
    EXPECT_TRUE(h.prompts().shown[0].confirm_overwrite);
    EXPECT_EQ(h.prompts().shown[0].initial, fs::path("PUBG_Mobile.json"));
}

}  // namespace
}  // namespace tesk::app::mirror_window
