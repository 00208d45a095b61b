#pragma once
// The stored JSON form of a SessionConfig and of the desktop mode's list and preset members.
// Writing goes through nlohmann's ordered_json (member order as inserted); reading goes
// through the strict reader of json_reader.hpp.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tesk-protocol/config.hpp"
#include "tesk-protocol/json_reader.hpp"

namespace tesk::protocol {

// Package name -> [window preset, orientation]; a sorted map, so that writing unchanged
// presets gives the same text every time.
using AppPresets = std::map<std::string, std::array<std::uint8_t, 2>>;

// The 22 members in field order, enumerations as their variant names, absent texts as null.
nlohmann::ordered_json session_config_to_json(const SessionConfig& config);

// Reads the object form (members in any order, unknown members skipped, six members
// optional) or the array form of exactly 22 values.
std::expected<SessionConfig, json::Error> read_session_config(const json::Value& value);

// Parses a whole document holding one SessionConfig.
std::expected<SessionConfig, json::Error> parse_session_config(std::string_view text);

// The indented text of a document: two spaces per level, one member or element per line,
// "[]" and "{}" for empty ones, UTF-8 as is (invalid bytes replaced), no final line break.
std::string dump_indented(const nlohmann::ordered_json& document);

nlohmann::ordered_json optional_string_to_json(const std::optional<std::string>& text);
nlohmann::ordered_json string_list_to_json(const std::vector<std::string>& list);
nlohmann::ordered_json optional_string_list_to_json(const std::optional<std::vector<std::string>>& list);
nlohmann::ordered_json app_presets_to_json(const AppPresets& presets);

std::expected<std::vector<std::string>, json::Error> read_string_list(const json::Value& value);
std::expected<std::optional<std::vector<std::string>>, json::Error> read_optional_string_list(const json::Value& value);
std::expected<AppPresets, json::Error> read_app_presets(const json::Value& value);

// Shared typed readers for the settings document.
std::expected<std::optional<std::string>, json::Error> read_optional_string(const json::Value& value);
std::expected<std::uint8_t, json::Error> read_u8(const json::Value& value);

}  // namespace tesk::protocol
