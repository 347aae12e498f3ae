// Where archive entry names lead beneath the unpacking folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/entry_name.hpp"

namespace ravelin::update {
namespace {

using Parts = std::vector<std::string_view>;

// Names are reduced to plain components: empty ones and "." vanish, and ".." takes away the
// component before it. For "a/b/../../c" the list goes from a, b to a, then to nothing, and ends
// as c.
TEST(UpdateEntryName, ResolvesNamesThatStayInside) {
    struct Case {
        std::string_view name;
        Parts components;
        // Set by a trailing slash. Together with an empty component list it means the unpacking
        // folder itself, as for "./" and "a/../".
        bool directory;
    };
    const Case cases[] = {
        {"setup.msi", {"setup.msi"}, false},
        {"./setup.msi", {"setup.msi"}, false},
        {"././setup.msi", {"setup.msi"}, false},
        {"a//b", {"a", "b"}, false},
        {"a/../b", {"b"}, false},
        {"a/b/../../c", {"c"}, false},
        {"a/./b/", {"a", "b"}, true},
        {"a/", {"a"}, true},
        {"./", {}, true},
        {"a/../", {}, true},
        {"..a/b..c", {"..a", "b..c"}, false},
        {"Grüße/ß.txt", {"Grüße", "ß.txt"}, false},
        // Near device names, which Windows opens as files.
        {"com10", {"com10"}, false},
        {"lpt", {"lpt"}, false},
        {"nul_/auxiliary", {"nul_", "auxiliary"}, false},
        {"COM1x.txt", {"COM1x.txt"}, false},
        {".nul", {".nul"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = resolve_entry_name(c.name);
        ASSERT_TRUE(path.ok()) << path.error();
        EXPECT_EQ(path->components, c.components);
        EXPECT_EQ(path->directory, c.directory);
    }
}

// The way must not leave the folder at any step: "a/../../evil" goes down one level, back up, and
// then one above the start, which is refused whatever follows.
TEST(UpdateEntryName, RefusesWhatLeavesOrCannotBeWritten) {
    struct Case {
        std::string_view name;
        std::string_view why;  // part of the failure text
    };
    using namespace std::string_view_literals;
    // The name with a NUL needs the sv suffix: as a plain literal it would end at "evil" and be
    // accepted. The rows for device names show that case, extensions and blanks before the
    // extension make no difference, and that a folder within the path is checked like the last
    // component.
    const Case cases[] = {
        {"../evil", "leads outside the folder"},
        {"a/../../evil", "leads outside the folder"},
        {"./../evil", "leads outside the folder"},
        {"..", "leads outside the folder"},
        {"../", "leads outside the folder"},
        {"/etc/passwd", "absolute"},
        {"/", "absolute"},
        {"a\\b", "backslash"},
        {"C:evil", "colon"},
        {"file.txt:stream", "colon"},
        {"evil\0.exe"sv, "NUL"},
        {"bad\xff.txt", "UTF-8"},
        {"\xc0\xae\xc0\xae/evil", "UTF-8"},
        {"", "empty"},
        {".", "no file"},
        {"a/.", "no file"},
        {"a/b/..", "no file"},
        {"CON", "device name"},
        {"a/con/b.txt", "device name"},
        {"nUl.tar.gz", "device name"},
        {"prn  .txt", "device name"},
        {"lpt0", "device name"},
        {"com\xC2\xB3.log", "device name"},
        {"CONIN$/x", "device name"},
        {"x.", "dot or a blank"},
        {"x /y", "dot or a blank"},
        {"a/../b./", "dot or a blank"},
        {"...", "dot or a blank"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        const auto path = resolve_entry_name(c.name);
        // Has to stop the test on success, since there is no error text to read then.
        ASSERT_FALSE(path.ok());
        EXPECT_NE(path.error().find(c.why), std::string::npos) << path.error();
    }
}

// Entries are checked one after the other, as they are unpacked.
TEST(UpdateEntryName, RefusesNamesDifferingOnlyInCase) {
    // The names are added in order to one EntryNames, and only the last may be refused.
    struct Case {
        std::vector<std::string_view> names;
        std::string_view why;  // part of the failure text at the last name; empty: all accepted
    };
    // Folders count as well: "docs/a.txt" and "DOCS/b.txt" clash although the file names differ.
    // Some literals are split because a hex escape takes in each hex digit that follows it, so the
    // "b" after "\x9C" would become part of the escape.
    const Case cases[] = {
        {{"setup.msi", "setup.msi"}, ""},  // the same entry again replaces it
        {{"a/b.txt", "a/c.txt", "a/"}, ""},
        {{"Setup.msi", "setup.msi"}, "only in case"},
        {{"docs/a.txt", "DOCS/b.txt"}, "only in case"},
        {{"docs/", "Docs/"}, "only in case"},
        {{"x/y/z.txt", "x/Y/"}, "only in case"},
        {{"\xC3\x9C"
          "bersicht.txt",
          "\xC3\xBC"
          "bersicht.txt"},
         "only in case"},  // Ü, ü
        {{"\xC5\x81\xC3\xB3"
          "d\xC5\xBA",
          "\xC5\x82\xC3\x93"
          "D\xC5\xB9"},
         "only in case"},                                            // Łódź
        {{"\xCE\xA9mega", "\xCF\x89mega"}, "only in case"},          // Ω, ω
        {{"\xD0\x90\xD0\x81", "\xD0\xB0\xD1\x91"}, "only in case"},  // АЁ, аё
        {{"stra\xC3\x9F"
          "e",
          "strasse"},
         ""},                                // not the same file on Windows either
        {{"\xC3\x9F", "\xE1\xBA\x9E"}, ""},  // ß and ẞ are left apart
        {{"setup.exe/"}, "named like an installer"},
        {{"setup.msi/readme.txt"}, "named like an installer"},
        {{"docs/setup.exe/readme.txt", "setup.exe"}, ""},  // only the top level holds the installer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.names.back()));
        // Lives for one row: it has to remember the names met so far, but none from another row.
        EntryNames met;
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            const auto path = resolve_entry_name(c.names[i]);
            // The name by itself has to be acceptable, so that a refusal below can only come from
            // add().
            ASSERT_TRUE(path.ok()) << path.error();
            const auto added = met.add(*path, c.names[i]);
            // With two names and an expected refusal, index 0 must be accepted and index 1
            // refused. A row with a single name is refused at index 0, without any earlier entry
            // to clash with.
            if (i + 1 < c.names.size() || c.why.empty()) {
                EXPECT_TRUE(added.ok()) << added.error();
            } else {
                ASSERT_FALSE(added.ok());
                EXPECT_NE(added.error().find(c.why), std::string::npos) << added.error();
            }
        }
    }
}

}  // namespace
}  // namespace ravelin::update
