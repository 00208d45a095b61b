/*
 * Provides test doubles for the mirror window and the file prompts, along with the real prompts
 * built on the platform functions. The recording window keeps a list of ids that count as open,
 * which open, close and forget change and which refit and is_open consult. The scripted prompts
 * hand out queued answers in order. The system prompts hold no state and translate platform errors
 * into PromptFailure.
 */
#include "tesk-app/workspace/seams.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tesk-app/workspace/workspace.hpp"

namespace tesk::app::workspace {

std::expected<ui::WindowId, std::string> RecordingMirrorWindow::open(ui::App&, ui::WeakEntity<TeskWorkspace>,
                                                                     ui::Size content, std::uint32_t fw,
                                                                     std::uint32_t fh) {
    // Recorded before the failure check, so a failed open shows up in `calls` too.
    calls.push_back(fmt::format("open {}x{} frame {}x{}", content.width, content.height, fw, fh));
    if (fail_open) return std::unexpected(*fail_open);
    const ui::WindowId id = next_++;
    open_windows.push_back(id);
    return id;
}

bool RecordingMirrorWindow::refit(ui::App&, ui::WindowId window, std::uint32_t fw, std::uint32_t fh) {
    calls.push_back(fmt::format("refit {} {}x{}", window, fw, fh));
    // A false answer makes reopen_mirror_window drop the id and open a new window.
    return std::find(open_windows.begin(), open_windows.end(), window) != open_windows.end();
}

void RecordingMirrorWindow::close(ui::App&, ui::WindowId window) {
    calls.push_back(fmt::format("close {}", window));
    // An id that is not in the list is ignored, though the call has been recorded.
    forget(window);
}

void RecordingMirrorWindow::focus(ui::App&, ui::WindowId window) {
    calls.push_back(fmt::format("focus {}", window));
}

bool RecordingMirrorWindow::is_open(ui::App&, ui::WindowId window) {
    return std::find(open_windows.begin(), open_windows.end(), window) != open_windows.end();
}

void RecordingMirrorWindow::redraw(ui::App&, ui::WindowId window) {
    calls.push_back(fmt::format("redraw {}", window));
}

void RecordingMirrorWindow::forget(ui::WindowId window) {
    std::erase(open_windows, window);
}

namespace {

PromptFailure failure_of(const platform::ShellError& e) {
    // The first field is no_chooser: true just for NoProgram, so other errors carry their text
    // alone.
    return {e.kind == platform::ShellError::Kind::NoProgram, e.to_string()};
}

class SystemFilePrompts final : public FilePrompts {
public:
    std::expected<std::vector<std::filesystem::path>, PromptFailure> open_paths(
        const platform::PathPromptOptions& options) override {
        auto r = platform::prompt_open_paths(options);
        if (!r) return std::unexpected(failure_of(r.error()));
        return *r;
    }
    std::expected<std::optional<std::filesystem::path>, PromptFailure> save_path(
        const platform::PathPromptOptions& options) override {
        auto r = platform::prompt_save_path(options);
        if (!r) return std::unexpected(failure_of(r.error()));
        return *r;
    }
};

}  // namespace

std::shared_ptr<FilePrompts> system_file_prompts() {
    return std::make_shared<SystemFilePrompts>();
}

std::expected<std::vector<std::filesystem::path>, PromptFailure> ScriptedFilePrompts::open_paths(
    const platform::PathPromptOptions& options) {
    // Prompts run on the runtime's blocking pool, so the script and the record are shared between
    // threads.
    std::lock_guard lock(mutex);
    shown.push_back(options);
    // A set failure wins over queued answers and leaves them in the queue.
    if (fail_with) return std::unexpected(*fail_with);
    if (open_answers.empty()) return std::vector<std::filesystem::path>{};
    auto a = std::move(open_answers.front());
    open_answers.pop_front();
    return a;
}

std::expected<std::optional<std::filesystem::path>, PromptFailure> ScriptedFilePrompts::save_path(
    const platform::PathPromptOptions& options) {
    std::lock_guard lock(mutex);
    shown.push_back(options);
    if (fail_with) return std::unexpected(*fail_with);
    // An exhausted queue answers like a cancelled dialog: success, with no path.
    if (save_answers.empty()) return std::optional<std::filesystem::path>{};
    auto a = std::move(save_answers.front());
    save_answers.pop_front();
    return a;
}

}  // namespace tesk::app::workspace
