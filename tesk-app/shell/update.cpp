/*
 * Asks a backend whether this version of the program must be updated. check_for_update builds the
 * request body, call_backend_rpc sends it to the address that rpc_target has taken apart, and
 * parse_update_reply reads the answer. Failures along the way all end as an empty answer, so the
 * caller cannot tell a failed check from one that is switched off. The request blocks the calling
 * thread until the transfer ends or times out.
 */
#include "tesk-app/shell/update.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <mutex>

#include "tesk-protocol/json_reader.hpp"
#include "tesk-runtime/descriptors.hpp"
#include "tesk-runtime/log.hpp"

namespace tesk::app::shell {

namespace {

std::shared_ptr<spdlog::logger> log() {
    static auto l = runtime::logger("tesk_app::update");
    return l;
}

std::string_view trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(b, e - b + 1);
}

// Takes up to five digits after an optional plus sign. Five digits reach at most 99999, so the sum
// cannot overflow before the range check refuses values above 65535.
std::optional<std::uint16_t> parse_port(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.size() > 5) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (v > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

// Accepts 1 to 32 ASCII letters, digits, dots, plus signs and hyphens, so a version from the reply
// can carry no markup, spaces or control characters.
bool valid_version_text(std::string_view v) {
    if (v.empty() || v.size() > 32) return false;
    for (char c : v) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                        c == '+' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::string RpcTarget::url() const {
    // A bare IPv6 host needs brackets to keep its colons apart from the port's: ::1 with port 443
    // becomes [::1]:443. A host that already starts with a bracket is left as it is.
    const bool ipv6 = host.find(':') != std::string::npos && (host.empty() || host.front() != '[');
    return fmt::format("{}://{}{}{}:{}{}", secure ? "https" : "http", ipv6 ? "[" : "", host, ipv6 ? "]" : "", port,
                       path);
}

std::optional<RpcTarget> rpc_target(std::string_view base_url, std::string_view function) {
    std::string_view s = trim(base_url);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    RpcTarget t;
    if (s.starts_with("https://")) {
        t.secure = true;
        t.port = 443;
        s.remove_prefix(8);
    } else if (s.starts_with("http://")) {
        t.secure = false;
        t.port = 80;
        s.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    const auto slash = s.find('/');
    std::string_view authority = s.substr(0, slash);
    std::string_view base_path = slash == std::string_view::npos ? std::string_view{} : s.substr(slash);
    while (!base_path.empty() && base_path.back() == '/') base_path.remove_suffix(1);
    // The last colon starts a port only if a valid number follows. In "[::1]" the text after it is
    // "1]", so the host stays whole and the default port remains.
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
        if (auto p = parse_port(authority.substr(colon + 1))) {
            t.port = *p;
            authority = authority.substr(0, colon);
        }
    }
    if (authority.empty()) return std::nullopt;
    // Nothing in the host may change what the request line or the headers say.
    for (char c : authority)
        if (static_cast<unsigned char>(c) <= 0x20 || c == '@' || c == '?' || c == '#' || c == '\\') return std::nullopt;
    for (char c : base_path)
        if (static_cast<unsigned char>(c) <= 0x20 || c == '?' || c == '#') return std::nullopt;
    t.host = std::string(authority);
    t.path = fmt::format("{}/rest/v1/rpc/{}", base_path, function);
    return t;
}

// Reads either an object with named members or an array with the same two values by position.
// Anything of the wrong shape rejects the whole reply, so a half-read answer never gets out.
std::optional<UpdateAnswer> parse_update_reply(std::string_view body) {
    auto v = protocol::json::parse(body);
    if (!v) return std::nullopt;
    UpdateAnswer a;
    // Null counts as no version. A string has to pass valid_version_text, and any other type
    // fails.
    auto read_version = [&](const protocol::json::Value& x) -> bool {
        if (x.kind == protocol::json::Value::Kind::Null) {
            a.required_version.reset();
            return true;
        }
        if (x.kind != protocol::json::Value::Kind::String || !valid_version_text(x.text)) return false;
        a.required_version = x.text;
        return true;
    };
    if (v->kind == protocol::json::Value::Kind::Object) {
        bool seen_required = false, seen_version = false;
        for (const auto& m : v->members) {
            if (m.key == "updateRequired") {
                if (seen_required || m.value.kind != protocol::json::Value::Kind::Bool) return std::nullopt;
                seen_required = true;
                a.update_required = m.value.boolean;
            } else if (m.key == "requiredVersion") {
                if (seen_version || !read_version(m.value)) return std::nullopt;
                seen_version = true;
            } else {
                // Unknown members are allowed, but not twice. The address comparison keeps a
                // member from matching itself.
                for (const auto& other : v->members)
                    if (&other != &m && other.key == m.key) return std::nullopt;
            }
        }
        return a;
    }
    if (v->kind == protocol::json::Value::Kind::Array) {
        if (v->items.size() > 2) return std::nullopt;
        // An empty array is accepted and leaves the answer at its defaults.
        if (!v->items.empty()) {
            if (v->items[0].kind != protocol::json::Value::Kind::Bool) return std::nullopt;
            a.update_required = v->items[0].boolean;
        }
        if (v->items.size() == 2 && !read_version(v->items[1])) return std::nullopt;
        return a;
    }
    return std::nullopt;
}

namespace {

struct Body {
    std::string data;
    bool too_large = false;
};

// libcurl calls this for each piece of the body. The limit is tested before appending, so the
// stored data never exceeds MAX_REPLY_BYTES. Returning fewer bytes than were given makes the
// transfer fail, and the flag records why.
std::size_t on_data(char* ptr, std::size_t size, std::size_t n, void* user) {
    auto* b = static_cast<Body*>(user);
    const std::size_t len = size * n;
    if (b->data.size() + len > MAX_REPLY_BYTES) {
        b->too_large = true;
        return 0;  // aborts the transfer
    }
    b->data.append(ptr, len);
    return len;
}

// The client's connections stay out of child processes started meanwhile.
int close_on_exec_socket(void*, curl_socket_t fd, curlsocktype) {
    tesk::runtime::set_close_on_exec(fd);
    return CURL_SOCKOPT_OK;
}

// The global set-up must be done before the first handle is made, and call_once keeps threads from
// running it side by side.
void curl_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Sends one POST and returns status and body, whatever the status is. An error means that the
// input was refused or that no complete reply arrived.
std::expected<RpcReply, std::string> call_backend_rpc(std::string_view base_url, const std::optional<std::string>& key,
                                                      std::string_view function, std::string_view body,
                                                      const RpcOptions& options) {
    auto target = rpc_target(base_url, function);
    if (!target) return std::unexpected(std::string("unsupported web API address"));
    if (key && !target->secure) {
        log()->debug("update check skipped: the API key is never sent over plain http");
        return std::unexpected(std::string("an API key needs https"));
    }
    // Each header ends at a line break, so a key holding one would add header lines of its own.
    if (key && key->find_first_of("\r\n") != std::string::npos)
        return std::unexpected(std::string("the API key holds a line break"));
    curl_init_once();
    CURL* c = curl_easy_init();
    if (!c) return std::unexpected(std::string("cannot start the HTTP client"));
    const std::string url = target->url();
    // libcurl does not copy the data given to CURLOPT_POSTFIELDS, so this string has to live until
    // the transfer is over. It does copy the URL, the user agent and the header lines.
    const std::string payload(body);
    Body reply;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Accept: application/json");
    std::string apikey_header, bearer_header;
    if (key) {
        apikey_header = "apikey: " + *key;
        bearer_header = "Authorization: Bearer " + *key;
        headers = curl_slist_append(headers, apikey_header.c_str());
        headers = curl_slist_append(headers, bearer_header.c_str());
    }
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, target->secure ? "https" : "http");
    // A redirect comes back as its 3xx status, so the key headers are not carried on to another
    // address.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, &close_on_exec_socket);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_USERAGENT, fmt::format("Tesk-Halvane/{}", APP_VERSION).c_str());
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
    // libcurl's connect timeout also covers the name lookup, so the two limits are added together.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>((options.resolve_timeout + options.connect_timeout).count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    const CURLcode info = curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    // Checked before rc, because a transfer stopped by on_data would otherwise be reported as a
    // general write error.
    if (reply.too_large) return std::unexpected(std::string("reply body too large"));
    if (rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(rc)));
    if (info != CURLE_OK || status == 0) return std::unexpected(std::string("no status in the reply"));
    return RpcReply{status, std::move(reply.data)};
}

// A blank base address switches the check off. Otherwise a 2xx status and a readable body are both
// needed for an answer.
std::optional<UpdateAnswer> check_for_update(std::string_view base_url, const std::optional<std::string>& key,
                                             const RpcOptions& options) {
    if (trim(base_url).empty()) return std::nullopt;
    // Doubled braces are fmt's way to write one: version 0.1.0 gives {"p_version":"0.1.0"}.
    const std::string body = fmt::format("{{\"p_version\":\"{}\"}}", APP_VERSION);
    auto reply = call_backend_rpc(base_url, key, CHECK_VERSION_FUNCTION, body, options);
    if (!reply) {
        log()->debug("update check failed: {}", reply.error());
        return std::nullopt;
    }
    if (reply->status < 200 || reply->status >= 300) return std::nullopt;
    return parse_update_reply(reply->body);
}

// An unset variable gives an empty string, which check_for_update takes as off.
std::string configured_backend_base_url() {
    const char* v = std::getenv("TESK_API_BASE_URL");
    return v ? std::string(trim(v)) : std::string();
}

std::optional<std::string> configured_backend_api_key() {
    const char* v = std::getenv("TESK_API_KEY");
    // A variable that is set but empty counts as no key, so the request goes out without the key
    // headers and plain http stays possible. The value is not trimmed, unlike the base address.
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

}  // namespace tesk::app::shell
