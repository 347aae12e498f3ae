#pragma once
// Whether the web view composites with the GPU: only when the machine has a real one. Under
// software rendering, accelerated compositing costs ~70 MB of memory and gains nothing.
#include <optional>
#include <string>
#include <string_view>

namespace ravelin::browser {

struct GraphicsFacts {
    bool render_node = false;                // a DRM render node (/dev/dri/renderD*) exists
    bool software_forced = false;            // the environment asks Mesa for software rendering
    std::optional<std::string> gl_renderer;  // GL_RENDERER of a probe context, when one was made
};

enum class Compositing { engine_default, off };

// Mesa's and other software rasterisers by their GL_RENDERER text.
bool is_software_renderer(std::string_view renderer);

Compositing choose_compositing(const GraphicsFacts& facts);

// Whether `name`=`value` of the environment forces software GL (LIBGL_ALWAYS_SOFTWARE, GALLIUM_DRIVER).
bool forces_software_rendering(std::string_view name, std::string_view value);

}  // namespace ravelin::browser
