#include "settings/app_settings.hpp"

#include <cmath>

namespace ravelin::settings {
namespace {

Result<update::InstallMode> parse_install_mode(std::string_view text) {
    if (text == "basic_ui") return update::InstallMode::basic_ui;
    if (text == "quiet") return update::InstallMode::quiet;
    if (text == "passive") return update::InstallMode::passive;
    return fail("unknown windows_install_mode `" + std::string(text) + "`");
}

// A ravelin seen from above: a white arrow-head outwork on the product's red, with a darker rim.
WindowIcon draw_icon() {
    WindowIcon icon{};
    const auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        const std::size_t at = static_cast<std::size_t>((y * 32 + x) * 4);
        icon[at] = r;
        icon[at + 1] = g;
        icon[at + 2] = b;
        icon[at + 3] = 255;
    };
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const bool rim = x < 2 || y < 2 || x > 29 || y > 29;
            if (rim) {
                put(x, y, 150, 25, 16);
                continue;
            }
            // Arrow head pointing up: apex at (16, 6), base from (5, 26) to (27, 26), a notch at the base.
            const double dx = std::abs(x + 0.5 - 16.0);
            const double top = 6.0 + dx * (20.0 / 11.0);
            const bool inside = y + 0.5 >= top && y < 26 && dx <= 11.0;
            const bool notch = y + 0.5 >= 20.0 + dx * 0.8 && dx < 6.0;
            if (inside && !notch) {
                put(x, y, 255, 255, 255);
            } else {
                put(x, y, 228, 38, 24);
            }
        }
    }
    return icon;
}

}  // namespace

const WindowIcon& default_window_icon() {
    static const WindowIcon icon = draw_icon();
    return icon;
}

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
        .content_security_policy = {},
        .account_key_text = std::string(values.account_key_text),
        .reporting_host = std::string(values.reporting_host),
    };
    s.window.title = s.product_name;
    s.update.updater_active = values.updater_active;
    s.update.updater_dialog = true;
    if (!values.update_endpoints.empty()) {
        s.update.update_endpoints.emplace(values.update_endpoints.begin(), values.update_endpoints.end());
    }
    s.update.update_public_key = std::string(values.update_public_key);
    s.update.windows_install_mode = *mode;
    return s;
}

}  // namespace ravelin::settings
