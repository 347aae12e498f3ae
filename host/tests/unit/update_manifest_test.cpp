/*
 * Feeds JSON texts to read_manifest and checks the two ways it can refuse them, and the values it
 * hands back when it accepts them. The first test runs a table of small bodies and looks only at
 * the kind of problem, the presence of a manifest and the presence of an error text. The other two
 * look into the manifest itself, one with the optional parts filled in and one with the smallest
 * flat form. All of them work on text in memory, so no test depends on another or on any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "update/manifest.hpp"

namespace ravelin::update {
namespace {

// The smallest flat manifest: a version, an address and a signature, with no platforms. The tables
// below also use it as a known good part, so that "x" behind it, or a second copy, is the only
// thing wrong with the body.
constexpr const char* kFlat = R"({"version":"1.2.3","url":"https://dl.example/a.zip","signature":"c2ln"})";

// Syntax is judged before content. A body that breaks off after a repeated key is not_json,
// although the same repetition in complete JSON would be invalid. Comments, text after the
// document and bytes that are not UTF-8 count as syntax errors too. A key may appear once per
// object at any depth, even inside a value that is otherwise ignored, while the same key in two
// different objects is fine.
TEST(UpdateManifest, TellsNonJsonFromInvalidManifests) {
    // One body and the verdict it must get; the name is what a failure message shows.
    struct Case {
        const char* name;
        // A std::string because some rows join kFlat with more text.
        std::string body;
        // Also settles the other two checks: only `none` goes with a manifest and an empty error
        // text.
        ManifestProblem expected;
    };
    // The flat url and signature are needed unless platforms is an object, and even an empty
    // object will do; a null platforms counts as absent. Everything present is checked, needed or
    // not: a relative flat url beside good platforms is refused, as is a faulty entry for another
    // platform. Null stands for absent in notes, pub_date, platforms and, beside platforms, the
    // flat url and signature, but not in with_elevated_task. The version may come under "version"
    // or "name", not both. A signature of "s" passes, so its content is not examined here.
    const Case cases[] = {
        // Not JSON at all.
        {"empty body", "", ManifestProblem::not_json},
        {"html", "<html>not found</html>", ManifestProblem::not_json},
        {"trailing garbage", std::string(kFlat) + "x", ManifestProblem::not_json},
        {"two documents", std::string(kFlat) + kFlat, ManifestProblem::not_json},
        {"unterminated", R"({"version":"1.2.3")", ManifestProblem::not_json},
        {"comment", R"({"version":"1.2.3", /* c */ "url":"https://a.b/","signature":"s"})",
         ManifestProblem::not_json},
        {"invalid utf-8 in a string",
         "{\"version\":\"1.2.3\",\"notes\":\"\xFF\",\"url\":\"https://a.b/\",\"signature\":\"s\"}",
         ManifestProblem::not_json},
        {"duplicate key after a syntax error", R"({"version":"1","version":)", ManifestProblem::not_json},

        // JSON, but not a manifest.
        {"array", "[]", ManifestProblem::invalid},
        {"string", R"("1.2.3")", ManifestProblem::invalid},
        {"null", "null", ManifestProblem::invalid},
        {"empty object", "{}", ManifestProblem::invalid},
        {"version missing", R"({"url":"https://a.b/x.zip","signature":"s"})", ManifestProblem::invalid},
        {"version null", R"({"version":null,"url":"https://a.b/x.zip","signature":"s"})",
         ManifestProblem::invalid},
        {"version a number", R"({"version":1,"url":"https://a.b/x.zip","signature":"s"})",
         ManifestProblem::invalid},
        {"bad version text", R"({"version":"1.2","url":"https://a.b/x.zip","signature":"s"})",
         ManifestProblem::invalid},
        {"only v", R"({"version":"v","url":"https://a.b/x.zip","signature":"s"})", ManifestProblem::invalid},
        {"v after blank", R"({"version":" v1.2.3","url":"https://a.b/x.zip","signature":"s"})",
         ManifestProblem::invalid},
        {"capital V", R"({"version":"V1.2.3","url":"https://a.b/x.zip","signature":"s"})",
         ManifestProblem::invalid},
        {"version and name",
         R"({"version":"1.2.3","name":"1.2.3","url":"https://a.b/x.zip","signature":"s"})",
         ManifestProblem::invalid},
        {"duplicate version",
         R"({"version":"1.2.3","version":"1.2.4","url":"https://a.b/x.zip","signature":"s"})",
         ManifestProblem::invalid},
        {"duplicate unknown key",
         R"({"x":1,"x":1,"version":"1.2.3","url":"https://a.b/x.zip","signature":"s"})",
         ManifestProblem::invalid},
        {"pub_date a date alone",
         R"({"version":"1.2.3","pub_date":"2024-05-06","url":"https://a.b/x.zip","signature":"s"})",
         ManifestProblem::invalid},
        {"pub_date a number",
         R"({"version":"1.2.3","pub_date":20240506,"url":"https://a.b/x.zip","signature":"s"})",
         ManifestProblem::invalid},
        {"notes a number", R"({"version":"1.2.3","notes":5,"url":"https://a.b/x.zip","signature":"s"})",
         ManifestProblem::invalid},
        {"notes an array", R"({"version":"1.2.3","notes":["a"],"url":"https://a.b/x.zip","signature":"s"})",
         ManifestProblem::invalid},
        {"flat without url", R"({"version":"1.2.3","signature":"s"})", ManifestProblem::invalid},
        {"flat url null", R"({"version":"1.2.3","url":null,"signature":"s"})", ManifestProblem::invalid},
        {"flat without signature", R"({"version":"1.2.3","url":"https://a.b/x.zip"})",
         ManifestProblem::invalid},
        {"flat signature null", R"({"version":"1.2.3","url":"https://a.b/x.zip","signature":null})",
         ManifestProblem::invalid},
        {"flat signature a number", R"({"version":"1.2.3","url":"https://a.b/x.zip","signature":1})",
         ManifestProblem::invalid},
        {"flat url relative", R"({"version":"1.2.3","url":"/x.zip","signature":"s"})",
         ManifestProblem::invalid},
        {"flat url no scheme", R"({"version":"1.2.3","url":"dl.example/x.zip","signature":"s"})",
         ManifestProblem::invalid},
        {"flat url bad port", R"({"version":"1.2.3","url":"https://a.b:99999/x.zip","signature":"s"})",
         ManifestProblem::invalid},
        {"elevated flag a string",
         R"({"version":"1.2.3","url":"https://a.b/x.zip","signature":"s","with_elevated_task":"true"})",
         ManifestProblem::invalid},
        {"elevated flag null",
         R"({"version":"1.2.3","url":"https://a.b/x.zip","signature":"s","with_elevated_task":null})",
         ManifestProblem::invalid},
        {"platforms an array", R"({"version":"1.2.3","platforms":[]})", ManifestProblem::invalid},
        {"platform entry not an object",
         R"({"version":"1.2.3","platforms":{"windows-x86_64":"https://a.b/x.zip"}})",
         ManifestProblem::invalid},
        {"other platform without signature",
         R"({"version":"1.2.3","platforms":{"windows-x86_64":{"url":"https://a.b/w.zip","signature":"s"},
             "linux-x86_64":{"url":"https://a.b/l.tgz"}}})",
         ManifestProblem::invalid},
        {"platform url missing", R"({"version":"1.2.3","platforms":{"windows-x86_64":{"signature":"s"}}})",
         ManifestProblem::invalid},
        {"platform url null",
         R"({"version":"1.2.3","platforms":{"windows-x86_64":{"url":null,"signature":"s"}}})",
         ManifestProblem::invalid},
        {"platform signature null",
         R"({"version":"1.2.3","platforms":{"windows-x86_64":{"url":"https://a.b/","signature":null}}})",
         ManifestProblem::invalid},
        {"platform url relative",
         R"({"version":"1.2.3","platforms":{"windows-x86_64":{"url":"w.zip","signature":"s"}}})",
         ManifestProblem::invalid},
        {"platform elevated flag a number",
         R"({"version":"1.2.3","platforms":{"windows-x86_64":{"url":"https://a.b/","signature":"s","with_elevated_task":1}}})",
         ManifestProblem::invalid},
        {"duplicate key in a platform entry",
         R"({"version":"1.2.3","platforms":{"windows-x86_64":{"url":"https://a.b/","signature":"s","signature":"t"}}})",
         ManifestProblem::invalid},
        {"duplicate platform key",
         R"({"version":"1.2.3","platforms":{"windows-x86_64":{"url":"https://a.b/","signature":"s"},
             "windows-x86_64":{"url":"https://a.b/","signature":"s"}}})",
         ManifestProblem::invalid},
        {"duplicate key deep in an ignored value",
         R"({"version":"1.2.3","url":"https://a.b/","signature":"s","extra":[{"k":1,"k":2}]})",
         ManifestProblem::invalid},
        {"flat url of the wrong type beside platforms",
         R"({"version":"1.2.3","url":5,"platforms":{"windows-x86_64":{"url":"https://a.b/","signature":"s"}}})",
         ManifestProblem::invalid},
        {"flat url not absolute beside platforms",
         R"({"version":"1.2.3","url":"x.zip","platforms":{"windows-x86_64":{"url":"https://a.b/","signature":"s"}}})",
         ManifestProblem::invalid},
        {"flat signature of the wrong type beside platforms",
         R"({"version":"1.2.3","signature":false,"platforms":{"windows-x86_64":{"url":"https://a.b/","signature":"s"}}})",
         ManifestProblem::invalid},
        {"flat elevated flag of the wrong type beside platforms",
         R"({"version":"1.2.3","with_elevated_task":0,"platforms":{"windows-x86_64":{"url":"https://a.b/","signature":"s"}}})",
         ManifestProblem::invalid},
        {"platforms null and no flat keys", R"({"version":"1.2.3","platforms":null})",
         ManifestProblem::invalid},

        // Valid.
        {"flat", kFlat, ManifestProblem::none},
        {"name instead of version", R"({"name":"1.2.3","url":"https://a.b/x.zip","signature":"s"})",
         ManifestProblem::none},
        {"leading v", R"({"version":"v1.2.3","url":"https://a.b/x.zip","signature":"s"})",
         ManifestProblem::none},
        {"leading vvv under name", R"({"name":"vvv1.2.3","url":"https://a.b/x.zip","signature":"s"})",
         ManifestProblem::none},
        {"nulls for optional keys",
         R"({"version":"1.2.3","notes":null,"pub_date":null,"platforms":null,"url":"https://a.b/x.zip","signature":"s"})",
         ManifestProblem::none},
        {"unknown keys of any type",
         R"({"version":"1.2.3","url":"https://a.b/","signature":"s","x":{"y":[1,{"z":null}]},"n":1})",
         ManifestProblem::none},
        {"platforms without flat keys",
         R"({"version":"1.2.3","platforms":{"windows-x86_64":{"url":"https://a.b/","signature":"s"}}})",
         ManifestProblem::none},
        {"empty platforms", R"({"version":"1.2.3","platforms":{}})", ManifestProblem::none},
        {"flat nulls beside platforms",
         R"({"version":"1.2.3","url":null,"signature":null,"platforms":{"windows-x86_64":{"url":"https://a.b/","signature":"s"}}})",
         ManifestProblem::none},
        {"same key in different objects",
         R"({"version":"1.2.3","url":"https://a.b/","signature":"s","platforms":{"a":{"url":"https://a.b/","signature":"s"},
             "b":{"url":"https://a.b/","signature":"s"}}})",
         ManifestProblem::none},
        {"pub_date with offset",
         R"({"version":"1.2.3","pub_date":"2024-05-06T07:08:09+02:00","url":"https://a.b/","signature":"s"})",
         ManifestProblem::none},
        {"surrounding white space", std::string(" \n\t") + kFlat + "\r\n", ManifestProblem::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new reading for each row; a refusal comes back as a value, so the loop goes on to the
        // next body.
        const ManifestReading reading = read_manifest(c.body);
        // The reader's own error text is printed on a mismatch, which shows which rule refused the
        // body.
        EXPECT_EQ(reading.problem, c.expected) << reading.error;
        // Callers may rely on this in both directions: a refused body never leaves a half-filled
        // manifest behind, and an accepted one always has its manifest.
        EXPECT_EQ(reading.manifest.has_value(), c.expected == ManifestProblem::none);
        // A refusal must always say why, and an accepted body must not carry a left-over message.
        EXPECT_EQ(reading.error.empty(), c.expected == ManifestProblem::none);
    }
}

