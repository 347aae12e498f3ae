#pragma once
// A site's permission request asked in a dialog of ours: the site and the permission named,
// "Erlauben" / "Ablehnen".
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "browser/permission.hpp"

namespace ravelin::gtk {

// Window thread. Shows the question, modal for `owner`, and returns; `answer` gets true or false, or
// nullopt when the dialog went away unanswered.
void ask_permission(GtkWindow* owner, const std::string& site, browser::Permission permission,
                    std::function<void(std::optional<bool>)> answer);

}  // namespace ravelin::gtk
