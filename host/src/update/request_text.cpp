/*
 * Fills an update address with the running version and platform, and tests and normalises absolute
 * URLs with libcurl. request_text does not test its result as a URL.
 */
#include "update/request_text.hpp"

#include <curl/curl.h>

#include <memory>

#include "util/text.hpp"

namespace ravelin::update {
namespace {

// `from` must not be empty, since an empty string is found at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();  // replacements are not searched again
    }
}

struct CurlUrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlStringFree {
    void operator()(char* text) const { curl_free(text); }
};

}  // namespace

std::string request_text(std::string_view address, const Version& running_version) {
    // Decoding comes first so that a placeholder written as %7B%7Btarget%7D%7D is recognised as
    // well.
    std::string text = text::percent_decode_lossy(address);
    replace_all(text, "{{current_version}}", running_version.to_string());
    replace_all(text, "{{target}}", kTarget);
    replace_all(text, "{{arch}}", kArch);
    return text;
}

Result<std::string> parse_absolute_url(std::string_view text) {
    // libcurl takes a C string: an embedded NUL would silently cut the URL short.
    if (text.find('\0') != std::string_view::npos) return fail("URL contains a NUL byte");
    std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
    if (!url) return fail("out of memory");
    const std::string owned(text);
    // No flag here lets libcurl guess or supply a scheme, so text without one fails; that is what
    // makes the URL absolute.
    const CURLUcode set = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(),
                                       CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE);
    if (set != CURLUE_OK) return fail("`" + owned + "` is not an absolute URL: " + curl_url_strerror(set));
    char* raw = nullptr;
    const CURLUcode get = curl_url_get(url.get(), CURLUPART_URL, &raw, 0);
    // Takes ownership before the result is checked, so the string is freed on every path.
    std::unique_ptr<char, CurlStringFree> normalised(raw);
    if (get != CURLUE_OK || !normalised) return fail("`" + owned + "`: " + curl_url_strerror(get));
    return std::string(normalised.get());
}

}  // namespace ravelin::update
