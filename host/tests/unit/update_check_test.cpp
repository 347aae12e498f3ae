/*
 * Drives check_for_update() with a scripted client instead of a network and checks both the result
 * and the requests that led to it. Each check gets a fresh ScriptedHttp whose answers are filled
 * in first; the check then calls get(), which records the request and looks up the answer by its
 * URL. The recorded list shows where the walk over the addresses stopped, which the result alone
 * cannot tell. Further tests fix the form of the request, the version order and the choice of the
 * platform's entry in the manifest.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "update/check.hpp"

namespace ravelin::update {
namespace {

// Answers per URL; a URL without an answer behaves like an unreachable server.
class ScriptedHttp : public HttpClient {
  public:
    // The key is the exact URL text of the request, so an answer stored under another spelling of
    // the same address is not found.
    std::map<std::string, HttpResponse> answers;
    std::vector<HttpRequest> requests;

    // The request is recorded before the lookup, so an address that cannot be reached still counts
    // as asked. A missing answer comes back as a failed Result and not as an HTTP status, which is
    // how the check tells a broken connection from a server's reply.
    Result<HttpResponse> get(const HttpRequest& request) override {
        requests.push_back(request);
        const auto it = answers.find(request.url);
        if (it == answers.end()) return fail("could not connect");
        return it->second;
    }
};

constexpr const char* kA = "https://a.example/latest.json";
constexpr const char* kB = "https://b.example/latest.json";
constexpr const char* kC = "https://c.example/latest.json";

const std::string kValid =
    R"({"version":"1.1.0","notes":"n","pub_date":"2024-01-02T03:04:05Z","url":"https://dl.example/u.zip","signature":"c2ln"})";
// Well-formed JSON that is no usable manifest: the version has two numbers instead of three, and
// the url and signature are absent. It has to be JSON, because a body that is not JSON ends the
// check at once while an invalid manifest lets it go on.
const std::string kInvalid = R"({"version":"1.1"})";

// Dereferencing without a check is fine for this literal, a complete semantic version.
Version running() { return *Version::parse("1.0.0"); }

// Order and repetitions are kept, so comparing with the expected list also finds an address asked
// twice or too early.
std::vector<std::string> urls_of(const ScriptedHttp& http) {
    std::vector<std::string> urls;
    for (const auto& r : http.requests) urls.push_back(r.url);
    return urls;
}

// Three outcomes end the walk: a valid manifest, a 204, and a failure that is final at once, such
// as a body that is not JSON. Other statuses, connection failures and invalid manifests move it to
// the next address. When the list runs out, one invalid manifest along the way is enough to make
// the result failed instead of no_release_found.
TEST(UpdateCheck, WalksTheAddressList) {
    struct Case {
        const char* name;
        std::map<std::string, HttpResponse> answers;
        std::vector<std::string> addresses;
        std::optional<CheckFailureKind> failure;  // nullopt: an offer
        // The addresses that must have been requested, in order. It is shorter than addresses
        // where the walk has to stop early, and empty where the first address cannot be parsed.
        std::vector<std::string> asked;
    };
    // The status rows sit on both sides of each limit. 99 and 1000 fail at once although their
    // bodies are valid manifests, while 100 and 999 are ordinary statuses outside 2xx and lead on
    // to kB. An address that cannot be parsed also stops the walk, but only when its turn comes:
    // in the row with "/relative", kA is still asked before it.
    const Case cases[] = {
        {"no address", {}, {}, CheckFailureKind::failed, {}},
        {"204 is up to date",
         {{kA, {204, ""}}, {kB, {200, kValid}}},
         {kA, kB},
         CheckFailureKind::up_to_date,
         {kA}},
        {"404 then 200", {{kA, {404, "nope"}}, {kB, {200, kValid}}}, {kA, kB}, std::nullopt, {kA, kB}},
        {"404 only", {{kA, {404, "nope"}}}, {kA}, CheckFailureKind::no_release_found, {kA}},
        {"unreachable only", {}, {kA}, CheckFailureKind::no_release_found, {kA}},
        {"unreachable then valid", {{kB, {200, kValid}}}, {kA, kB}, std::nullopt, {kA, kB}},
        {"first valid stops the loop",
         {{kA, {200, kValid}}, {kB, {200, kValid}}},
         {kA, kB},
         std::nullopt,
         {kA}},
        {"non-JSON fails at once",
         {{kA, {200, "<html/>"}}, {kB, {200, kValid}}},
         {kA, kB},
         CheckFailureKind::failed,
         {kA}},
        {"invalid then valid",
         {{kA, {200, kInvalid}}, {kB, {200, kValid}}},
         {kA, kB},
         std::nullopt,
         {kA, kB}},
        {"invalid then unreachable keeps the failure",
         {{kA, {200, kInvalid}}},
         {kA, kB},
         CheckFailureKind::failed,
         {kA, kB}},
        {"invalid then 404 keeps the failure",
         {{kA, {200, kInvalid}}, {kB, {404, ""}}},
         {kA, kB},
         CheckFailureKind::failed,
         {kA, kB}},
        {"status 1000 fails at once",
         {{kA, {1000, kValid}}, {kB, {200, kValid}}},
         {kA, kB},
         CheckFailureKind::failed,
         {kA}},
        {"status 99 fails at once",
         {{kA, {99, kValid}}, {kB, {200, kValid}}},
         {kA, kB},
         CheckFailureKind::failed,
         {kA}},
        {"status 999 is just not 2xx",
         {{kA, {999, ""}}, {kB, {200, kValid}}},
         {kA, kB},
         std::nullopt,
         {kA, kB}},
        {"status 100 is just not 2xx",
         {{kA, {100, ""}}, {kB, {200, kValid}}},
         {kA, kB},
         std::nullopt,
         {kA, kB}},
        {"redirect status goes on", {{kA, {302, ""}}, {kB, {200, kValid}}}, {kA, kB}, std::nullopt, {kA, kB}},
        {"other 2xx reads the body", {{kA, {203, kValid}}}, {kA}, std::nullopt, {kA}},
        {"500 then 204",
         {{kA, {500, ""}}, {kB, {204, ""}}},
         {kA, kB},
         CheckFailureKind::up_to_date,
         {kA, kB}},
        {"unparsable address fails at once",
         {{kB, {200, kValid}}},
         {"not a url", kB},
         CheckFailureKind::failed,
         {}},
        {"unparsable address after a failure",
         {{kA, {404, ""}}, {kB, {200, kValid}}},
         {kA, "/relative", kB},
         CheckFailureKind::failed,
         {kA}},
        {"invalid, valid, never the third",
         {{kA, {200, kInvalid}}, {kB, {200, kValid}}, {kC, {200, kValid}}},
         {kA, kB, kC},
         std::nullopt,
         {kA, kB}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The client is made anew for each row, so its request list starts empty and holds only
        // this row's requests.
        ScriptedHttp http;
        http.answers = c.answers;
        const CheckResult result = check_for_update(http, c.addresses, running(), "windows-x86_64");
        if (c.failure) {
            ASSERT_TRUE(std::holds_alternative<CheckFailure>(result));
            EXPECT_EQ(std::get<CheckFailure>(result).kind, *c.failure)
                << std::get<CheckFailure>(result).message;
            // The text itself is left open here; it only has to exist, since it is what explains
            // the failure.
            EXPECT_FALSE(std::get<CheckFailure>(result).message.empty());
        } else {
            ASSERT_TRUE(std::holds_alternative<UpdateOffer>(result))
                << std::get<CheckFailure>(result).message;
            EXPECT_EQ(std::get<UpdateOffer>(result).version, "1.1.0");
        }
        // Checked for offers and failures alike: a check that asked one address too many could
        // still return the right result.
        EXPECT_EQ(urls_of(http), c.asked);
    }
}

// Both manifests are invalid, for different reasons: the first has a version of two numbers, the
// second a proper version but no url. The message must name kB and the missing key, so the later
// problem has to replace the earlier one.
TEST(UpdateCheck, RemembersTheLastInvalidManifest) {
    ScriptedHttp http;
    http.answers = {{kA, {200, R"({"version":"1.1"})"}}, {kB, {200, R"({"version":"1.1.0"})"}}};
    const CheckResult result = check_for_update(http, {kA, kB}, running(), "windows-x86_64");
    ASSERT_TRUE(std::holds_alternative<CheckFailure>(result));
    const std::string& message = std::get<CheckFailure>(result).message;
    EXPECT_NE(message.find(kB), std::string::npos) << message;
    EXPECT_NE(message.find("url"), std::string::npos) << message;
}

TEST(UpdateCheck, SendsTheCheckRequest) {
    ScriptedHttp http;
    // The answer is stored under the encoded form only. If the space were sent as it is, the
    // lookup would miss and the check would end in no_release_found instead of an offer.
    http.answers = {{"https://a.example/v/1.0.0/windows/x86_64%20x", {200, kValid}}};
    const CheckResult result =
        check_for_update(http, {"https://a.example/v/1.0.0/windows/x86_64 x"}, running(), "windows-x86_64");
    ASSERT_TRUE(std::holds_alternative<UpdateOffer>(result));
    // This has to be an ASSERT, because the next line indexes the list.
    ASSERT_EQ(http.requests.size(), 1u);
    const HttpRequest& request = http.requests[0];
    EXPECT_EQ(request.url, "https://a.example/v/1.0.0/windows/x86_64%20x");
    // The whole list is compared, so one additional header would fail the test as well.
    EXPECT_EQ(request.headers,
              (std::vector<std::pair<std::string, std::string>>{{"accept", "application/json"}}));
    EXPECT_EQ(request.user_agent, kCheckUserAgent);
}

// A valid manifest gives an offer even when it is older than the running version or equal to it;
// only the newer flag tells them apart. A caller therefore has to read that flag and must not take
// an offer as news by itself.
TEST(UpdateCheck, DecidesNewerByVersionOrder) {
    struct Case {
        const char* manifest_version;
        const char* running_version;
        bool newer;
        // The version as the offer reports it: leading "v" characters are dropped, while
        // pre-release and build parts stay.
        const char* printed;
    };
    // Numeric identifiers compare as numbers: beta.11 is above beta.2, and build.2 is below
    // build.10, where comparing text would give the opposite. Build metadata takes part in the
    // order here, so 1.0.0+build.1 counts as newer than 1.0.0 and not the other way round.
    const Case cases[] = {
        {"1.0.1", "1.0.0", true, "1.0.1"},
        {"1.0.0", "1.0.0", false, "1.0.0"},
        {"0.9.9", "1.0.0", false, "0.9.9"},
        {"v1.0.0", "1.0.0", false, "1.0.0"},
        {"vvv1.0.1", "1.0.0", true, "1.0.1"},
        {"1.1.0-alpha", "1.0.0", true, "1.1.0-alpha"},      // a pre-release of a higher version
        {"1.0.0-rc.1", "1.0.0", false, "1.0.0-rc.1"},       // the same version as a pre-release
        {"1.0.0+build.1", "1.0.0", true, "1.0.0+build.1"},  // build metadata added
        {"1.0.0", "1.0.0+build.1", false, "1.0.0"},
        {"1.0.0+build.2", "1.0.0+build.10", false, "1.0.0+build.2"},
        {"1.0.0-beta.11", "1.0.0-beta.2", true, "1.0.0-beta.11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.manifest_version) + " against " + c.running_version);
        ScriptedHttp http;
        http.answers = {{kA,
                         {200, std::string(R"({"version":")") + c.manifest_version +
                                   R"(","url":"https://dl.example/u.zip","signature":"s"})"}}};
        const Version running_version = *Version::parse(c.running_version);
        const CheckResult result = check_for_update(http, {kA}, running_version, "windows-x86_64");
        ASSERT_TRUE(std::holds_alternative<UpdateOffer>(result));
        const auto& offer = std::get<UpdateOffer>(result);
        EXPECT_EQ(offer.newer, c.newer);
        EXPECT_EQ(offer.version, c.printed);
        // The offer carries the version it was compared with, including its build metadata.
        EXPECT_EQ(offer.running_version, running_version);
    }
}

// When the manifest has a "platforms" object, the download comes from the entry for the given key;
// the flat keys count only when there is no such object.
TEST(UpdateCheck, PicksThePlatformEntry) {
    // The flat keys differ from the Windows entry in all three values, with_elevated_task
    // included. A value taken from the wrong place therefore shows.
    const std::string with_windows =
        R"({"version":"2.0.0","url":"https://dl.example/flat.zip","signature":"ZmxhdA==",
        "with_elevated_task":false,"platforms":{
        "linux-x86_64":{"url":"https://dl.example/l.zip","signature":"bA=="},
        "windows-x86_64":{"url":"https://dl.example/w.zip","signature":"dw==","with_elevated_task":true}}})";
    const std::string flat = R"({"version":"2.0.0","notes":"Fixes","pub_date":"2024-01-02T03:04:05+01:00",
        "url":"https://dl.example/flat.zip","signature":"ZmxhdA==","with_elevated_task":true})";
    // The flat keys would make a complete manifest, so the expected failure shows that they do not
    // stand in for a missing platform entry.
    const std::string without_windows =
        R"({"version":"2.0.0","url":"https://dl.example/flat.zip","signature":"ZmxhdA==",
        "platforms":{"linux-x86_64":{"url":"https://dl.example/l.zip","signature":"bA=="}}})";
    // Version 0.1.0 is below the running 1.0.0. The missing entry still has to fail the check, so
    // it is not excused by there being nothing newer.
    const std::string old_without_windows =
        R"({"version":"0.1.0","platforms":{"darwin-aarch64":{"url":"https://dl.example/m.zip","signature":"bQ=="}}})";

    {
        ScriptedHttp http;
        http.answers = {{kA, {200, with_windows}}};
        const CheckResult result = check_for_update(http, {kA}, running(), "windows-x86_64");
        ASSERT_TRUE(std::holds_alternative<UpdateOffer>(result));
        const auto& offer = std::get<UpdateOffer>(result);
        EXPECT_EQ(offer.download_url, "https://dl.example/w.zip");  // the flat keys are not used
        EXPECT_EQ(offer.signature, "dw==");
        EXPECT_TRUE(offer.use_elevated_task);
        // Keys that are absent from the manifest stay without a value and do not become empty
        // ones.
        EXPECT_FALSE(offer.notes.has_value());
        EXPECT_FALSE(offer.release_date.has_value());
    }
    {
        ScriptedHttp http;
        http.answers = {{kA, {200, flat}}};
        const CheckResult result = check_for_update(http, {kA}, running(), "windows-x86_64");
        ASSERT_TRUE(std::holds_alternative<UpdateOffer>(result));
        const auto& offer = std::get<UpdateOffer>(result);
        EXPECT_TRUE(offer.newer);
        EXPECT_EQ(offer.download_url, "https://dl.example/flat.zip");
        EXPECT_EQ(offer.signature, "ZmxhdA==");
        EXPECT_TRUE(offer.use_elevated_task);
        EXPECT_EQ(offer.notes, "Fixes");
        ASSERT_TRUE(offer.release_date.has_value());
        // The date ends in +01:00, which is 1 * 60 + 0 = 60 minutes.
        EXPECT_EQ(offer.release_date->offset_minutes, 60);
    }
    // Without the platform key the check fails, newer or not.
    for (const std::string* body : {&without_windows, &old_without_windows}) {
        ScriptedHttp http;
        http.answers = {{kA, {200, *body}}};
        const CheckResult result = check_for_update(http, {kA}, running(), "windows-x86_64");
        ASSERT_TRUE(std::holds_alternative<CheckFailure>(result));
        EXPECT_EQ(std::get<CheckFailure>(result).kind, CheckFailureKind::failed);
    }
}

}  // namespace
}  // namespace ravelin::update