// The flat part and the two platform entries have different addresses and signatures, so a value
// that ends up in the wrong place shows as a difference.
TEST(UpdateManifest, ReadsEveryField) {
    const ManifestReading reading = read_manifest(R"({
        "name": "vv2.0.0-rc.1+build.7",
        "notes": "Line one\n\"quoted\"\nLine three",
        "pub_date": "2024-05-06T07:08:09.5-01:30",
        "url": "https://dl.example/flat.zip",
        "signature": "ZmxhdA==",
        "with_elevated_task": true,
        "platforms": {
            "linux-x86_64": {"url": "https://dl.example/linux.tgz", "signature": "bGludXg=", "extra": 1},
            "windows-x86_64": {"url": "https://dl.example/a b/w\u00e4.zip", "signature": "d2lu", "with_elevated_task": true}
        }
    })");
    // Has to stop the test, because the next line dereferences the manifest.
    ASSERT_EQ(reading.problem, ManifestProblem::none) << reading.error;
    // Refers into `reading`, which therefore has to stay alive and unchanged for the rest of the
    // test.
    const Manifest& m = *reading.manifest;
    // Both leading v are gone, while the pre-release and build parts are kept. Only small letters
    // directly at the start are dropped; the table above refuses "V1.2.3" and " v1.2.3".
    EXPECT_EQ(m.version.to_string(), "2.0.0-rc.1+build.7");
    // The escapes have become real line feeds and quotation marks.
    EXPECT_EQ(m.notes, "Line one\n\"quoted\"\nLine three");
    ASSERT_TRUE(m.pub_date.has_value());
    // The fraction .5 is held as 500,000,000 nanoseconds and the offset -01:30 as -90 minutes. The
    // clock time stays as written and is not converted to UTC. The extra parentheses keep the
    // commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(*m.pub_date, (DateTime{2024, 5, 6, 7, 8, 9, 500'000'000, -90}));
    // The flat values are kept even though platforms are given; neither replaces the other.
    EXPECT_EQ(m.url, "https://dl.example/flat.zip");
    EXPECT_EQ(m.signature, "ZmxhdA==");
    // The flat flag stands for the flat part alone: the Linux entry below does not inherit it.
    EXPECT_TRUE(m.with_elevated_task);
    ASSERT_TRUE(m.platforms.has_value());
    // The entries are read by index below, so a wrong count must end the test first.
    ASSERT_EQ(m.platforms->size(), 2u);
    EXPECT_EQ(m.platforms->at(0).first, "linux-x86_64");  // document order
    // The unknown key "extra" is dropped, and a flag the entry leaves out reads as false.
    EXPECT_EQ(m.platforms->at(0).second, (PlatformEntry{"https://dl.example/linux.tgz", "bGludXg=", false}));
    // The lookup gives a pointer, null when there is no such entry, so it is checked before it is
    // used.
    const PlatformEntry* windows = m.platform("windows-x86_64");
    ASSERT_NE(windows, nullptr);
    // Blanks and non-ASCII bytes come out percent-encoded, ready to request.
    EXPECT_EQ(*windows, (PlatformEntry{"https://dl.example/a%20b/w%c3%a4.zip", "d2lu", true}));
    // The key has to match as a whole; the beginning of "windows-x86_64" finds nothing.
    EXPECT_EQ(m.platform("windows"), nullptr);
}

// What is left out has to stay recognisable as absent: notes, date and platforms are empty
// optionals, not empty values, while the flag has no such third state and falls back to false.
TEST(UpdateManifest, DefaultsOptionalFields) {
    const ManifestReading reading = read_manifest(kFlat);
    // As above, a refused manifest must end the test before it is dereferenced.
    ASSERT_EQ(reading.problem, ManifestProblem::none) << reading.error;
    const Manifest& m = *reading.manifest;
    EXPECT_EQ(m.version.to_string(), "1.2.3");
    EXPECT_FALSE(m.notes.has_value());
    EXPECT_FALSE(m.pub_date.has_value());
    EXPECT_FALSE(m.platforms.has_value());
    EXPECT_FALSE(m.with_elevated_task);
    // Asking for a platform is allowed when the manifest has no platforms at all. The answer is
    // null, and the flat address is not offered in its place.
    EXPECT_EQ(m.platform("windows-x86_64"), nullptr);
}

}  // namespace
}  // namespace ravelin::update
