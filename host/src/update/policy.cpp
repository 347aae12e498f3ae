/*
 * Combines the build's updater switch with the policy value. decide_updates only works out the
 * answer and the wording of the log line; apply_update_policy does the reading and logging around
 * it.
 */
#include "update/policy.hpp"

#include "util/log.hpp"

namespace ravelin::update {

UpdatesDecision decide_updates(bool updater_active, const std::optional<platform::PolicyValue>& policy) {
    // Covers the cases that log nothing. Past this line the updater is active and a policy value
    // other than 1 exists.
    if (!updater_active || !policy || policy->value == 1) return {.run = updater_active, .log_line = {}};
    if (policy->value == 0) {
        return {.run = false,
                .log_line = "Updates are switched off by policy (" + policy->source +
                            " = 0): no update check is made."};
    }
    return {.run = true,
            .log_line = "The update policy " + policy->source + " = " + std::to_string(policy->value) +
                        " is neither 0 nor 1: updates stay on."};
}

UpdateSettings apply_update_policy(UpdateSettings settings, const PolicyReader& read) {
    std::optional<platform::PolicyValue> policy;
    if (settings.updater_active) policy = read(kPolicyKey, kUpdatesEnabledValue);
    const UpdatesDecision decision = decide_updates(settings.updater_active, policy);
    if (decision.log_line) log::write(*decision.log_line);
    settings.updater_active = decision.run;
    return settings;
}

}  // namespace ravelin::update
