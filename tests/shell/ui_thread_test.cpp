// The UI-thread check that guards every WebKit, GTK and GLib-object call.
#include <gtest/gtest.h>

#include <thread>

#include "shell/gtk/ui_thread.hpp"

namespace {

using namespace shell::gtk;

TEST(UiThread, OnlyTheMarkedThreadPasses) {
  set_ui_thread();
  EXPECT_TRUE(on_ui_thread());
  bool elsewhere = true;
  std::thread([&] { elsewhere = on_ui_thread(); }).join();
  EXPECT_FALSE(elsewhere);
  assert_ui_thread();  // passes on the marked thread
#ifdef NDEBUG
  GTEST_SKIP() << "the check aborts only without NDEBUG; debug.UiThread.OnlyTheMarkedThreadPasses runs it";
#else
  EXPECT_DEATH(std::thread([] { assert_ui_thread(); }).join(), "called off the UI thread");
#endif
}

}  // namespace
