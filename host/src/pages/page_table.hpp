#pragma once
// The embedded page set: each entry a path and its own Brotli stream.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ravelin::pages {

struct PageEntry {
    std::string_view path;                     // "/css/styles.css"
    std::span<const std::uint8_t> compressed;  // one Brotli stream
    std::size_t size = 0;                      // decompressed size: a hint for the output buffer
};

class PageTable {
  public:
    explicit PageTable(std::span<const PageEntry> entries) : entries_(entries) {}
    // Exact, case-sensitive match on the table key.
    const PageEntry* find(std::string_view key) const;
    std::span<const PageEntry> entries() const { return entries_; }

  private:
    std::span<const PageEntry> entries_;
};

// Turns a name into the key the table is searched with: segments split at "/" and "\",
// empty and "." segments dropped, ".." kept as it is, joined with "/" behind one leading "/".
std::string table_key(std::string_view name);

// The page set packed into this program (generated at build time).
std::span<const PageEntry> builtin_entries();

}  // namespace ravelin::pages
