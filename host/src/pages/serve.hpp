#pragma once
// Answers the web view's requests for the page origin from the page table.
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pages/page_table.hpp"

namespace ravelin::pages {

struct Answer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
    std::string body;
};

// Sent with every page (HTML entry): only our own pages may frame it.
inline constexpr std::string_view kFrameAncestorsPolicy = "frame-ancestors 'self'";

struct ServeOptions {
    std::string_view page_origin;  // without a trailing "/"
};

// Never fails: a name that is in no entry is answered with the start page. Fallback diagnostics
// go to `diagnostics` (the program passes a log::LineStream). Two build faults are answered differently,
// with an empty body and a diagnostic line: an entry whose stream does not decode gets status 500,
// and a table without "/index.html" gets 404 for every name that is not in it.
Answer answer_request(std::string_view url, const PageTable& table, const ServeOptions& options,
                      std::ostream& diagnostics);

// The content type for a name and its decompressed content: signature first, then the suffix.
std::string_view content_type(std::string_view name, std::string_view content);

}  // namespace ravelin::pages
