/*
 * Turns the text printed by adb and by the phone's commands into plain values. Most readers here
 * split the output into lines, trim each one, recognise it by its prefix and skip what does not
 * fit, so stray lines do no harm. Notifications span several lines and therefore go through
 * NotificationParser, which collects one record at a time and closes it when the next header or
 * the end arrives. The number readers reject bad input as a whole and never return a partly read
 * value.
 */
#include "tesk-adb/parsers.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_set>

#include "tesk-adb/text.hpp"

namespace tesk::adb {

// Strips one '+', then insists on digits alone before converting. With max 255, "+42" gives 42,
// while "256", "4x", "++1" and an empty text give nothing. A number too large for 64 bits is
// reported by from_chars and refused as well.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

namespace {

std::optional<std::int32_t> parse_i32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // parse_unsigned accepts a '+' of its own, so without this test "-+5" would be read as -5.
    if (!text.empty() && text.front() == '+') return std::nullopt;  // one sign at most
    // The limit is 2147483648, one more than the largest int32, because that magnitude is valid
    // with a minus sign. The next test refuses it for positive numbers.
    auto magnitude = parse_unsigned(text, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + 1);
    if (!magnitude || (!negative && *magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())))
        return std::nullopt;
    // Negated in 64 bits, since 2147483648 does not fit an int32 before the sign is applied.
    return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(*magnitude)
                                              : static_cast<std::int64_t>(*magnitude));
}

// Lines starting with '*' are the daemon's start-up messages, which can come before or after the
// header.
bool is_device_listing_notice(std::string_view line) {
    return starts_with(line, "*") || starts_with(line, "List of devices attached");
}

}  // namespace

// A line needs at least a serial and a state; the key:value pieces after them are optional and may
// come in any order. Devices that cannot be used yet are listed too, so callers must check the
// state.
std::vector<AdbDevice> parse_adb_devices(std::string_view output) {
    std::vector<AdbDevice> devices;
    for (std::string_view raw : split_lines(output)) {
        std::string_view line = trim(raw);
        if (line.empty() || is_device_listing_notice(line)) continue;
        auto pieces = split_whitespace(line);
        if (pieces.size() < 2) continue;
        AdbDevice d;
        d.serial = std::string(pieces[0]);
        d.is_network = d.serial.find(':') != std::string::npos;
        std::string_view state = pieces[1];
        d.state = state == "device"         ? AdbDeviceState::Device
                  : state == "unauthorized" ? AdbDeviceState::Unauthorized
                  : state == "offline"      ? AdbDeviceState::Offline
                                            : AdbDeviceState::Unknown;
        for (std::size_t i = 2; i < pieces.size(); ++i) {
            // Splits at the first colon, so a value may contain more of them. Pieces without a
            // colon and unknown keys are passed over.
            auto colon = pieces[i].find(':');
            if (colon == std::string_view::npos) continue;
            std::string_view key = pieces[i].substr(0, colon);
            std::string value(pieces[i].substr(colon + 1));
            if (key == "product")
                d.product = value;
            else if (key == "model")
                d.model = value;
            else if (key == "device")
                d.device = value;
        }
        devices.push_back(std::move(d));
    }
    return devices;
}

// Replaces in a copy, so the device keeps its raw model. A serial used as the label is returned
// unchanged, underscores included.
std::string underscores_to_spaces(const AdbDevice& device) {
    if (!device.model) return device.serial;
    std::string label = *device.model;
    std::replace(label.begin(), label.end(), '_', ' ');
    return label;
}

// The level is the one required value: without a usable one there is no result, while a missing
// temperature becomes 0.0 and a missing power line counts as not charging.
std::optional<BatteryInfo> parse_battery(std::string_view output) {
    int level = -1;  // absent
    std::optional<std::int32_t> temperature;
    bool charging = false;
    for (std::string_view raw : split_lines(output)) {
        std::string_view line = trim(raw);
        if (starts_with(line, "level:")) {
            // 255 is what the uint8 field can hold, not a percentage check. A later unreadable
            // "level:" line sets the value back to absent.
            auto v = parse_unsigned(trim(line.substr(6)), 255);
            level = v ? static_cast<int>(*v) : -1;
        } else if (starts_with(line, "temperature:")) {
            temperature = parse_i32(trim(line.substr(12)));
        } else {
            // One source reporting "true" is enough, and a later "false" from another source does
            // not undo it.
            for (std::string_view key : {"AC powered:", "USB powered:", "Wireless powered:"}) {
                if (starts_with(line, key) && trim(line.substr(key.size())) == "true") charging = true;
            }
        }
    }
    if (level < 0) return std::nullopt;
    // The dump gives tenths of a degree: 285 becomes 28.5.
    return BatteryInfo{static_cast<std::uint8_t>(level), charging,
                       temperature ? static_cast<float>(*temperature / 10.0) : 0.0f};
}

