/*
 * Fetches the app catalogue and the icon batches from the phone through adb, as coroutines.
 * list_apps_job pushes the server archive, asks it for the apps and turns to the package manager
 * when that yields nothing usable. dump_icons_job pushes nothing itself, so it relies on the
 * archive already being on the device. Parsing, name checks and file writing are left to the
 * catalogue functions.
 */
#include "tesk-app/taskora/catalog_jobs.hpp"

#include "tesk-adb/server.hpp"
#include "tesk-adb/text.hpp"
#include "tesk-app/taskora/catalog.hpp"

namespace tesk::app::taskora {

// The parameters are taken by value so that they live in the coroutine's frame across each
// suspension.
runtime::Task<adb::AdbResult<std::vector<adb::AppEntry>>> list_apps_job(adb::AdbClient adb, std::string serial,
                                                                        std::filesystem::path server_path) {
    const std::string archive = adb::decode_utf8_lossy(server_path.string());
    // Argument lists are built outside the co_await expressions (g++ 12 miscompiles braced
    // lists of literals there).
    std::vector<std::string> push_args = {"-s", serial, "push", archive, std::string(adb::SERVER_DEVICE_PATH)};
    (void)co_await adb::run_adb(adb, std::move(push_args), adb.long_timeout());
    std::vector<std::string> list_args = {"-s", serial, "shell", list_apps_shell_line()};
    auto listing = co_await adb::run_adb(adb, std::move(list_args), adb.long_timeout(), adb::LISTING_OUTPUT_CAP);
    // A listing that timed out ends the load with its failure text: the fall-back would wait as long.
    if (!listing && listing.error().kind == adb::AdbError::Kind::TimedOut) co_return std::unexpected(listing.error());
    if (listing) {
        auto entries = safe_catalog(adb::parse_app_catalog(*listing));
        // A listing that succeeds but holds no safe name falls through to the fallback as well.
        if (!entries.empty()) co_return entries;
    }
    auto user = co_await adb.list_packages(serial);
    if (!user) co_return std::unexpected(user.error());
    // The first "-s" selects the device for adb; the last one belongs to pm and limits the listing
    // to system packages.
    std::vector<std::string> system_args = {"-s", serial, "shell", "pm", "list", "packages", "--user", "0", "-s"};
    auto system = co_await adb::run_adb(adb, std::move(system_args), adb.short_timeout(), adb::LISTING_OUTPUT_CAP);
    // A failed system listing only leaves out the well-known system apps; the user's packages are
    // still returned.
    co_return fallback_catalog(*user, system ? std::string_view(*system) : std::string_view());
}

runtime::Task<std::vector<std::pair<std::string, std::filesystem::path>>> dump_icons_job(
    adb::AdbClient adb, std::string serial, std::vector<std::string> packages, std::filesystem::path folder) {
    std::vector<std::pair<std::string, std::filesystem::path>> written;
    // dump_icons_shell_line filters too, but filtering here lets a batch with no usable name end
    // without contacting the phone.
    std::erase_if(packages, [](const std::string& p) { return !is_safe_package_name(p); });
    if (packages.empty()) co_return written;
    std::vector<std::string> args = {"-s", serial, "shell", dump_icons_shell_line(packages)};
    // A batch's records are each bounded (MAX_ICON_LINE_BYTES): the whole dump is too.
    auto out = co_await adb::run_adb(adb, std::move(args), adb.long_timeout(), adb::DUMP_OUTPUT_CAP);
    if (!out) co_return written;
    for (auto& [package, bytes] : read_icon_dump(*out)) {
        // An icon that cannot be written is left out of the result, and the rest of the batch goes
        // on.
        if (auto path = write_icon_file(folder, package, bytes)) written.emplace_back(package, std::move(*path));
    }
    co_return written;
}

}  // namespace tesk::app::taskora
