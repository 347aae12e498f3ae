// Arbitrary answer bodies through the manifest reader. Checks the promises of a reading on top of
// not crashing: exactly one outcome, and a valid manifest carries what the check relies on.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/manifest.hpp"
#include "util/text.hpp"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelin::update;
    const std::string_view body(reinterpret_cast<const char*>(data), size);

    const ManifestReading reading = read_manifest(body);
    require(reading.manifest.has_value() == (reading.problem == ManifestProblem::none));
    require(reading.error.empty() == (reading.problem == ManifestProblem::none));
    if (!reading.manifest) return 0;

    const Manifest& manifest = *reading.manifest;
    require(!manifest.version.to_string().starts_with('v'));
    if (manifest.platforms) {
        for (const auto& [key, entry] : *manifest.platforms) {
            require(manifest.platform(key) != nullptr);
            require(!entry.url.empty());
        }
    } else {
        require(manifest.url.has_value() && manifest.signature.has_value());
    }
    // Texts handed on to the question box and the HTTP client are UTF-8, as JSON strings are.
    if (manifest.notes) require(ravelin::text::is_valid_utf8(*manifest.notes));
    return 0;
}
