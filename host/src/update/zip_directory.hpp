#pragma once
// The central directory of a ZIP archive held in memory, read on its own.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ravelin::update {

// Entry names exactly as the central directory stores them, in directory order (libzip's index
// order). libzip hands names out as C strings, so a NUL inside one would silently shorten it;
// reading the lengths here lets such a name be refused instead. Nullopt when the directory cannot be
// found or overruns the archive. The views point into `zip`.
std::optional<std::vector<std::string_view>> stored_entry_names(std::span<const std::uint8_t> zip);

}  // namespace ravelin::update
