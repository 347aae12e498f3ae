/*
 * Checks how assemble() turns a set of build values into the settings records, and which values it
 * refuses. Most tests start from one valid set, change a field or two and look only at what that
 * change affects. The tests near the end read build_values() instead, so their outcome depends on
 * how this binary was configured. No state passes from one test to another.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "settings/app_settings.hpp"
#include "update/signature.hpp"

namespace ravelin::settings {
namespace {

// assemble() has to accept this set unchanged, or the tests that alter one field prove nothing. It
// takes "key" as the update key, so success there does not show that a key is readable;
// UpdatePublicKeysAreMinisignPublicKeys checks that separately.
BuildValues shipped_like() {
    BuildValues v;
    v.product_name = "Ravelin";
    v.version = "1.0.0";
    v.identifier = "de.mervak.zelk-native";
    v.reporting_host = "ravelin.example";
    v.update_endpoints = {"https://updates.example/zelk-native/latest.json"};
    v.update_public_key = "key";
    v.account_key_text = "text";
    v.windows_install_mode = "passive";
    return v;
}

TEST(Settings, AssemblesTheWindowAndUpdateRecords) {
    auto s = assemble(shipped_like(), {});
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s->window.title, "Ravelin");
    EXPECT_EQ(s->window.label, "main");
    EXPECT_EQ(s->window.start_page, "index.html");
    EXPECT_EQ(s->window.width, 1200.0);
    EXPECT_EQ(s->window.height, 800.0);
    EXPECT_EQ(s->version.to_string(), "1.0.0");
    // Must be fatal: the next line dereferences the optional.
    ASSERT_TRUE(s->update.update_endpoints.has_value());
    EXPECT_EQ(s->update.update_endpoints->size(), 1u);
    EXPECT_EQ(s->update.windows_install_mode, update::InstallMode::passive);
}

TEST(Settings, NoEndpointsMeansNoUpdateAddresses) {
    auto v = shipped_like();
    // An empty list has to come out as an absent optional, not as a present but empty vector.
    v.update_endpoints.clear();
    auto s = assemble(v, {});
    ASSERT_TRUE(s.ok());
    EXPECT_FALSE(s->update.update_endpoints.has_value());
}

// Each row pairs one bad value with one that shipped_like() also uses, so a refusal can only come
// from the bad one.
struct BadValue {
    const char* version;
    const char* mode;
};

inline void PrintTo(const BadValue& c, std::ostream* os) { *os << c.version << " " << c.mode; }

class SettingsRejects : public testing::TestWithParam<BadValue> {};

TEST_P(SettingsRejects, StartUpStops) {
    auto v = shipped_like();
    v.version = GetParam().version;
    v.windows_install_mode = GetParam().mode;
    auto s = assemble(v, {});
    ASSERT_FALSE(s.ok());
    EXPECT_FALSE(s.error().empty());
}

// Versions fail with two or four parts, a leading "v", a leading zero or no text; modes fail when
// unknown or empty.
INSTANTIATE_TEST_SUITE_P(Table, SettingsRejects,
                         testing::Values(BadValue{"1.0", "passive"}, BadValue{"v1.0.0", "passive"},
                                         BadValue{"1.0.0.0", "passive"}, BadValue{"01.0.0", "passive"},
                                         BadValue{"", "passive"}, BadValue{"1.0.0", "silent"},
                                         BadValue{"1.0.0", ""}));

TEST(Settings, WindowIconIsOpaqueAndNotBlank) {
    const auto& icon = default_window_icon();
    // 4096 bytes are 1024 pixels of four bytes, alpha last. The fatal check also keeps icon[i + 3]
    // within bounds below.
    ASSERT_EQ(icon.size(), 4096u);
    bool varied = false;
    for (std::size_t i = 0; i < icon.size(); i += 4) {
        EXPECT_EQ(icon[i + 3], 255) << "pixel " << i / 4;
        // One pixel that differs in colour from the first is enough; an icon filled with a single
        // colour fails.
        if (icon[i] != icon[0] || icon[i + 1] != icon[1] || icon[i + 2] != icon[2]) varied = true;
    }
    EXPECT_TRUE(varied);
}

// The build option reaches the window layers, which turn DevTools and the inspector on or off by it.
TEST(Settings, DeveloperToolsFollowTheBuildOption) {
    // Trying both values catches an assemble() that ignores the field and returns a constant.
    for (const bool on : {false, true}) {
        BuildValues v = shipped_like();
        v.developer_tools = on;
        auto s = assemble(v, {});
        ASSERT_TRUE(s.ok()) << s.error();
        EXPECT_EQ(s->developer_tools, on);
    }
    EXPECT_FALSE(BuildValues{}.developer_tools) << "off unless a build asks for it";
}

TEST(Settings, ShippedBuildValuesAssemble) {
    auto s = assemble(build_values(), {});
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s->product_name, "Ravelin");
    EXPECT_EQ(s->identifier, "de.mervak.zelk-native");
}

// A key the verifier cannot read would make every update fail at the last step, after the download.
TEST(Settings, UpdatePublicKeysAreMinisignPublicKeys) {
    // sodium_init() returns 1 when the library is already initialised, so only a negative result
    // is a failure.
    ASSERT_GE(sodium_init(), 0);
    struct Case {
        const char* name;
        std::string_view key_base64;
    };
    const Case cases[] = {
        {"the shipped key", RAVELIN_SHIPPED_UPDATE_PUBLIC_KEY},
        {"this build's key", build_values().update_public_key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = update::read_public_key(c.key_base64);
        ASSERT_TRUE(key.ok()) << key.error();
        // minisign's own file: a comment line naming the key id, then the key line.
        std::string file(c.key_base64.size(), '\0');
        std::size_t length = 0;
        // Base64 turns four characters into at most three bytes, so a buffer as long as the text
        // is large enough. With no ignore set and no end pointer, a stray character or trailing
        // text makes the call fail.
        ASSERT_EQ(
            sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), c.key_base64.data(),
                              c.key_base64.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
        // Drops the unused zero bytes, which would otherwise remain after the key line.
        file.resize(length);
        EXPECT_TRUE(file.starts_with("untrusted comment: ")) << file;
        EXPECT_NE(file.substr(0, file.find('\n')).find(key->key_id), std::string::npos)
            << "the comment names another key than " << key->key_id << ": " << file;
    }
}

}  // namespace
}  // namespace ravelin::settings