// Takes the text from the first '(' to the last ')', so brackets inside the value survive:
// "android.title=String (Call (2))" gives "Call (2)". A missing pair and the word null both give
// an empty string, which the notification code treats as absent.
std::string dumpsys_value_text(std::string_view line) {
    auto open = line.find('(');
    auto close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return {};
    std::string_view inner = trim(line.substr(open + 1, close - open - 1));
    if (inner == "null") return {};
    return std::string(inner);
}

// Closes one record: it is added if it has a package other than the two system ones, has a title
// or a text, and is not in the list already. The three strings are cleared in either case, so that
// nothing leaks into the next record.
void push_notification_record(std::string& package, std::string& title, std::string& text,
                              std::vector<DeviceNotification>& list) {
    bool keep = !package.empty() && package != "android" && package != "com.android.systemui" &&
                (!title.empty() || !text.empty());
    if (keep) {
        DeviceNotification n{package, title, text};
        if (std::find(list.begin(), list.end(), n) == list.end()) list.push_back(std::move(n));
    }
    package.clear();
    title.clear();
    text.clear();
}

// A header line closes the record before it and opens a new one; the lines that follow fill in the
// title and text. Lines before the first header are ignored.
void NotificationParser::feed_line(std::string_view raw) {
    if (full_) return;
    std::string_view line = trim(raw);
    if (starts_with(line, "NotificationRecord(")) {
        if (open_) push_notification_record(package_, title_, text_, list_);
        // Checked after the previous record was pushed, because only then is the count known.
        // Dropped and duplicate records do not count, so more than 20 headers may be read before
        // this holds.
        if (list_.size() >= KEEP) {
            full_ = true;
            return;
        }
        open_ = true;
        auto at = line.find("pkg=");
        // A header without "pkg=" leaves the package empty, and such a record is dropped when it
        // closes.
        if (at != std::string_view::npos) {
            auto pieces = split_whitespace(line.substr(at + 4));
            std::string_view pkg = pieces.empty() ? std::string_view() : pieces.front();
            while (!pkg.empty() && pkg.back() == ')') pkg.remove_suffix(1);
            package_ = std::string(pkg);
        }
    } else if (open_) {
        // The first value that is not empty wins; a title of null leaves the field open for a
        // later line.
        if (title_.empty() && starts_with(line, "android.title="))
            title_ = dumpsys_value_text(line);
        else if (text_.empty() && starts_with(line, "android.text="))
            text_ = dumpsys_value_text(line);
    }
}

// Closes the last record, which has no header after it to do so. The list is moved out and full_
// is not reset, so use one parser per dump.
std::vector<DeviceNotification> NotificationParser::finish() {
    if (open_ && !full_) push_notification_record(package_, title_, text_, list_);
    open_ = false;
    if (list_.size() > KEEP) list_.resize(KEEP);
    return std::move(list_);
}

std::vector<DeviceNotification> parse_notifications(std::string_view output) {
    // The first 20 distinct records are the answer: the walk stops once it has them, so that a
    // dump of any size costs no more than its first records (and the duplicate check stays short).
    NotificationParser parser;
    std::size_t pos = 0;
    while (pos < output.size() && !parser.full()) {
        const std::size_t nl = output.find('\n', pos);
        const std::size_t end = nl == std::string_view::npos ? output.size() : nl;
        parser.feed_line(output.substr(pos, end - pos));
        // Without a final newline, end is the output's size, and this steps past it and ends the
        // loop.
        pos = end + 1;
    }
    return parser.finish();
}

