#pragma once
// One reference to a GObject, given back when the owner goes: the unref is written once, here,
// instead of on every way out of a function. Like every GObject call, it belongs on the UI
// thread; debug builds check that it is made there.
#include <glib-object.h>

#include <utility>

#include "shell/gtk/ui_thread.hpp"

namespace shell::gtk {

template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller holds (what a *_new or a transfer-full getter returns).
  explicit GObjectPtr(T* object) : object_(object) {}
  // Adds a reference of its own to an object borrowed from elsewhere.
  static GObjectPtr ref(T* object) {
    assert_ui_thread();
    if (object) g_object_ref(object);
    return GObjectPtr(object);
  }

  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  ~GObjectPtr() { reset(); }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference on to the caller, who then gives it back.
  T* release() { return std::exchange(object_, nullptr); }
  void reset() {
    if (!object_) return;
    assert_ui_thread();
    g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  T* object_ = nullptr;
};

}  // namespace shell::gtk
