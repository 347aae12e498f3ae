#pragma once
// Semantic versions (major.minor.patch[-pre][+build]) with precedence and the build-metadata tie-break.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace ravelin::update {

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers
    std::vector<std::string> build;  // build-metadata identifiers

    // Strict semantic-version text (no leading "v").
    static Result<Version> parse(std::string_view text);
    std::string to_string() const;

    friend bool operator==(const Version&, const Version&) = default;
};

// Semantic-versioning precedence: build metadata is not looked at.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

// Precedence, then build metadata as the last tie-break (none sorts first). Equal only for equal versions.
std::strong_ordering compare(const Version& a, const Version& b);

inline std::strong_ordering operator<=>(const Version& a, const Version& b) { return compare(a, b); }

}  // namespace ravelin::update
