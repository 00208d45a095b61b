#pragma once
// The update notice's request: one POST to the maker's web API asking whether this version
// must be updated. Blocking; runs on the runtime's blocking pool.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesk::app::shell {

inline constexpr std::string_view APP_VERSION = "0.1.0";
inline constexpr std::string_view CHECK_VERSION_FUNCTION = "tesk_pl_check_version";
// Larger reply bodies are not read.
inline constexpr std::size_t MAX_REPLY_BYTES = 64 * 1024;

// The reply: (updateRequired, requiredVersion).
struct UpdateAnswer {
    bool update_required = false;
    std::optional<std::string> required_version;
    bool operator==(const UpdateAnswer&) const = default;
};

// Where a remote function is called.
struct RpcTarget {
    bool secure = true;
    std::string host;
    std::uint16_t port = 443;
    std::string path;  // base path + "/rest/v1/rpc/" + function
    std::string url() const;
    bool operator==(const RpcTarget&) const = default;
};

// Splits a base address (trimmed, trailing '/' removed; "https://" or "http://" only) into
// the target of `function`. None for any other address.
std::optional<RpcTarget> rpc_target(std::string_view base_url, std::string_view function);

// Reads a reply body as (updateRequired, requiredVersion): an object (other keys skipped, a
// repeated key invalid) or a two-element array; the version must be a short text of
// [0-9A-Za-z.+-]. None when invalid.
std::optional<UpdateAnswer> parse_update_reply(std::string_view body);

struct RpcReply {
    long status = 0;
    std::string body;
};

struct RpcOptions {
    std::chrono::milliseconds resolve_timeout{5000};
    std::chrono::milliseconds connect_timeout{6000};
    std::chrono::milliseconds total_timeout{20000};  // send + receive
    // Extra CA file for tests (a loopback TLS server); empty: the system's.
    std::string ca_file;
};

// One POST of `body` with the JSON headers (and the key headers when a key is given). A key
// is never sent over plain http: such a call fails before any network activity.
std::expected<RpcReply, std::string> call_backend_rpc(std::string_view base_url, const std::optional<std::string>& key,
                                                      std::string_view function, std::string_view body,
                                                      const RpcOptions& options = {});

// The whole check: none when off (empty base), on any error, a status outside 2xx or an
// invalid reply.
std::optional<UpdateAnswer> check_for_update(std::string_view base_url, const std::optional<std::string>& key,
                                             const RpcOptions& options = {});

// The configured web API: TESK_API_BASE_URL and TESK_API_KEY (empty or unset: off / none).
std::string configured_backend_base_url();
std::optional<std::string> configured_backend_api_key();

}  // namespace tesk::app::shell
