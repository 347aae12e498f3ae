#pragma once
// The page origin as a WebKit URI scheme, answered from the page table.
#include <webkit2/webkit2.h>

#include "settings/app_settings.hpp"

namespace ravelin::gtk {

// Registers the page scheme on `context`, marked secure (so pages count as a secure context) and
// CORS-enabled, and answers every request for it from `settings.page_table`. `settings` must outlive
// the context.
void register_page_scheme(WebKitWebContext* context, const settings::AppSettings& settings);

}  // namespace ravelin::gtk
