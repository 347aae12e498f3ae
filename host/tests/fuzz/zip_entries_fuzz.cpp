// Arbitrary archives through the central-directory walk and the entry-name resolution that decide
// where unpacking may write. Every name found lies inside the archive, and every resolved path stays
// beneath the folder.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "update/entry_name.hpp"
#include "update/zip_directory.hpp"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelin::update;
    const std::span<const std::uint8_t> zip(data, size);
    const auto begin = reinterpret_cast<const char*>(data);

    if (const auto names = stored_entry_names(zip)) {
        for (const std::string_view name : *names) {
            require(name.data() >= begin && name.data() + name.size() <= begin + size);
        }
    }
    // The input as one entry name as well.
    const auto path = resolve_entry_name({begin, size});
    if (path) {
        for (const std::string_view part : path->components) {
            require(!part.empty() && part != "." && part != "..");
            require(part.find('/') == std::string_view::npos && part.find('\\') == std::string_view::npos);
        }
        require(path->directory || !path->components.empty());
    }
    return 0;
}
