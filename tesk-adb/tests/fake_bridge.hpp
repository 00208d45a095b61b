#pragma once
// A test fixture around the fake bridge (testing/fake-adb): a folder of its own per test, a
// scenario written as JSON, the recorded bridge invocations and phone-tool runs, and a
// runtime to run the client's coroutines on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tesk-adb/transport.hpp"
#include "tesk-runtime/runtime.hpp"

namespace tesk::adb::testing {

using Argv = std::vector<std::string>;

struct ToolRun {
    std::string tool;
    Argv args;
    bool operator==(const ToolRun&) const = default;
};

class FakeBridgeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Merges `extra` into the scenario (JSON merge patch; it starts as one device "SER1" in
    // state "device") and writes it.
    void scenario(nlohmann::json extra = nlohmann::json::object());
    // A loopback port that was free a moment ago.
    static std::uint16_t free_port();

    AdbClient client(std::chrono::milliseconds short_timeout = std::chrono::seconds(20)) const;

    std::vector<Argv> calls() const;         // every bridge invocation, in order
    std::vector<ToolRun> tool_runs() const;  // every phone tool run by a shell line
    std::vector<ToolRun> tool_runs(const std::string& tool) const;
    nlohmann::json state() const;  // the fake's state (forwards, settings, servers)
    std::filesystem::path device_file(const std::string& device_path) const;  // where a phone file lives
    void write_device_file(const std::string& device_path, const std::string& content) const;
    std::filesystem::path local_file(const std::string& rel, const std::string& content) const;
    std::string read_file(const std::filesystem::path& p) const;

    template <class T>
    T run(Task<T> task) {
        auto result = runtime_->spawn(std::move(task)).wait();
        if (!result) throw std::runtime_error("task failed: " + result.error().message);
        if constexpr (!std::is_void_v<T>) return std::move(*result);
    }

    std::filesystem::path root_;
    nlohmann::json scenario_;
    std::unique_ptr<runtime::Runtime> runtime_;
};

}  // namespace tesk::adb::testing
