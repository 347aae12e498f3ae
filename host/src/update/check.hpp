#pragma once
// The update check: ask the update addresses in turn for a manifest and turn it into an offer.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "update/http.hpp"
#include "update/rfc3339.hpp"
#include "update/version.hpp"

namespace ravelin::update {

struct UpdateOffer {
    bool newer = false;
    std::string version;  // normalised, no leading "v"
    Version running_version;
    std::optional<DateTime> release_date;
    std::optional<std::string> notes;
    std::string manifest_url;  // the address asked for the manifest (an https one is never left for http)
    std::string download_url;
    std::string signature;
    bool use_elevated_task = false;
};

enum class CheckFailureKind {
    up_to_date,        // an address answered 204: announced, never asked about
    no_release_found,  // no address gave a manifest
    failed,            // everything else; the text says what
};

struct CheckFailure {
    CheckFailureKind kind = CheckFailureKind::failed;
    std::string message;
};

using CheckResult = std::variant<UpdateOffer, CheckFailure>;

// `request_texts` are update addresses already turned into request text, tried in order.
CheckResult check_for_update(HttpClient& http, const std::vector<std::string>& request_texts,
                             const Version& running_version, std::string_view platform_key);

}  // namespace ravelin::update
