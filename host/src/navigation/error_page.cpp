/*
 * Builds the complete HTML for a failed page load as one string: styles and pictures first, then
 * headline, cause, address and up to two links. error_page_html drives the work: it takes the
 * German wording for the failure kind, decides from the scheme whether a retry link appears, and
 * escapes or encodes each inserted value for the place it lands in. Nothing is kept between calls,
 * so the result depends only on the options and the look passed in.
 */
#include "navigation/error_page.hpp"

#include "account/base64.hpp"
#include "navigation/route.hpp"

namespace ravelin::navigation {
namespace {

// Works one character at a time and does not reread its output, so the ampersand of an entity it
// has just written is not escaped again. Both quote characters are covered because results also
// land inside quoted href attributes.
std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Inline style text must not end its own element.
std::string style_text(std::string_view css) {
    std::string out(css);
    // The search resumes at the replaced spot, and the new text no longer contains the searched
    // pair, so the loop ends. Inside a CSS string the backslash before the slash is dropped again,
    // so the value stays the same.
    for (std::size_t at = out.find("</"); at != std::string::npos; at = out.find("</", at))
        out.replace(at, 2, "<\\/");
    return out;
}

}  // namespace

ErrorPageText error_page_text(LoadFailure failure) {
    constexpr std::string_view kNotReachable = "Die Seite ist nicht erreichbar";
    switch (failure) {
        case LoadFailure::refused:
            return {kNotReachable, "Der Server ist nicht erreichbar."};
        case LoadFailure::unreachable:
            return {kNotReachable, "Das Netzwerk oder der Server ist nicht erreichbar."};
        case LoadFailure::name_not_resolved:
            return {kNotReachable, "Der Name des Servers ist unbekannt."};
        case LoadFailure::timed_out:
            return {kNotReachable, "Der Server hat nicht rechtzeitig geantwortet."};
        case LoadFailure::tls:
            return {"Die Verbindung ist nicht sicher",
                    "Die Verbindung ist nicht sicher: das Zertifikat des Servers wird nicht anerkannt."};
        case LoadFailure::other:
            break;
    }
    // Reached for other and for a value outside the enumeration. The returned views refer to
    // string literals, so they stay valid after the call.
    return {"Die Seite kann nicht geladen werden", "Beim Laden der Seite ist ein Fehler aufgetreten."};
}

std::string shown_address(std::string_view address) {
    std::string_view rest = address.substr(0, address.find_first_of("?#"));
    const std::size_t authority = rest.find("//");
    if (authority == std::string_view::npos) return std::string(rest);
    const std::size_t host = authority + 2;
    const std::size_t end = rest.find('/', host);
    const std::string_view authority_part =
        rest.substr(host, end == std::string_view::npos ? end : end - host);
    const std::size_t at = authority_part.rfind('@');
    if (at == std::string_view::npos) return std::string(rest);
    std::string out(rest.substr(0, host));
    out += authority_part.substr(at + 1);
    if (end != std::string_view::npos) out += rest.substr(end);
    return out;
}

std::string error_page_html(const ErrorPageOptions& o, const ErrorPageLook& look) {
    const ErrorPageText text = error_page_text(o.failure);
    const std::string scheme = scheme_of(o.address);
    const bool retry = scheme == "http" || scheme == "https";

    std::string page;
    // Base64 writes 4 characters for 3 bytes, so 300 picture bytes count as 400. The figure only
    // saves regrowth; a longer page still fits.
    page.reserve(look.bootstrap_css.size() + (look.logo_png.size() + look.header_jpg.size()) * 4 / 3 + 4096);
    page +=
        "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        // Nothing runs and nothing is fetched: the page is ours, but it sits at a foreign address.
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
        "'unsafe-inline'; "
        "img-src data:\">\n<title>Ravelin</title>\n<style>";
    page += style_text(look.bootstrap_css);
    page += "</style>\n<style>";
    // Comes after Bootstrap so that its rules win where both are equally specific.
    page += style_text(look.styles_css);
    page += "\n.login-header { background-image: url(\"data:image/jpeg;base64,";
    page += account::base64_encode(look.header_jpg);
    page +=
        "\"); }\n</style>\n</head>\n<body>\n<div class=\"card\" style=\"width: 500px\">\n"
        "<div class=\"card-header login-header\"><img src=\"data:image/png;base64,";
    page += account::base64_encode(look.logo_png);
    page +=
        "\" alt=\"MERVAK Logo\"></div>\n<div class=\"card-body\">\n<h5 id=\"headline\" class=\"card-title\">";
    page += escape_html(text.headline);
    page += "</h5>\n<p id=\"cause\" class=\"card-text\">";
    page += escape_html(text.cause);
    page += "</p>\n<p id=\"address\" class=\"card-text text-muted text-break\">";
    page += escape_html(shown_address(o.address));
    page += "</p>\n";
    if (retry) {
        page += "<a id=\"retry\" class=\"btn btn-primary\" href=\"";
        // Unlike the visible text above, the link keeps the query and fragment, so that a retry
        // asks for the same address.
        page += escape_html(o.address);
        page += "\">Erneut versuchen</a>\n";
    }
    if (o.offer_start_page) {
        page += "<a id=\"start\" class=\"btn btn-outline-secondary\" href=\"";
        page += escape_html(o.start_page);
        page += "\">Zur Startseite</a>\n";
    }
    page += "</div>\n</div>\n</body>\n</html>\n";
    return page;
}

}  // namespace ravelin::navigation
