#include "tesk-platform/shell/path_prompt.hpp"

#include <cctype>
#include <cstdlib>
#include <string_view>

#include "tesk-platform/shell/child.hpp"

namespace tesk::platform {
namespace {

enum class Dialog { Zenity, KDialog };

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "*.apk *.APK", or "*" for a filter without extensions.
std::string patterns_of(const FileFilter& f) {
    if (f.extensions.empty()) return "*";
    std::string out;
    for (const auto& ext : f.extensions) {
        for (const auto& variant : {lower(ext), upper(ext)}) {
            const std::string pattern = "*." + variant;
            if (out.find(pattern + " ") != std::string::npos || out.ends_with(pattern)) continue;
            if (!out.empty()) out += ' ';
            out += pattern;
        }
    }
    return out;
}

// An absolute form, so that a positional argument can never be read as an option.
std::string absolute_text(const std::filesystem::path& p) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(p, ec);
    return ec ? p.string() : abs.string();
}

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
        filter += patterns_of(f) + "|" + f.caption;
    }
    if (!filter.empty()) a.push_back(filter);
    return a;
}

// Runs the first dialog program found; nullopt output means the user cancelled.
std::expected<std::optional<std::string>, ShellError> run_dialog(const PathPromptOptions& o, bool save) {
    std::optional<std::filesystem::path> program;
    Dialog kind = Dialog::Zenity;
    if ((program = detail::find_on_path("zenity"))) {
        kind = Dialog::Zenity;
    } else if ((program = detail::find_on_path("kdialog"))) {
        kind = Dialog::KDialog;
    } else {
        return std::unexpected(
            ShellError{ShellError::Kind::NoProgram, "no file dialog program is installed (zenity or kdialog)"});
    }
    auto result = detail::run_to_end(*program, kind == Dialog::Zenity ? zenity_args(o, save) : kdialog_args(o, save));
    if (!result) return std::unexpected(result.error());
    // Both programs end with 1 when the dialog is cancelled or closed.
    if (result->exit_code == 1) return std::optional<std::string>{};
    if (result->exit_code != 0)
        return std::unexpected(ShellError{ShellError::Kind::DialogFailed,
                                          "the file dialog failed: program=" + program->filename().string() +
                                              " exit_code=" + std::to_string(result->exit_code)});
    return std::optional<std::string>{std::move(result->out)};
}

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

}  // namespace

std::expected<std::vector<std::filesystem::path>, ShellError> prompt_open_paths(const PathPromptOptions& options) {
    auto answer = run_dialog(options, false);
    if (!answer) return std::unexpected(answer.error());
    if (!*answer) return std::vector<std::filesystem::path>{};
    auto paths = lines_of(**answer);
    if (!options.multiple && paths.size() > 1) paths.resize(1);
    return paths;
}

std::expected<std::optional<std::filesystem::path>, ShellError> prompt_save_path(const PathPromptOptions& options) {
    auto answer = run_dialog(options, true);
    if (!answer) return std::unexpected(answer.error());
    if (!*answer) return std::optional<std::filesystem::path>{};
    auto paths = lines_of(**answer);
    if (paths.empty()) return std::optional<std::filesystem::path>{};
    return std::optional<std::filesystem::path>{paths.front()};
}

}  // namespace tesk::platform
