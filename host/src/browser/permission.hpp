#pragma once
// Which site permissions a page gets: only the reporting service may ask the user; every other
// origin is refused without a question. Answers are kept for the run.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ravelin::browser {

enum class Permission {
    notifications,
    geolocation,
    camera,
    microphone,
    camera_and_microphone,
    clipboard,
    other,  // anything else the engine may ask about (pointer lock, media keys, storage access, ...)
};

enum class PermissionDecision { allow, deny, ask };

// German name of the permission for the question ("Benachrichtigungen anzeigen", ...).
std::string_view permission_text(Permission permission);

// `page_uri` is the address of the page that asks; `trusted_origin` the reporting service's origin
// ("https://host[:port]"); `remembered` the user's earlier answer for this permission in this run.
PermissionDecision decide_permission(std::string_view page_uri, std::string_view trusted_origin,
                                     Permission permission, std::optional<bool> remembered);

// The answers the user gave in this run, per permission (only the trusted origin is ever asked).
class PermissionAnswers {
  public:
    std::optional<bool> answer(Permission permission) const;
    void remember(Permission permission, bool allowed);

  private:
    std::map<Permission, bool> answers_;
};

}  // namespace ravelin::browser
