#pragma once
// Owning handles for GLib allocations, so that early returns cannot leak a reference.
#include <glib-object.h>

#include <memory>

namespace ravelin::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const noexcept {
        if (object != nullptr) g_object_unref(object);
    }
};

// Holds one reference of a GObject.
template <class T>
using Ref = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller owns (a "transfer full" return value).
template <class T>
Ref<T> adopt(T* object) {
    return Ref<T>(object);
}

struct GFreeDeleter {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};

using GChars = std::unique_ptr<gchar, GFreeDeleter>;

}  // namespace ravelin::gtk
