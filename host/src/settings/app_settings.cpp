/*
 * Turns the raw build values into the settings the program starts with. The version and the
 * install mode are parsed first, so a bad value in either ends the assembly with a failure before
 * any settings exist; the remaining values are taken over as given.
 */
#include "settings/app_settings.hpp"

namespace ravelin::settings {
namespace {

// The match is exact and case-sensitive: "Quiet" or an empty text fails like any unknown mode.
Result<update::InstallMode> parse_install_mode(std::string_view text) {
    if (text == "basic_ui") return update::InstallMode::basic_ui;
    if (text == "quiet") return update::InstallMode::quiet;
    if (text == "passive") return update::InstallMode::passive;
    return fail("unknown windows_install_mode `" + std::string(text) + "`");
}

}  // namespace

Result<AppSettings> assemble(const BuildValues& values, std::span<const pages::PageEntry> pages) {
    auto version = update::Version::parse(values.version);
    if (!version) return fail("invalid version `" + std::string(values.version) + "`: " + version.error());
    auto mode = parse_install_mode(values.windows_install_mode);
    if (!mode) return fail(mode.error());

    AppSettings s{
        .product_name = std::string(values.product_name),
        .version = std::move(version).value(),
        .identifier = std::string(values.identifier),
        .window = {},
        .page_table = pages::PageTable(pages),
        .window_icon = &default_window_icon(),
        .update = {},
        .account_key_text = std::string(values.account_key_text),
        .reporting_host = std::string(values.reporting_host),
        .developer_tools = values.developer_tools,
    };
    s.window.title = s.product_name;
    s.update.updater_active = values.updater_active;
    // An empty list leaves the optional unset, and the update flow then returns before it asks any
    // address.
    if (!values.update_endpoints.empty()) {
        s.update.update_endpoints.emplace(values.update_endpoints.begin(), values.update_endpoints.end());
    }
    s.update.update_public_key = std::string(values.update_public_key);
    s.update.windows_install_mode = *mode;
    return s;
}

}  // namespace ravelin::settings
