// Where archive entry names lead beneath the unpacking folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/entry_name.hpp"

namespace ravelin::update {
namespace {

using Parts = std::vector<std::string_view>;

TEST(UpdateEntryName, ResolvesNamesThatStayInside) {
    struct Case {
        std::string_view name;
        Parts components;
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
        {".../x", {"...", "x"}, false},  // three dots are an ordinary name
        {"..a/b..", {"..a", "b.."}, false},
        {"Grüße/ß.txt", {"Grüße", "ß.txt"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = resolve_entry_name(c.name);
        ASSERT_TRUE(path.ok()) << path.error();
        EXPECT_EQ(path->components, c.components);
        EXPECT_EQ(path->directory, c.directory);
    }
}

TEST(UpdateEntryName, RefusesWhatLeavesOrCannotBeWritten) {
    struct Case {
        std::string_view name;
        std::string_view why;  // part of the failure text
    };
    using namespace std::string_view_literals;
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        const auto path = resolve_entry_name(c.name);
        ASSERT_FALSE(path.ok());
        EXPECT_NE(path.error().find(c.why), std::string::npos) << path.error();
    }
}

}  // namespace
}  // namespace ravelin::update
