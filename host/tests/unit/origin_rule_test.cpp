#include "bridge/origin_rule.hpp"

#include <gtest/gtest.h>

#include "pages/page_origin.hpp"

namespace ravelin::bridge {
namespace {

struct RuleCase {
    const char* committed;
    const char* current;
    bool answered;
};

class OriginRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(OriginRuleTest, BothAddressesMustBeOfThePageOrigin) {
    for (const std::string_view origin : {pages::kPageOrigin, pages::kHttpsPageOrigin}) {
        // The cases are written for the https origin; the custom-scheme one swaps the scheme.
        auto adapt = [&](std::string text) {
            if (origin == pages::kPageOrigin && text.starts_with("https://app.localhost")) {
                text.replace(0, 5, "ravelin");
            }
            return text;
        };
        EXPECT_EQ(may_answer(adapt(GetParam().committed), adapt(GetParam().current), origin),
                  GetParam().answered)
            << origin << " committed=" << GetParam().committed << " current=" << GetParam().current;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, OriginRuleTest,
    ::testing::Values(RuleCase{"https://app.localhost/", "https://app.localhost/", true},
                      RuleCase{"https://app.localhost/index.html", "https://app.localhost/form.html", true},
                      // A remote page that has asked for our origin but not yet committed it.
                      RuleCase{"https://ravelin.mervak.de/reporting/login", "https://app.localhost/", false},
                      // One of our pages that has asked to go to the remote service.
                      RuleCase{"https://app.localhost/", "https://ravelin.mervak.de/reporting/login", false},
                      RuleCase{"", "https://app.localhost/", false},
                      RuleCase{"https://app.localhost/", "", false},
                      RuleCase{"about:blank", "about:blank", false},
                      RuleCase{"https://app.localhost.evil.example/", "https://app.localhost.evil.example/",
                               false},
                      RuleCase{"https://app.localhost:444/", "https://app.localhost/", false},
                      RuleCase{"http://app.localhost/", "http://app.localhost/", false}));

}  // namespace
}  // namespace ravelin::bridge
