// The build setting and the administrators' update policy deciding whether a start checks for updates.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "update/policy.hpp"
#include "util/log.hpp"

namespace ravelin::update {
namespace {

// These are the origins a policy value reports about itself. The expected log lines repeat them,
// so that an administrator can see which of the two settings applied.
constexpr const char* kMachine = "HKLM\\SOFTWARE\\Policies\\MERVAK\\Ravelin\\UpdatesEnabled";
constexpr const char* kUser = "HKCU\\SOFTWARE\\Policies\\MERVAK\\Ravelin\\UpdatesEnabled";

struct DecisionRow {
    const char* name;
    bool updater_active;
    // nullopt means that no policy value is set, which is not the same as a value of 0.
    std::optional<platform::PolicyValue> policy;
    bool run;
    const char* line;  // nullptr: nothing logged; else the exact line
};

// Only an exact 0 switches updates off. Any other number leaves them on, and those besides 1 are
// logged; 0xFFFFFFFF must appear as 4294967295 and not as -1. A build without the updater never
// runs it, whatever the policy says, and logs nothing, since the policy changed nothing.
TEST(UpdatePolicy, BuildSettingAndPolicyDecideTogether) {
    const std::vector<DecisionRow> rows = {
        {"no policy, updater built in", true, std::nullopt, true, nullptr},
        {"policy 1", true, platform::PolicyValue{1, kMachine}, true, nullptr},
        {"machine policy 0", true, platform::PolicyValue{0, kMachine}, false,
         "Updates are switched off by policy (HKLM\\SOFTWARE\\Policies\\MERVAK\\Ravelin\\UpdatesEnabled = "
         "0): "
         "no update check is made."},
        {"user policy 0", true, platform::PolicyValue{0, kUser}, false,
         "Updates are switched off by policy (HKCU\\SOFTWARE\\Policies\\MERVAK\\Ravelin\\UpdatesEnabled = "
         "0): "
         "no update check is made."},
        {"unknown value keeps updates and says so", true, platform::PolicyValue{2, kUser}, true,
         "The update policy HKCU\\SOFTWARE\\Policies\\MERVAK\\Ravelin\\UpdatesEnabled = 2 is neither 0 nor "
         "1: "
         "updates stay on."},
        {"largest DWORD is not 0", true, platform::PolicyValue{0xFFFFFFFFu, kMachine}, true,
         "The update policy HKLM\\SOFTWARE\\Policies\\MERVAK\\Ravelin\\UpdatesEnabled = 4294967295 is "
         "neither 0 "
         "nor 1: updates stay on."},
        {"build without updater, no policy", false, std::nullopt, false, nullptr},
        {"build without updater, policy 1 cannot switch it on", false, platform::PolicyValue{1, kMachine},
         false, nullptr},
        {"build without updater, policy 0", false, platform::PolicyValue{0, kMachine}, false, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const UpdatesDecision decision = decide_updates(row.updater_active, row.policy);
        EXPECT_EQ(decision.run, row.run);
        if (row.line == nullptr) {
            EXPECT_FALSE(decision.log_line.has_value()) << *decision.log_line;
        } else {
            // Stops before the next line reads an empty optional.
            ASSERT_TRUE(decision.log_line.has_value());
            EXPECT_EQ(*decision.log_line, row.line);
        }
    }
}

// Collects log lines for as long as it lives. The log's settings are global, so two of these must
// not overlap.
class LogCapture {
  public:
    LogCapture() {
        log::set_standard_error(false);
        // The sink holds `this`, so the object has to stay where it is while it is installed. Each
        // line is copied, because the view may not outlive the call.
        log::set_sink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~LogCapture() {
        // The sink goes first, so that nothing can write into `lines` once they are destroyed.
        // Standard error is then switched on, whatever it was before.
        log::set_sink({});
        log::set_standard_error(true);
    }
    std::vector<std::string> lines;
};

struct ApplyRow {
    const char* name;
    bool updater_active;
    std::optional<std::uint32_t> value;  // what the reader finds
    // False where the build setting alone decides and the reader must not be called.
    bool expect_read;
    bool expect_active;
    std::size_t expect_lines;
};

// A reader passed in as a function stands in for the registry, so the test can count the lookups
// and see the key and value name asked for.
TEST(UpdatePolicy, StartUpReadsThePolicyOnceAndLogsTheSwitchOff) {
    const std::vector<ApplyRow> rows = {
        {"policy 0 switches the flow's updater off", true, 0u, true, false, 1},
        {"policy 1 leaves it on", true, 1u, true, true, 0},
        {"no policy leaves it on", true, std::nullopt, true, true, 0},
        {"a build without updater reads no policy", false, 0u, false, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Made anew for each row, so its lines are those of this row alone.
        LogCapture log;
        std::vector<std::pair<std::string, std::string>> reads;
        UpdateSettings settings;
        settings.updater_active = row.updater_active;
        // A value of its own, so that losing the endpoints while the policy is applied would show.
        settings.update_endpoints = std::vector<std::string>{"https://127.0.0.1:1/latest.json"};
        const UpdateSettings applied =
            apply_update_policy(settings, [&](std::string_view key, std::string_view name) {
                reads.emplace_back(key, name);
                std::optional<platform::PolicyValue> found;
                // The origin comes from the reader; the key it is asked for names no hive.
                if (row.value) found = platform::PolicyValue{*row.value, kMachine};
                return found;
            });
        EXPECT_EQ(applied.updater_active, row.expect_active);
        EXPECT_EQ(applied.update_endpoints, settings.update_endpoints);
        if (row.expect_read) {
            // Exactly one lookup, and a stop before reads[0] is touched if there was none.
            ASSERT_EQ(reads.size(), 1u);
            EXPECT_EQ(reads[0].first, "SOFTWARE\\Policies\\MERVAK\\Ravelin");
            EXPECT_EQ(reads[0].second, "UpdatesEnabled");
        } else {
            EXPECT_TRUE(reads.empty());
        }
        EXPECT_EQ(log.lines.size(), row.expect_lines);
    }
}

}  // namespace
}  // namespace ravelin::update
