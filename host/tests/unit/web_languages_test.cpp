// The user's locale names as web view language tags (platform/gtk, header-only and toolkit-free).
#include <gtest/gtest.h>

#include "platform/gtk/wkg.languages.hpp"

namespace ravelin::gtk {
namespace {

struct LanguageCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and use
    // just letters, digits and underscores.
    const char* name;
    // The views point at string literals, which outlive the stored parameters.
    std::vector<std::string_view> locale_names;
    std::vector<std::string> tags;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LanguageCase.
inline void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

class LanguageTagsTest : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageTagsTest, FollowsTheUsersOrder) {
    // Compares whole vectors, so a wrong order or a leftover duplicate fails too.
    EXPECT_EQ(language_tags(GetParam().locale_names), GetParam().tags);
}

// In the first row, de_DE.UTF-8 and de_DE both reduce to de-DE, which is listed once, and C adds
// no tag.
INSTANTIATE_TEST_SUITE_P(
    Locales, LanguageTagsTest,
    ::testing::Values(
        // What GLib gives for LANG=de_DE.UTF-8.
        LanguageCase{"german", {"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, {"de-DE", "de"}},
        LanguageCase{
            "modifier_and_codeset", {"de_AT.ISO-8859-15@euro", "de_AT@euro", "de_AT", "de"}, {"de-AT", "de"}},
        LanguageCase{"language_list",
                     {"fr_CH.UTF-8", "fr_CH", "fr", "en_GB", "en", "C"},
                     {"fr-CH", "fr", "en-GB", "en"}},
        LanguageCase{"only_c_and_posix", {"C.UTF-8", "C", "POSIX"}, {}}, LanguageCase{"empty", {}, {}},
        LanguageCase{
            "dedupes_keeping_first_place", {"en_US", "de_DE", "en_US.UTF-8", "de"}, {"en-US", "de-DE", "de"}},
        LanguageCase{"script_subtag", {"sr_RS@latin", "sr_RS", "sr"}, {"sr-RS", "sr"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace ravelin::gtk
