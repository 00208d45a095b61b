#pragma once
// The folder an end-to-end test's program runs in, with the test peers in place of a phone: the
// fake bridge's scenario (one phone, "fake-1", whose server is the fake device), the stand-in
// server file, a private runtime folder, and the program's environment for them. The test
// defines TESK_FAKE_DEVICE_PATH and links tesk_fake_adb (TESK_FAKE_ADB_PATH).
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace tesk::app::testing {

struct FakePhone {
    // The phone's listing details ("model:…" and the like).
    std::string extra = "model:Fake_Phone";
    // More of the scenario (e.g. "fake_device" options), merged over the phone's.
    nlohmann::json scenario = nlohmann::json::object();
};

// Makes `root` afresh for the program and returns its environment (DISPLAY is the test run's
// unless the test sets it).
inline std::map<std::string, std::string> set_up_fake_phone(const std::filesystem::path& root,
                                                            const FakePhone& phone = {}) {
    namespace fs = std::filesystem;
    fs::remove_all(root);
    fs::create_directories(root / "rt");
    fs::permissions(root / "rt", fs::perms::owner_all, fs::perm_options::replace);
    nlohmann::json scenario = {
        {"root", root.string()},
        {"devices", nlohmann::json::array({{{"serial", "fake-1"}, {"state", "device"}, {"extra", phone.extra}}})},
        {"server", {{"command", nlohmann::json::array({TESK_FAKE_DEVICE_PATH})}}}};
    scenario.update(phone.scenario);
    std::ofstream(root / "scenario.json") << scenario.dump(2);
    std::ofstream(root / "tesk-server.jar") << "jar";
    return {{"ADB_PATH", TESK_FAKE_ADB_PATH},
            {"FAKE_ADB_SCENARIO", (root / "scenario.json").string()},
            {"TESK_SERVER_PATH", (root / "tesk-server.jar").string()},
            {"XDG_RUNTIME_DIR", (root / "rt").string()},
            {"TESK_UI_PROBE", (root / "probe.txt").string()},
            {"TESK_UI_SCALE", "1"},
            {"TESK_LOG", "info"},
            {"SDL_VIDEODRIVER", "x11"},
            {"SDL_AUDIODRIVER", "dummy"},
            {"LOCALAPPDATA", (root / "appdata").string()}};
}

}  // namespace tesk::app::testing
