/*
 * Asks the update addresses one after another until one yields a usable manifest, then builds an
 * offer from it. Each answer either moves the loop on to the next address, ends the whole check,
 * or supplies the manifest. An offer is returned even when its version is not newer; the caller
 * decides by the flag.
 */
#include "update/check.hpp"

#include "update/manifest.hpp"
#include "update/request_text.hpp"

namespace ravelin::update {
namespace {

CheckFailure failure(std::string message) { return {CheckFailureKind::failed, std::move(message)}; }

}  // namespace

CheckResult check_for_update(HttpClient& http, const std::vector<std::string>& request_texts,
                             const Version& running_version, std::string_view platform_key) {
    if (request_texts.empty()) return failure("no update address is configured");

    std::optional<Manifest> manifest;
    std::string manifest_url;
    std::optional<std::string> remembered;  // the last invalid manifest's failure
    for (const std::string& text : request_texts) {
        auto url = parse_absolute_url(text);
        // A malformed address ends the check at once, even if later addresses would answer.
        if (!url) return failure("update address: " + url.error());

        auto answer = http.get(HttpRequest{
            .url = *url,
            .headers = {{"accept", "application/json"}},
            .user_agent = kCheckUserAgent,
            .limits = kManifestLimits,
        });
        if (!answer) continue;  // unreachable addresses are not worth remembering
        const long status = answer->status;
        if (status < 100 || status > 999) {
            return failure(*url + " answered with the impossible status " + std::to_string(status));
        }
        // A 404 or 503 moves on to the next address, while 204 below is a final answer.
        if (status < 200 || status > 299) continue;
        if (status == 204)
            return CheckFailure{CheckFailureKind::up_to_date, "the running version is up to date"};

        ManifestReading reading = read_manifest(answer->body);
        if (reading.problem == ManifestProblem::not_json) return failure(*url + ": " + reading.error);
        if (reading.problem == ManifestProblem::invalid) {
            // Kept while later addresses are tried: an invalid manifest followed by a 503 reports
            // this failure, not that no release was found.
            remembered = *url + ": " + reading.error;
            continue;
        }
        manifest = std::move(reading.manifest);
        manifest_url = *url;
        // Without this, an earlier invalid manifest would still fail the check below although a
        // later address gave a good one.
        remembered.reset();
        break;
    }
    if (remembered) return failure(std::move(*remembered));
    if (!manifest) return CheckFailure{CheckFailureKind::no_release_found, "no update release was found"};

    UpdateOffer offer;
    offer.newer = compare(manifest->version, running_version) > 0;
    offer.version = manifest->version.to_string();
    offer.running_version = running_version;
    offer.release_date = manifest->pub_date;
    offer.notes = manifest->notes;
    offer.manifest_url = std::move(manifest_url);
    if (manifest->platforms) {
        const PlatformEntry* entry = manifest->platform(platform_key);
        // A missing platform entry fails the check even when the release is not newer.
        if (!entry) {
            return failure("the update manifest has no entry for platform `" + std::string(platform_key) +
                           "`");
        }
        offer.download_url = entry->url;
        offer.signature = entry->signature;
        offer.use_elevated_task = entry->with_elevated_task;
    } else {
        offer.download_url = *manifest->url;
        offer.signature = *manifest->signature;
        offer.use_elevated_task = manifest->with_elevated_task;
    }
    return offer;
}

}  // namespace ravelin::update
