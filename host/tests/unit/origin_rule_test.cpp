#include "bridge/origin_rule.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace ravelin::bridge {
namespace {

constexpr std::string_view kOrigin = "ravelin://app.localhost";

struct RuleCase {
    const char* name;
    const char* committed;
    const char* current;
    bool answered;
};

void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.name; }

class BridgeOriginRule : public testing::TestWithParam<RuleCase> {};

TEST_P(BridgeOriginRule, BothAddressesMustBeOfThePageOrigin) {
    EXPECT_EQ(page_may_use_bridge(GetParam().committed, GetParam().current, kOrigin), GetParam().answered);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, BridgeOriginRule,
    testing::Values(
        RuleCase{"start_page", "ravelin://app.localhost/", "ravelin://app.localhost/", true},
        RuleCase{"form_page_after_start_page", "ravelin://app.localhost/form.html",
                 "ravelin://app.localhost/form.html", true},
        RuleCase{"moving_between_own_pages", "ravelin://app.localhost/", "ravelin://app.localhost/form.html",
                 true},
        // A remote page that asked for our origin still runs until the new page commits.
        RuleCase{"remote_page_awaiting_our_origin", "https://ravelin.mervak.de/reporting/",
                 "ravelin://app.localhost/", false},
        // Our page is leaving for the remote service: its late messages are no longer answered.
        RuleCase{"own_page_leaving_for_remote", "ravelin://app.localhost/",
                 "https://ravelin.mervak.de/reporting/login?anlage=a", false},
        RuleCase{"remote_page", "https://ravelin.mervak.de/", "https://ravelin.mervak.de/", false},
        RuleCase{"nothing_committed_yet", "", "ravelin://app.localhost/", false},
        RuleCase{"no_current_address", "ravelin://app.localhost/", "", false},
        RuleCase{"look_alike_host", "ravelin://app.localhost.evil/", "ravelin://app.localhost.evil/", false},
        RuleCase{"look_alike_user_info", "ravelin://app.localhost@evil/", "ravelin://app.localhost@evil/",
                 false},
        RuleCase{"other_port", "ravelin://app.localhost:1/", "ravelin://app.localhost:1/", false},
        RuleCase{"error_page_bound_to_remote_address", "https://127.0.0.1:9/", "https://127.0.0.1:9/", false},
        RuleCase{"letter_case_of_scheme_and_host", "RAVELIN://App.Localhost/", "ravelin://app.localhost/",
                 true},
        RuleCase{"data_document", "data:text/html,<p>x", "data:text/html,<p>x", false},
        RuleCase{"about_blank", "about:blank", "about:blank", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(BridgeOriginRule, AnotherPageOriginIsHonoured) {
    // The Windows layer serves its pages from an https origin under ".localhost".
    EXPECT_TRUE(page_may_use_bridge("https://app.localhost/index.html", "https://app.localhost/",
                                    "https://app.localhost"));
    EXPECT_FALSE(
        page_may_use_bridge("ravelin://app.localhost/", "ravelin://app.localhost/", "https://app.localhost"));
}

}  // namespace
}  // namespace ravelin::bridge
