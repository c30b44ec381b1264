// Owners of toolkit objects that must die on the main loop's thread, whichever thread lets go.
#include "base/glib_ptr.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace ulmaro {
namespace {

using MainObject = MainLoopOwned<GObject, g_object_unref>;

// A fresh object that records the thread it was finalised on.
struct Watched {
  std::thread::id died_on;
  MainObject object{G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr))};

  Watched() {
    g_object_weak_ref(
        object.get(),
        [](gpointer self, GObject*) { static_cast<Watched*>(self)->died_on = std::this_thread::get_id(); },
        this);
  }
  bool dead() const { return died_on != std::thread::id(); }
};

// This thread runs the default main context for the test's length, as the window's thread does.
class MainLoopOwnedTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(g_main_context_acquire(g_main_context_default())); }
  void TearDown() override { g_main_context_release(g_main_context_default()); }

  // Runs the main loop until `w` is finalised or a generous bound passes (a broken release hangs).
  static void iterate_until_dead(const Watched& w) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!w.dead() && std::chrono::steady_clock::now() < until)
      g_main_context_iteration(g_main_context_default(), FALSE);
  }
};

TEST_F(MainLoopOwnedTest, LastOwnerOnAWorkerReleasesOnTheMainLoopThread) {
  Watched w;
  // A shared owner whose last copy dies on a worker, as a page call's reply does.
  auto shared = std::make_shared<MainObject>(std::move(w.object));
  std::thread([held = std::move(shared)]() mutable { held.reset(); }).join();
  EXPECT_FALSE(w.dead()) << "released on the worker";
  iterate_until_dead(w);
  EXPECT_EQ(w.died_on, std::this_thread::get_id());
}

TEST_F(MainLoopOwnedTest, LastOwnerOnTheMainLoopThreadReleasesAtOnce) {
  Watched w;
  w.object.reset();
  EXPECT_EQ(w.died_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace ulmaro
