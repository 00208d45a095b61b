#pragma once
// The desktop's file and folder prompts. Each call blocks its thread until the user answers, so
// it belongs on the runtime's blocking pool, never on the UI thread. The desktop's own chooser
// is asked first (the XDG desktop portal's FileChooser on the session bus), then zenity, then
// kdialog.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tesk-platform/shell/error.hpp"

namespace tesk::platform {

// One entry of the prompt's file-type list: a caption ("Android APK (*.apk)") and the extensions
// it admits, without the dot ("apk"), matched in lower and upper case. No extensions: every file.
struct FileFilter {
    std::string caption;
    std::vector<std::string> extensions;
};

struct PathPromptOptions {
    std::string title{};                // the dialog's title; empty leaves the program's own
    std::vector<FileFilter> filters{};  // in the order shown; the first is selected
    std::filesystem::path initial{};    // a folder to start in, or (save) a proposed file name
    bool multiple = false;              // open: several paths may be chosen
    bool directories = false;           // open: folders are chosen instead of files
    bool confirm_overwrite = true;      // save: ask before an existing file is chosen
    std::string default_extension{};    // save: added ("." + it) to a name chosen without one,
                                        // before the overwrite question
};

// The question asked before a save replaces a file that the default extension made.
std::string replace_question(const std::filesystem::path& existing);

// Open prompt: the chosen paths (several only with `multiple`); empty when the user cancels.
// NoProgram when no chooser answers at all (no portal, zenity or kdialog); DialogFailed when
// one ran and failed.
std::expected<std::vector<std::filesystem::path>, ShellError> prompt_open_paths(const PathPromptOptions& options);

// Save prompt: the chosen path, or none when the user cancels.
std::expected<std::optional<std::filesystem::path>, ShellError> prompt_save_path(const PathPromptOptions& options);

}  // namespace tesk::platform
