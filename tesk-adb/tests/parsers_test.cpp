/*
 * Checks the parsers that turn the bridge's and the phone's text into devices, battery state,
 * notifications, a Wi-Fi address, app names, icons and package names. Most tests are tables: a row
 * holds an input and the full expected value, and a loop compares the two and prints a label for
 * the row that fails. Expected values are compared as whole structs or lists, so order, duplicates
 * and absent fields count as well as the text. Malformed lines sit beside good ones to show that a
 * parser drops the bad line and goes on.
 */
#include "tesk-adb/parsers.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tesk::adb {

// GoogleTest finds PrintTo through the argument's namespace, so both overloads must stay in
// tesk::adb and outside the unnamed namespace below; moved inside, they would no longer be picked
// up and failures would print less readably.
void PrintTo(const DeviceNotification& n, std::ostream* os) {
    *os << "{" << n.package << "|" << n.title << "|" << n.text << "}";
}
// Prints only the serial, the state's number and the model, with "-" for no model. Two devices
// that differ just in product, device or is_network therefore look alike in a failure message.
void PrintTo(const AdbDevice& d, std::ostream* os) {
    *os << "{" << d.serial << " state=" << static_cast<int>(d.state) << " model=" << d.model.value_or("-") << "}";
}

namespace {

using State = AdbDeviceState;

AdbDevice dev(std::string serial, State state) {
    AdbDevice d;
    d.serial = std::move(serial);
    d.state = state;
    d.is_network = d.serial.find(':') != std::string::npos;
    return d;
}

// Pieces of a line may be separated by any run of spaces or tabs, and the second piece decides the
// state. "B no permissions" thus has the state word "no", which is not a known one and becomes
// Unknown, while "lonely" has no second piece and yields no device. The transport_id and usb
// pieces leave no trace in the result.
TEST(ParseAdbDevices, ListingLines) {
    AdbDevice emu = dev("emulator-5554", State::Device);
    emu.product = "sdk";
    emu.model = "Pixel_7";
    emu.device = "emu";
    struct Case {
        const char* name;
        std::string text;
        std::vector<AdbDevice> want;
    } cases[] = {
        {"empty text", "", {}},
        {"header only", "List of devices attached\n\n", {}},
        {"full -l line",
         "List of devices attached\nemulator-5554 device product:sdk model:Pixel_7 device:emu transport_id:1\n\n",
         {emu}},
        {"tabs, runs of spaces, CR LF",
         "List of devices attached\r\nemulator-5554\t device   product:sdk\tmodel:Pixel_7 device:emu\r\n",
         {emu}},
        {"network and offline",
         "List of devices attached\n192.168.1.20:5555 offline\n",
         {dev("192.168.1.20:5555", State::Offline)}},
        {"unauthorized",
         "List of devices attached\nR58M unauthorized usb:1-1 transport_id:2\n",
         {dev("R58M", State::Unauthorized)}},
        {"serial without state is skipped", "List of devices attached\nlonely\n", {}},
        {"recovery and 'no permissions' are Unknown",
         "List of devices attached\nA recovery\nB no permissions\n",
         {dev("A", State::Unknown), dev("B", State::Unknown)}},
        // The daemon's notices come before the header when it had to start: skipped by content.
        {"daemon notices before the header",
         "* daemon not running; starting now at tcp:5037\n* daemon started successfully\nList of devices attached\nX "
         "device\n",
         {dev("X", State::Device)}},
        {"no header at all: the first line is a device", "X device\n", {dev("X", State::Device)}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_adb_devices(c.text), c.want) << c.name;
}

// Absent and empty are different results: "model:" gives a present empty string, while device,
// which the line never mentions, stays nullopt. The pieces "junk" and "usb:1" are passed over
// without losing the line.
TEST(ParseAdbDevices, TokenValues) {
    auto d = parse_adb_devices("List of devices attached\nS device model: product:a product:b junk usb:1\n");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].model, std::optional<std::string>(""));     // present and empty
    EXPECT_EQ(d[0].product, std::optional<std::string>("b"));  // a later piece replaces
    EXPECT_EQ(d[0].device, std::nullopt);
}

// The label is the model with its underscores turned into spaces; a device without a model is
// shown by its serial.
TEST(ParseAdbDevices, DisplayLabel) {
    auto d = parse_adb_devices(
        "List of devices attached\nemulator-5554 device model:Pixel_7_Pro\n192.168.1.20:5555 device\n");
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(underscores_to_spaces(d[0]), "Pixel 7 Pro");
    EXPECT_EQ(underscores_to_spaces(d[1]), "192.168.1.20:5555");
    EXPECT_TRUE(d[1].is_network);
    EXPECT_FALSE(d[0].is_network);
}

