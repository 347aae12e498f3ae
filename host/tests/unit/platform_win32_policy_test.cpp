// The administrators' update policy read from the real registry (the throw-away Wine prefix's), and a
// start-up under each policy against the loopback update server: switched off, not one request
// arrives there; otherwise the check does.
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../tools/loopback_servers.hpp"
#include "interfaces/system.hpp"
#include "update/flow.hpp"
#include "update/http.hpp"
#include "update/policy.hpp"

namespace ravelin::platform {
namespace {

// The write helpers and the clean-up share this key; the tests pass policy_dword the same path as
// narrow text, so both spellings must change together.
constexpr wchar_t kKey[] = L"SOFTWARE\\Policies\\MERVAK\\Ravelin";

// Stands for the values an administrator's Group Policy or the package writes.
void set_value(HKEY root, const std::optional<DWORD>& value) {
    HKEY key = nullptr;
    // Creates the key or opens an existing one, so it exists even when no value is to be set.
    // KEY_WOW64_64KEY keeps a 32-bit build out of the redirected view. A failed ASSERT leaves only
    // this helper, not the calling test.
    ASSERT_EQ(
        RegCreateKeyExW(root, kKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    if (value) {
        const DWORD data = *value;
        EXPECT_EQ(RegSetValueExW(key, L"UpdatesEnabled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                                 sizeof(data)),
                  ERROR_SUCCESS);
    } else {
        // The value may already be absent, as in a first row without a policy, so "not found"
        // counts as success too.
        const LONG removed = RegDeleteValueW(key, L"UpdatesEnabled");
        EXPECT_TRUE(removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND) << removed;
    }
    RegCloseKey(key);
}

// Writes the value as REG_SZ. The size is in bytes and includes the terminator: L"0" gives (1 + 1)
// * 2 = 4 bytes, as many as a DWORD, so only the type tells the two apart.
void set_text(HKEY root, const wchar_t* text) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(root, kKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, L"UpdatesEnabled", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                             static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

class PolicyValues : public ::testing::Test {
  protected:
    // Runs after a failed assertion as well, so no policy leaks into the next test. Only the last
    // key of the path goes; its parents stay.
    void TearDown() override {
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
            RegDeleteKeyExW(root, kKey, KEY_WOW64_64KEY, 0);
    }
};

// In machine and user, nullopt means the value is absent from that hive, which differs from a
// stored 0.
struct ReadRow {
    const char* name;
    std::optional<DWORD> machine;
    std::optional<DWORD> user;
    std::optional<std::uint32_t> value;
    const char* source;  // nullptr when nothing is read
};

TEST_F(PolicyValues, TheMachineDecidesAndTheUserOnlyWhereTheMachineIsSilent) {
    const char* machine = "HKLM\\SOFTWARE\\Policies\\MERVAK\\Ravelin\\UpdatesEnabled";
    const char* user = "HKCU\\SOFTWARE\\Policies\\MERVAK\\Ravelin\\UpdatesEnabled";
    const std::vector<ReadRow> rows = {
        {"none", std::nullopt, std::nullopt, std::nullopt, nullptr},
        {"machine 0", 0, std::nullopt, 0, machine},
        {"user 0", std::nullopt, 0, 0, user},
        {"machine 1 over user 0", 1, 0, 1, machine},
        {"machine 0 over user 1", 0, 1, 0, machine},
        {"user 7", std::nullopt, 7, 7, user},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both hives are written for each row, nullopt included, because the registry keeps what
        // the previous row left.
        set_value(HKEY_LOCAL_MACHINE, row.machine);
        set_value(HKEY_CURRENT_USER, row.user);
        const auto read = policy_dword("SOFTWARE\\Policies\\MERVAK\\Ravelin", "UpdatesEnabled");
        if (!row.value) {
            // The message is evaluated only when the expectation fails, and then read holds a
            // value.
            EXPECT_FALSE(read.has_value()) << read->source;
            continue;
        }
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->value, *row.value);
        EXPECT_EQ(read->source, row.source);
    }
}

TEST_F(PolicyValues, AValueOfAnotherTypeCountsAsNotSet) {
    set_text(HKEY_LOCAL_MACHINE, L"0");
    set_value(HKEY_CURRENT_USER, std::nullopt);
    EXPECT_FALSE(policy_dword("SOFTWARE\\Policies\\MERVAK\\Ravelin", "UpdatesEnabled").has_value());
    // Where the machine's value is unusable, the user's applies.
    set_value(HKEY_CURRENT_USER, 0);
    const auto read = policy_dword("SOFTWARE\\Policies\\MERVAK\\Ravelin", "UpdatesEnabled");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->value, 0u);
    EXPECT_EQ(read->source, "HKCU\\SOFTWARE\\Policies\\MERVAK\\Ravelin\\UpdatesEnabled");
}

// Declines each question and ignores the exit request, so the flow runs without a window and
// cannot end the test process through its host.
class QuietHost : public update::UpdateHost {
  public:
    bool ask(std::string_view, std::string_view) override { return false; }
    void announce_status(std::string_view, std::string_view) override {}
    void exit_process(int) override {}
    platform::WindowHandle owner_window() override { return nullptr; }
};

struct StartRow {
    const char* name;
    std::optional<DWORD> machine;
    std::optional<DWORD> user;
    bool checks;
};

TEST_F(PolicyValues, SwitchedOffNoRequestReachesTheUpdateServer) {
    // One server serves all rows, so its request log grows from row to row.
    const testing_io::LoopbackServers servers;
    const std::vector<StartRow> rows = {
        {"no policy", std::nullopt, std::nullopt, true},
        {"machine 0", 0, std::nullopt, false},
        {"user 0", std::nullopt, 0, false},
        {"machine 1", 1, std::nullopt, true},
        {"user 1", std::nullopt, 1, true},
        {"machine 1 over user 0", 1, 0, true},
        {"machine 0 over user 1", 0, 1, false},
    };
    int number = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        set_value(HKEY_LOCAL_MACHINE, row.machine);
        set_value(HKEY_CURRENT_USER, row.user);
        // A path of its own per row: the server's log then answers for this start alone.
        const std::string path = "/file/policy-start-" + std::to_string(++number) + ".json";

        // The updater is active and has an endpoint in each row, which leaves the registry values
        // as the only difference between rows.
        update::UpdateSettings built;
        built.updater_active = true;
        built.update_endpoints = std::vector<std::string>{servers.url(path)};
        QuietHost host;
        update::FlowContext context{
            .product_name = "Ravelin",
            .running_version = *update::Version::parse("1.0.0"),
            .settings = update::apply_update_policy(built, policy_dword),
            .host = &host,
        };
        // Must come before the log is fetched, or the row's own request could not be in it.
        update::run_update_flow(context);

        auto seen =
            update::make_http_client()->get({servers.url("/request-log"), {}, update::kCheckUserAgent});
        ASSERT_TRUE(seen) << seen.error();
        ASSERT_EQ(seen->status, 200);
        // The quotes make the whole path match. Fetching the log asks for a different path, so it
        // cannot count as the check.
        const bool arrived = seen->body.find("\"" + path + "\"") != std::string::npos;
        // Rows that expect a request also show that the server and this search work; without them,
        // "nothing arrived" would prove little.
        EXPECT_EQ(arrived, row.checks) << seen->body;
    }
}

}  // namespace
}  // namespace ravelin::platform
