#pragma once
// The settings files' JSON reader is the text library's ordered reader in its default dialect.
#include "tesk-text/json.hpp"

namespace tesk::protocol {
namespace json = text::json;
}  // namespace tesk::protocol