// Temperature arrives in tenths of a degree, so 312 becomes 31.2 and -15 becomes -1.5. The level
// is required and its absence or a bad value gives nullopt, while a missing or bad temperature
// only falls back to 0. Charging is set by any "powered: true" line, and a later false does not
// undo it.
TEST(ParseBattery, Cases) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<BatteryInfo> want;
    } cases[] = {
        {"level, usb, temperature",
         "Current Battery Service state:\n  AC powered: false\n  USB powered: true\n  level: 85\n  temperature: 312\n",
         BatteryInfo{85, true, 31.2f}},
        {"no temperature", "  level: 40\n", BatteryInfo{40, false, 0.0f}},
        {"plus sign, negative temperature", "level: +7\ntemperature: -15\n", BatteryInfo{7, false, -1.5f}},
        {"false never clears charging", "Wireless powered: true\nAC powered: false\nlevel: 1\n",
         BatteryInfo{1, true, 0.0f}},
        {"300 does not fit", "level: 300\n", std::nullopt},
        {"letters", "level: full\n", std::nullopt},
        {"no level line", "AC powered: true\n", std::nullopt},
        {"a later bad level erases an earlier one", "level: 50\nlevel: x\n", std::nullopt},
        {"a later bad temperature erases an earlier one", "temperature: 300\nlevel: 9\ntemperature: hot\n",
         BatteryInfo{9, false, 0.0f}},
        {"two signs are not a number", "level: 9\ntemperature: 300\ntemperature: ++312\n", BatteryInfo{9, false, 0.0f}},
        {"minus then plus is not a number", "level: 9\ntemperature: -+15\n", BatteryInfo{9, false, 0.0f}},
        {"'True' is not true", "USB powered: True\nlevel: 3\n", BatteryInfo{3, false, 0.0f}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_battery(c.text), c.want) << c.name;
}

