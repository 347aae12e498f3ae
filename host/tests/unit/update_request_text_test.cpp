/*
 * Checks the two text steps between a configured update address and a request. request_text
 * decodes percent escapes and fills in the placeholders for target, architecture and running
 * version. parse_absolute_url then accepts only complete addresses and gives back their normalised
 * form. Each test is a table of independent rows.
 */
#include <gtest/gtest.h>

#include "update/request_text.hpp"

namespace ravelin::update {
namespace {

// Decoding comes first, so a placeholder written as %7B%7Btarget%7D%7D is filled too. Names must
// match exactly, without blanks or capitals. Escapes that are no hex pair stay as they are, and
// broken UTF-8 becomes U+FFFD.
TEST(UpdateRequestText, DecodesThenFillsPlaceholders) {
    struct Case {
        const char* address;
        const char* running;
        const char* expected;
    };
    const Case cases[] = {
        {"https://u.example/zelk-native/latest.json", "1.0.0", "https://u.example/zelk-native/latest.json"},
        {"https://u.example/{{target}}/{{arch}}/{{current_version}}", "1.0.0",
         "https://u.example/windows/x86_64/1.0.0"},
        {"https://u.example/{{current_version}}/x?from={{current_version}}", "1.0.0",
         "https://u.example/1.0.0/x?from=1.0.0"},
        {"https://u.example/%7B%7Bcurrent_version%7D%7D/%7b%7btarget%7d%7d", "2.1.0-rc.1+b.5",
         "https://u.example/2.1.0-rc.1+b.5/windows"},
        {"https://u.example/{{current_version}}{{target}}{{arch}}", "0.0.1",
         "https://u.example/0.0.1windowsx86_64"},
        {"https://u.example/{{Target}}/{{ arch }}/{target}", "1.0.0",
         "https://u.example/{{Target}}/{{ arch }}/{target}"},
        {"https://u.example/a%20b/%C3%A4", "1.0.0", "https://u.example/a b/\xC3\xA4"},
        {"https://u.example/%FF/%E2%82", "1.0.0", "https://u.example/\xEF\xBF\xBD/\xEF\xBF\xBD"},  // U+FFFD
        {"https://u.example/%zz/100%", "1.0.0", "https://u.example/%zz/100%"},
        // Only whole placeholders count; one cut by another is left alone.
        {"https://u.example/{{ta{{arch}}rget}}", "1.0.0", "https://u.example/{{tax86_64rget}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto running = Version::parse(c.running);
        ASSERT_TRUE(running.ok());
        EXPECT_EQ(request_text(c.address, *running), c.expected);
    }
}

TEST(UpdateRequestText, ParsesAbsoluteUrls) {
    struct Case {
        // A std::string, since one row holds a zero byte in the middle; its length of 20 counts
        // that byte.
        std::string text;
        const char* normalised;  // nullptr: refused
    };
    // The scheme is put in small letters, and blanks and non-ASCII bytes are percent-encoded,
    // while braces stay. Any scheme will do, but there must be a host, so mailto is refused; port
    // 65536 is one above the highest.
    const Case cases[] = {
        {"https://u.example/zelk-native/latest.json", "https://u.example/zelk-native/latest.json"},
        {"http://127.0.0.1:8080/x?a=1", "http://127.0.0.1:8080/x?a=1"},
        {"HTTPS://u.example/", "https://u.example/"},
        {"https://u.example/a b/\xC3\xA4", "https://u.example/a%20b/%c3%a4"},
        {"https://u.example/{{current_version}}", "https://u.example/{{current_version}}"},
        {"ftp://files.example/x.zip", "ftp://files.example/x.zip"},
        {"custom-scheme://host/x", "custom-scheme://host/x"},
        {"", nullptr},
        {"/zelk-native/latest.json", nullptr},
        {"u.example/latest.json", nullptr},
        {"https://", nullptr},
        {"https://u.example:65536/", nullptr},
        {"https://exa mple.com/", nullptr},
        {"mailto:someone@example.com", nullptr},
        {std::string("https://u.example/\0x", 20), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = parse_absolute_url(c.text);
        if (c.normalised) {
            // Stops before a refused address is dereferenced.
            ASSERT_TRUE(url.ok()) << url.error();
            EXPECT_EQ(*url, c.normalised);
        } else {
            EXPECT_FALSE(url.ok()) << *url;
        }
    }
}

}  // namespace
}  // namespace ravelin::update
