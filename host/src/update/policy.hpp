#pragma once
// Whether this start may contact the update server: the build setting, then the administrators'
// policy. IT switches updates off to keep every PC at the version it approved.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "interfaces/system.hpp"
#include "update/flow.hpp"

namespace ravelin::update {

// Where the policy lives (machine first, then user; see platform::policy_dword) and its value's name.
inline constexpr std::string_view kPolicyKey = "SOFTWARE\\Policies\\MERVAK\\Ravelin";
inline constexpr std::string_view kUpdatesEnabledValue = "UpdatesEnabled";

struct UpdatesDecision {
    bool run = true;
    std::optional<std::string> log_line;  // what start-up logs about the policy, if anything
};

// 0 switches updates off; 1 and no value leave the build setting in charge. Any other number leaves
// updates on as well (an unknown value does not silently stop them) and is logged. A build without
// the updater runs none, whatever the policy.
UpdatesDecision decide_updates(bool updater_active, const std::optional<platform::PolicyValue>& policy);

using PolicyReader =
    std::function<std::optional<platform::PolicyValue>(std::string_view key, std::string_view name)>;

// The update settings this run goes by: `settings` with the updater switched off where the policy read
// through `read` says so. Writes the decision's log line. The policy is not read when the build has no
// updater.
UpdateSettings apply_update_policy(UpdateSettings settings, const PolicyReader& read);

}  // namespace ravelin::update