// The value runs from the first opening to the last closing parenthesis and is then trimmed, so
// "String (Hello (there))" keeps its inner pair. No parentheses, a closing one before the opening
// one, or the word null between them all give an empty text.
TEST(DumpsysValueText, Cases) {
    struct Case {
        const char* line;
        const char* want;
    } cases[] = {
        {"android.title=String (Hello (there))", "Hello (there)"},
        {"android.title=String ( spaced )", "spaced"},
        {"android.title=null", ""},
        {"android.title=String (null)", ""},
        {"android.title=)(", ""},
        {"android.title=String (", ""},
        {"android.text=()", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(dumpsys_value_text(c.line), c.want) << c.line;
}

// Builds one record in the dump's layout. The closing parenthesis is glued to pkg_part, so
// "pkg=com.chat" reaches the parser as "pkg=com.chat)" and the parser has to strip it; a pkg_part
// that brings its own parentheses tests stripping several.
std::string record(const std::string& pkg_part, const std::string& title, const std::string& text) {
    return "  NotificationRecord(0x1: user=UserHandle{0} id=1 " + pkg_part + ")\n" + "    android.title=" + title +
           "\n" + "    android.text=" + text + "\n";
}

// A record is kept if it has a package and at least a title or a text, and if its package is not
// one of the two system ones used here. An exact repeat of an earlier notification is dropped.
TEST(ParseNotifications, FiltersAndOrder) {
    std::string dump = record("pkg=com.chat", "String (Ani)", "String (Halo)") +
                       record("pkg=com.android.systemui", "String (USB)", "String (x)") +
                       record("pkg=android", "String (Sys)", "null") +
                       record("pkg=com.empty", "null", "String (null)") +
                       record("pkg=com.chat", "String (Ani)", "String (Halo)") +  // exact duplicate
                       record("pkg=com.mail))", "String (Surat)", "null") +       // trailing ')' dropped
                       record("pkg=", "String (no package)", "x") +               // nothing after pkg=
                       record("pkg=com.late", "null", "String (body)");
    // A later title line of the same record fills an empty first one.
    dump +=
        "  NotificationRecord(0x2: pkg=com.fill user=0)\n    android.title=null\n    android.title=String (Kedua)\n"
        "    android.title=String (Ketiga)\n";
    // Results keep the order of first appearance. For com.fill the null title leaves the field
    // empty, "Kedua" fills it, and "Ketiga" comes too late to replace it.
    std::vector<DeviceNotification> want = {
        {"com.chat", "Ani", "Halo"}, {"com.mail", "Surat", ""}, {"com.late", "", "body"}, {"com.fill", "Kedua", ""}};
    EXPECT_EQ(parse_notifications(dump), want);
}

TEST(ParseNotifications, AtMostTwentyAndNothingOutsideRecords) {
    std::string dump;
    // The package number makes all 25 records distinct, so the limit alone, not the duplicate
    // check, cuts the list to com.n0 through com.n19.
    for (int i = 0; i < 25; ++i) dump += record("pkg=com.n" + std::to_string(i), "String (t)", "null");
    auto list = parse_notifications(dump);
    ASSERT_EQ(list.size(), 20u);
    EXPECT_EQ(list.back().package, "com.n19");
    // Lines before the first record are ignored.
    EXPECT_TRUE(parse_notifications("android.title=String (stray)\n").empty());
}

TEST(ParseNotifications, HugeDumpStopsAtTwenty) {
    // A hostile phone's 10 MB dump of distinct records, the first ones repeated many times.
    std::string dump;
    // These 5000 records hold only three distinct notifications, com.n0 to com.n2. Repeats must
    // not use up the limit of twenty, or the com.m records after them would never be reached.
    for (int i = 0; i < 5000; ++i) dump += record("pkg=com.n" + std::to_string(i % 3), "String (t)", "null");
    // Package and text both carry the counter, so every record here is new to the parser; the loop
    // ends on the dump's size, not on a count.
    for (int i = 0; dump.size() < 10'000'000; ++i) {
        dump += record("pkg=com.m" + std::to_string(i), "String (t)", "String (" + std::to_string(i) + ")");
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto list = parse_notifications(dump);
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_EQ(list.size(), 20u);
    EXPECT_EQ(list[0].package, "com.n0");
    EXPECT_EQ(list[2].package, "com.n2");
    // Three distinct com.n entries fill places 0 to 2, so com.m0 lands at 3 and the last place,
    // 19, goes to com.m16.
    EXPECT_EQ(list[3], (DeviceNotification{"com.m0", "t", "0"}));
    EXPECT_EQ(list[19], (DeviceNotification{"com.m16", "t", "16"}));
    // The bound covers the parse alone, since building the dump happens before the clock starts.
    EXPECT_LT(took, std::chrono::milliseconds(500));
}

TEST(WifiIp, Routes) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> want;
    } cases[] = {
        {"wlan0 route", "192.168.1.0/24 dev wlan0 proto kernel scope link src 192.168.1.37\n", "192.168.1.37"},
        {"wlan wins over an earlier route",
         "10.0.0.0/8 dev eth0 src 10.0.0.5\n192.168.1.0/24 dev wlan0 src 192.168.1.37\n", "192.168.1.37"},
        {"second pass takes other interfaces", "10.0.0.0/8 dev eth0 proto kernel src 10.0.0.5\n", "10.0.0.5"},
        {"rmnet never taken", "10.1.2.0/24 dev rmnet_data0 src 10.1.2.3\n", std::nullopt},
        {"loopback src never taken", "127.0.0.0/8 dev wlan0 src 127.0.0.1\n", std::nullopt},
        {"src as last piece", "192.168.1.0/24 dev wlan0 src\n", std::nullopt},
        {"src followed by a non-address, then a real one", "x dev wlan0 src fe80 src 192.168.5.5\n", "192.168.5.5"},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(wifi_ip_from_ip_route(c.text), c.want) << c.name;
}

// The line splits at the first bar only, so "Delta|x" stays whole. A blank name falls back to the
// package, the first entry for a package wins, and a line with no package or no bar is dropped.
TEST(ParseAppCatalog, Cases) {
    std::string text =
        "noise\nAPP:com.a|Alpha\n  APP: com.b | \nAPP:com.a|Other\nAPP:|Nameless\nAPP:com.c\nAPP:com.d|Delta|x\r\n";
    std::vector<AppEntry> want = {{"com.a", "Alpha"}, {"com.b", "com.b"}, {"com.d", "Delta|x"}};
    EXPECT_EQ(parse_app_catalog(text), want);
}

TEST(ParseIconDump, Cases) {
    // "iVBORw0KGgoAAAAN" decodes to the 12 bytes 89 50 4E 47 0D 0A 1A 0A 00 00 00 0D.
    std::vector<std::uint8_t> png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D};
    // Sixteen base64 characters give the 12 bytes above. A character outside the alphabet rejects
    // the whole icon, unlike blanks and padding, and repeated packages are all kept, unlike in the
    // app catalog.
    std::string text =
        "ICON:com.a:iVBORw0KGgoAAAAN\n"
        "ICON:com.b: iVBO Rw0K\rGgoA AAAN==\n"  // spaces, CR and padding are skipped
        "ICON:com.c:iVBORw0K*GgoAAAAN\n"        // '*' is outside the alphabet
        "ICON:com.d:iVBORw0KGgo=\n"             // 8 bytes: too short
        "ICON::iVBORw0KGgoAAAAN\n"              // no package
        "ICON:nocolon\n"
        "ICON:com.a:iVBORw0KGgoAAAAN\n";  // a package may repeat
    std::vector<IconEntry> want = {{"com.a", png}, {"com.b", png}, {"com.a", png}};
    EXPECT_EQ(parse_icon_dump(text), want);
}

// Names keep the order of the input, com.b before com.a, and are trimmed. An empty name and a line
// with another prefix add nothing.
TEST(ParsePackageLines, Cases) {
    EXPECT_EQ(parse_package_lines("package:com.b\n  package:com.a \npackage:\nfoo:bar\n"),
              (std::vector<std::string>{"com.b", "com.a"}));
}

}  // namespace
}  // namespace tesk::adb
