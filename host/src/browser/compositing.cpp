/*
 * Turns what is known about the graphics setup into one choice: compositing goes off without a
 * render node, under forced software rendering, or when the probed renderer's name is that of a
 * software rasteriser.
 */
#include "browser/compositing.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace ravelin::browser {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
    static constexpr std::array<std::string_view, 5> kSoftware = {"llvmpipe", "softpipe", "swrast",
                                                                  "software rasterizer", "lavapipe"};
    const std::string text = lower(renderer);
    return std::any_of(kSoftware.begin(), kSoftware.end(),
                       [&](std::string_view name) { return text.find(name) != std::string::npos; });
}

Compositing choose_compositing(const GraphicsFacts& facts) {
    if (!facts.render_node || facts.software_forced) return Compositing::off;
    if (facts.gl_renderer && is_software_renderer(*facts.gl_renderer)) return Compositing::off;
    // A GPU whose renderer could not be read: WebKit falls back by itself if GL does not work.
    return Compositing::engine_default;
}

bool forces_software_rendering(std::string_view name, std::string_view value) {
    // Empty, "0" and "false" in any letter case count as not forced; "1" or other text counts as
    // forced.
    if (name == "LIBGL_ALWAYS_SOFTWARE") return !value.empty() && value != "0" && lower(value) != "false";
    if (name == "GALLIUM_DRIVER") return is_software_renderer(value);
    return false;
}

}  // namespace ravelin::browser
