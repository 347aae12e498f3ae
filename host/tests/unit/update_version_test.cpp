#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/version.hpp"

namespace ravelin::update {
namespace {

TEST(UpdateVersion, ParsesAndPrintsValidVersions) {
    struct Case {
        const char* text;
        std::uint64_t major, minor, patch;
        std::vector<std::string> pre, build;
    };
    const Case cases[] = {
        {"0.0.0", 0, 0, 0, {}, {}},
        {"1.0.0", 1, 0, 0, {}, {}},
        {"10.20.30", 10, 20, 30, {}, {}},
        {"1.2.3-alpha", 1, 2, 3, {"alpha"}, {}},
        {"1.2.3-alpha.1", 1, 2, 3, {"alpha", "1"}, {}},
        {"1.2.3-0.3.7", 1, 2, 3, {"0", "3", "7"}, {}},
        {"1.2.3-x.7.z.92", 1, 2, 3, {"x", "7", "z", "92"}, {}},
        {"1.2.3--", 1, 2, 3, {"-"}, {}},
        {"1.2.3-alpha-beta", 1, 2, 3, {"alpha-beta"}, {}},
        {"1.2.3-0alpha", 1, 2, 3, {"0alpha"}, {}},  // alphanumeric: a leading zero is fine
        {"1.0.0+20130313144700", 1, 0, 0, {}, {"20130313144700"}},
        {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}},
        {"1.0.0+001", 1, 0, 0, {}, {"001"}},  // build metadata may keep leading zeros
        {"1.0.0+a-b", 1, 0, 0, {}, {"a-b"}},
        {"1.0.0-rc.1+build-2", 1, 0, 0, {"rc", "1"}, {"build-2"}},
        {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = Version::parse(c.text);
        ASSERT_TRUE(v.ok()) << v.error();
        EXPECT_EQ(v->major, c.major);
        EXPECT_EQ(v->minor, c.minor);
        EXPECT_EQ(v->patch, c.patch);
        EXPECT_EQ(v->pre, c.pre);
        EXPECT_EQ(v->build, c.build);
        EXPECT_EQ(v->to_string(), c.text);
    }
}

TEST(UpdateVersion, RefusesMalformedVersions) {
    const char* cases[] = {
        "",
        "1",
        "1.2",
        "1.2.3.4",
        "v1.2.3",  // the manifest strips "v"s, the parser itself does not
        "01.2.3",
        "1.02.3",
        "1.2.03",
        "1.2.3-01",        // numeric pre-release identifier with a leading zero
        "1.2.3-alpha..1",  // empty identifier
        "1.2.3-",          // empty pre-release
        "1.2.3+",          // empty build metadata
        "1.2.3+a..b",
        "1.2.3-alpha_1",  // character outside [0-9A-Za-z-]
        "1.2.3+b\xC3\xA9ta",
        "1.2.3 ",
        " 1.2.3",
        "1.2.-3",
        "1..3",
        "a.b.c",
        "1.2.3-alpha+beta+gamma",
        "18446744073709551616.0.0",  // one past the largest number
        "-1.2.3",
        "+1.2.3",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        auto v = Version::parse(text);
        EXPECT_FALSE(v.ok());
    }
}

Version v(const char* text) {
    auto parsed = Version::parse(text);
    if (!parsed) ADD_FAILURE() << text << ": " << parsed.error();
    return parsed ? *parsed : Version{};
}

// Each list is in strictly ascending order; every pair is compared both ways.
void expect_ascending(const std::vector<const char*>& texts) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (std::size_t j = 0; j < texts.size(); ++j) {
            SCOPED_TRACE(std::string(texts[i]) + " vs " + texts[j]);
            const auto expected = i <=> j;
            EXPECT_EQ(compare(v(texts[i]), v(texts[j])), expected);
        }
    }
}

TEST(UpdateVersion, OrdersByPrecedence) {
    expect_ascending({
        "0.0.1",
        "0.1.0",
        "0.9.9",
        "0.10.0",
        "1.0.0-0",
        "1.0.0-1",
        "1.0.0-2",
        "1.0.0-10",
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.beta",
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-rc.1",
        "1.0.0",
        "1.0.1",
        "1.1.0",
        "2.0.0",
        "10.0.0",
    });
    // Numeric identifiers longer than any machine word still compare by value.
    expect_ascending({"1.0.0-99999999999999999999", "1.0.0-100000000000000000000", "1.0.0-A", "1.0.0-a"});
}

TEST(UpdateVersion, BuildMetadataBreaksTiesOnly) {
    // None at all sorts first; then identifier by identifier, numbers below text, fewer first.
    expect_ascending({
        "1.0.0",
        "1.0.0+0",
        "1.0.0+1",
        "1.0.0+01",
        "1.0.0+2",
        "1.0.0+10",
        "1.0.0+10.1",
        "1.0.0+alpha",
        "1.0.0+alpha.1",
        "1.0.0+alpha.beta",
        "1.0.0+beta",
    });
    // Precedence comes first: metadata never lifts a version over a higher one.
    expect_ascending({"1.0.0-rc.1+zzz", "1.0.0", "1.0.0+1", "1.0.1-alpha", "1.0.1+0"});
    EXPECT_EQ(compare_precedence(v("1.0.0+1"), v("1.0.0+2")), std::strong_ordering::equal);
    EXPECT_EQ(compare_precedence(v("1.0.0-a+1"), v("1.0.0-b")), std::strong_ordering::less);
}

}  // namespace
}  // namespace ravelin::update
