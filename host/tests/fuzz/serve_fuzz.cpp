// Any request URL is answered from the shipped page table: status 200, a body, never a crash.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "pages/page_origin.hpp"
#include "pages/page_table.hpp"
#include "pages/serve.hpp"

namespace {

using namespace ravelin::pages;

void check(bool condition) {
    if (!condition) std::abort();
}

void serve_one(std::string_view url) {
    static const PageTable table(builtin_entries());
    std::ostringstream diagnostics;
    const Answer answer = answer_request(url, table, {kPageOrigin}, diagnostics);
    check(answer.status == 200);
    check(!answer.body.empty());
    check(answer.headers.size() >= 2 && answer.headers.size() <= 3);
    check(answer.headers[0].first == "Content-Type" && !answer.headers[0].second.empty());
    check(answer.headers[1].first == "Access-Control-Allow-Origin" &&
          answer.headers[1].second == kPageOrigin);
    // A page (the start page for any unknown path) also keeps other sites from framing it.
    if (answer.headers.size() == 3)
        check(answer.headers[2].first == "Content-Security-Policy" &&
              answer.headers[2].second == kFrameAncestorsPolicy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Both as a path under the page origin (what the web view sends) and as a whole URL.
    serve_one(std::string(kPageOrigin) + "/" + std::string(input));
    serve_one(input);
    return 0;
}
