// Owning pointers for GLib and GObject handles (and, through `Owned`, for any C handle with its own
// release function), so no exit path has to remember an unref.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace ulmaro {

// Releases a non-null handle with `Free`: the deleter behind every pointer below.
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    if (p) Free(p);
  }
};

template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

// Releases a non-null handle on the thread that runs the default main context: at once when that is
// the calling thread, otherwise queued to it. Toolkit objects that must die where they live (WebKit,
// JavaScriptCore) can then be owned by anything, whichever thread lets the last owner go.
template <auto Free>
struct FreeOnMainLoop {
  template <class T>
  void operator()(T* p) const {
    if (!p) return;
    if (g_main_context_is_owner(g_main_context_default())) return Free(p);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer q) -> gboolean {
          Free(static_cast<T*>(q));
          return G_SOURCE_REMOVE;
        },
        p, nullptr);
  }
};

template <class T, auto Free>
using MainLoopOwned = std::unique_ptr<T, FreeOnMainLoop<Free>>;

template <class T>
using GObjectPtr = Owned<T, g_object_unref>;
using GBytesPtr = Owned<GBytes, g_bytes_unref>;
using GVariantPtr = Owned<GVariant, g_variant_unref>;
using GUriPtr = Owned<GUri, g_uri_unref>;
using GDirPtr = Owned<GDir, g_dir_close>;
using GErrorPtr = Owned<GError, g_error_free>;
using GStringPtr = Owned<gchar, g_free>;     // a string GLib allocated
using GStrvPtr = Owned<gchar*, g_strfreev>;  // a null-terminated list of such strings

// A second reference to an object someone else owns.
template <class T>
GObjectPtr<T> add_ref(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// The text of a GLib-allocated string, released; `fallback` when it is null.
inline std::string take_string(gchar* s, const char* fallback = "") {
  GStringPtr owned(s);
  return owned ? std::string(owned.get()) : std::string(fallback);
}

// Collects a GError out-parameter and owns what the call put there.
class ErrorOut {
 public:
  ErrorOut() = default;
  ErrorOut(const ErrorOut&) = delete;
  ErrorOut& operator=(const ErrorOut&) = delete;
  ~ErrorOut() { GErrorPtr release(raw_); }

  GError** out() {
    GErrorPtr release(std::exchange(raw_, nullptr));
    return &raw_;
  }
  explicit operator bool() const { return raw_ != nullptr; }
  const GError* get() const { return raw_; }
  // The error's message, or `fallback` when there is none.
  std::string message(const std::string& fallback) const {
    return raw_ && raw_->message ? std::string(raw_->message) : fallback;
  }

 private:
  GError* raw_ = nullptr;
};

// C callbacks carry our objects as user data: `hand_over` lets go of one, the callback takes it
// back with `take_back`, and `destroy_notify` frees one whose callback never ran.
template <class T>
gpointer hand_over(std::unique_ptr<T> p) {
  return p.release();
}
template <class T>
std::unique_ptr<T> take_back(gpointer p) {
  return std::unique_ptr<T>(static_cast<T*>(p));
}
template <class T>
void destroy_notify(gpointer p) {
  take_back<T>(p);
}

}  // namespace ulmaro
