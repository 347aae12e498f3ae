#pragma once
// Owning handles for GLib allocations, so that early returns cannot leak a reference.
#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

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

// Takes a new reference of an object the caller only borrows.
template <class T>
Ref<T> retain(T* object) {
    if (object != nullptr) g_object_ref(object);
    return Ref<T>(object);
}

struct GFreeDeleter {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};

using GChars = std::unique_ptr<gchar, GFreeDeleter>;

// Boxed and other non-GObject GLib types, released by their own function.
template <auto Release>
struct ReleaseWith {
    template <class T>
    void operator()(T* value) const noexcept {
        if (value != nullptr) Release(value);
    }
};

template <class T, auto Release>
using Boxed = std::unique_ptr<T, ReleaseWith<Release>>;

using GBytesRef = Boxed<GBytes, g_bytes_unref>;
using GStrv = Boxed<gchar*, g_strfreev>;  // a NULL-terminated string array (gchar**)
using GErrorRef = Boxed<GError, g_error_free>;
using UserScriptRef = Boxed<WebKitUserScript, webkit_user_script_unref>;
using ApplicationInfoRef = Boxed<WebKitApplicationInfo, webkit_application_info_unref>;

// One signal handler, disconnected when its owner (the C++ object whose `this` it carries) goes.
// Holds only a weak reference, so an instance finalised first simply has nothing left to disconnect.
class SignalConnection {
  public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, gulong id) : id_(id) {
        g_weak_ref_init(&instance_, instance);
        active_ = id != 0;
    }
    SignalConnection(SignalConnection&& other) noexcept { *this = std::move(other); }
    SignalConnection& operator=(SignalConnection&& other) noexcept {
        if (this != &other) {
            disconnect();
            if (other.active_) {
                GObject* instance = static_cast<GObject*>(g_weak_ref_get(&other.instance_));
                g_weak_ref_init(&instance_, instance);
                if (instance != nullptr) g_object_unref(instance);
                id_ = other.id_;
                active_ = true;
                other.disconnect_without_handler();
            }
        }
        return *this;
    }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    ~SignalConnection() { disconnect(); }

    void disconnect() {
        if (!active_) return;
        if (auto* instance = static_cast<GObject*>(g_weak_ref_get(&instance_))) {
            if (g_signal_handler_is_connected(instance, id_)) g_signal_handler_disconnect(instance, id_);
            g_object_unref(instance);
        }
        disconnect_without_handler();
    }

  private:
    void disconnect_without_handler() {
        g_weak_ref_clear(&instance_);
        active_ = false;
        id_ = 0;
    }

    GWeakRef instance_{};
    gulong id_ = 0;
    bool active_ = false;
};

// g_signal_connect that hands back the connection to keep beside the handler's data.
template <class Handler>
SignalConnection connect(gpointer instance, const char* signal, Handler handler, gpointer data) {
    return SignalConnection(instance, g_signal_connect(instance, signal, G_CALLBACK(handler), data));
}

}  // namespace ravelin::gtk
