/*
 * Looks up embedded pages by exact path and brings requested names into the form those paths have.
 */
#include "pages/page_table.hpp"

namespace ravelin::pages {

const PageEntry* PageTable::find(std::string_view key) const {
    // Ten entries: a linear scan beats any index and keeps tables built in tests unordered.
    for (const PageEntry& entry : entries_) {
        // The pointer refers to the caller's entry array, which must outlive its use.
        if (entry.path == key) return &entry;
    }
    return nullptr;
}

std::string table_key(std::string_view name) {
    std::string key;
    key.reserve(name.size() + 1);
    std::size_t start = 0;
    // Equality admits the empty segment behind a trailing separator, which is then dropped:
    // "css\.//a.css/" gives "/css/a.css".
    while (start <= name.size()) {
        const std::size_t end = name.find_first_of("/\\", start);
        const std::size_t stop = end == std::string_view::npos ? name.size() : end;
        const std::string_view segment = name.substr(start, stop - start);
        if (!segment.empty() && segment != ".") {
            key += '/';
            key += segment;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (key.empty()) key = "/";
    return key;
}

}  // namespace ravelin::pages
