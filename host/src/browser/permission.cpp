/*
 * Decides whether a page's permission request is allowed, denied or put to the user, and keeps the
 * answers in a map. decide_permission does not read that map itself: the earlier answer is handed
 * in as `remembered`.
 */
#include "browser/permission.hpp"

#include "bridge/page_script.hpp"

namespace ravelin::browser {

std::string_view permission_text(Permission permission) {
    switch (permission) {
        case Permission::notifications:
            return "Benachrichtigungen anzeigen";
        case Permission::geolocation:
            return "Ihren Standort verwenden";
        case Permission::camera:
            return "Ihre Kamera verwenden";
        case Permission::microphone:
            return "Ihr Mikrofon verwenden";
        case Permission::camera_and_microphone:
            return "Ihre Kamera und Ihr Mikrofon verwenden";
        case Permission::clipboard:
            return "die Zwischenablage lesen";
        case Permission::other:
            break;
    }
    return "eine weitere Berechtigung verwenden";
}

PermissionDecision decide_permission(std::string_view page_uri, std::string_view trusted_origin,
                                     Permission permission, std::optional<bool> remembered) {
    // Comes first, so not even a remembered yes can allow a kind that has no name of its own.
    if (permission == Permission::other) return PermissionDecision::deny;
    // Only an https origin is trusted: a plain-http page of the same host could be anyone's.
    if (!trusted_origin.starts_with("https://") || !bridge::is_of_origin(page_uri, trusted_origin)) {
        return PermissionDecision::deny;
    }
    // Looked at only after the origin check, so an answer given for the trusted origin does not
    // help another page.
    if (remembered) return *remembered ? PermissionDecision::allow : PermissionDecision::deny;
    return PermissionDecision::ask;
}

std::optional<bool> PermissionAnswers::answer(Permission permission) const {
    const auto found = answers_.find(permission);
    // No entry means not yet asked, which differs from a stored false, a refusal.
    if (found == answers_.end()) return std::nullopt;
    return found->second;
}

// A later answer replaces the earlier one.
void PermissionAnswers::remember(Permission permission, bool allowed) { answers_[permission] = allowed; }

}  // namespace ravelin::browser