// Returns the word after "src" if it contains a dot, which leaves out IPv6 addresses, and is not a
// loopback address. The loop stops one word early so that a trailing "src" has no missing
// neighbour to read.
std::optional<std::string> ip_after_src(std::string_view line) {
    auto pieces = split_whitespace(line);
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (pieces[i] != "src") continue;
        std::string_view next = pieces[i + 1];
        if (next.find('.') != std::string_view::npos && !starts_with(next, "127.")) return std::string(next);
    }
    return std::nullopt;
}

// Looks at wlan routes first and only then at any other route, so a Wi-Fi address wins even when
// it is listed later.
std::optional<std::string> wifi_ip_from_ip_route(std::string_view output) {
    auto lines = split_lines(output);
    for (std::string_view line : lines) {
        if (line.find("dev wlan") == std::string_view::npos) continue;
        if (auto ip = ip_after_src(line)) return ip;
    }
    for (std::string_view line : lines) {
        bool excluded = false;
        // Mobile data, tunnel, peer-to-peer and loopback interfaces. The test is for a substring
        // anywhere in the line, so "rmnet" also covers "rmnet_data0".
        for (std::string_view bad : {"rmnet", "ccmni", "tun", "dummy", "p2p", "dev lo"}) {
            if (line.find(bad) != std::string_view::npos) excluded = true;
        }
        if (excluded) continue;
        if (auto ip = ip_after_src(line)) return ip;
    }
    return std::nullopt;
}

// Reads "APP:package|label" lines. The first bar separates the two, so a label may hold more bars:
// "APP:com.a|X|Y" gives the label "X|Y".
std::vector<AppEntry> parse_app_catalog(std::string_view output) {
    std::vector<AppEntry> apps;
    std::unordered_set<std::string> taken;
    for (std::string_view raw : split_lines(output)) {
        std::string_view line = trim(raw);
        if (!starts_with(line, "APP:")) continue;
        std::string_view rest = line.substr(4);
        auto bar = rest.find('|');
        if (bar == std::string_view::npos) continue;
        std::string package(trim(rest.substr(0, bar)));
        std::string label(trim(rest.substr(bar + 1)));
        // The first line for a package wins, and later ones are dropped even if their label
        // differs.
        if (package.empty() || !taken.insert(package).second) continue;
        if (label.empty()) label = package;
        apps.emplace_back(std::move(package), std::move(label));
    }
    return apps;
}

namespace {

// Collects 6 bits per character and emits a byte once 8 are there. For "TW", 19 and 22 make 1238;
// shifted right by 4 this is 77, and 4 bits wait for the next character. Padding and blanks are
// skipped wherever they stand, leftover bits are dropped, and any other character rejects the
// whole text.
std::optional<std::vector<std::uint8_t>> decode_base64_lenient(std::string_view data) {
    std::vector<std::uint8_t> out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : data) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=' || c == ' ' || c == '\r' || c == '\n')
            continue;
        else
            return std::nullopt;
        // Old bits run off the top of acc without harm, because at most 13 bits are pending here.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

}  // namespace

std::vector<IconEntry> parse_icon_dump(std::string_view output) {
    std::vector<IconEntry> icons;
    for (std::string_view raw : split_lines(output)) {
        std::string_view line = trim(raw);
        if (!starts_with(line, "ICON:")) continue;
        std::string_view rest = line.substr(5);
        auto colon = rest.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view package = trim(rest.substr(0, colon));
        if (package.empty()) continue;
        auto bytes = decode_base64_lenient(trim(rest.substr(colon + 1)));
        // A payload that does not decode or is too short yields no entry, so a caller may get
        // fewer icons than it asked for.
        if (!bytes || bytes->size() < 9) continue;
        icons.emplace_back(std::string(package), std::move(*bytes));
    }
    return icons;
}

std::vector<std::string> parse_package_lines(std::string_view output) {
    std::vector<std::string> names;
    for (std::string_view raw : split_lines(output)) {
        std::string_view line = trim(raw);
        // The prefix is 8 characters long, so a line with nothing after it is skipped. The rest of
        // the line is kept as it is.
        if (starts_with(line, "package:") && line.size() > 8) names.emplace_back(line.substr(8));
    }
    return names;
}

}  // namespace tesk::adb
