#pragma once
// The update manifest served at an update address.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "update/rfc3339.hpp"
#include "update/version.hpp"

namespace ravelin::update {

struct PlatformEntry {
    std::string url;        // absolute URL, normalised
    std::string signature;  // Base64 of a minisign signature file
    bool with_elevated_task = false;

    friend bool operator==(const PlatformEntry&, const PlatformEntry&) = default;
};

struct Manifest {
    Version version;  // leading "v"s removed
    std::optional<std::string> notes;
    std::optional<DateTime> pub_date;
    // Platform key and entry, in document order; absent when `platforms` is absent or null.
    std::optional<std::vector<std::pair<std::string, PlatformEntry>>> platforms;
    // The flat keys. Required (non-null) when `platforms` is absent; checked for type either way.
    std::optional<std::string> url;
    std::optional<std::string> signature;
    bool with_elevated_task = false;

    const PlatformEntry* platform(std::string_view key) const;
};

enum class ManifestProblem {
    none,      // `manifest` holds the value
    not_json,  // the body is not a JSON text
    invalid,   // JSON, but not a valid manifest (this includes a key occurring twice in any object)
};

struct ManifestReading {
    ManifestProblem problem = ManifestProblem::none;
    std::string error;  // set unless problem is none
    std::optional<Manifest> manifest;
};

ManifestReading read_manifest(std::string_view body);

}  // namespace ravelin::update
