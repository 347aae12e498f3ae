#pragma once
// The built-in application settings: assembled once at start-up, read-only afterwards.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pages/page_table.hpp"
#include "update/flow.hpp"
#include "update/version.hpp"
#include "util/result.hpp"

namespace ravelin::settings {

struct WindowSettings {
    std::string label = "main";
    std::string start_page = "index.html";
    std::string title;
    double width = 1200.0;
    double height = 800.0;
    bool resizable = true;
    bool maximized = false;
    bool fullscreen = false;
    bool visible = true;
    bool focus = true;
    bool decorations = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool file_drop = true;
};

using WindowIcon = std::array<std::uint8_t, 32 * 32 * 4>;  // RGBA rows from the top

struct AppSettings {
    std::string product_name;
    update::Version version;
    std::string identifier;
    WindowSettings window;
    pages::PageTable page_table;
    const WindowIcon* window_icon = nullptr;
    update::UpdateSettings update;
    std::string account_key_text;
    std::string reporting_host;
    // DevTools and the web inspector: development builds only. On our pages they would reach the
    // bridge and with it the stored access data.
    bool developer_tools = false;
};

// The raw values fixed when the program is built (generated from the CMake cache).
struct BuildValues {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::string_view reporting_host;
    std::vector<std::string_view> update_endpoints;  // empty: no update addresses
    std::string_view update_public_key;
    std::string_view account_key_text;
    bool updater_active = true;
    std::string_view windows_install_mode;
    bool developer_tools = false;
};
BuildValues build_values();

// Fails when the version does not parse or the install mode is unknown: start-up stops then.
Result<AppSettings> assemble(const BuildValues& values, std::span<const pages::PageEntry> pages);

// The maker's product icon at 32 px, from the program's icon set (compiled in at build time).
const WindowIcon& default_window_icon();

}  // namespace ravelin::settings
