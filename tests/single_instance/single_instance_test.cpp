// The lock and the show-window signal, without a display.
#include "single_instance/single_instance.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "commands/context.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;

TEST(SingleInstance, FirstTakesTheLockLaterOnesAreRefusedAndLeaveItsPid) {
  TempDir t;
  auto dir = t / "cfg";  // created on demand
  write_text(dir / "ulmaro.lock", "99999 stale content of a crashed instance\n");
  EXPECT_FALSE(single_instance::acquire_in(dir));
  std::string mine = std::to_string(::getpid()) + "\n";
  EXPECT_EQ(read_text(dir / "ulmaro.lock"), mine);
  // flock belongs to the open file: a second open, even in this process, is another instance.
  EXPECT_TRUE(single_instance::acquire_in(dir));
  EXPECT_EQ(read_text(dir / "ulmaro.lock"), mine);
}

TEST(SingleInstance, UnusableLockFileLetsTheStartGoOn) {
  TempDir t;
  std::filesystem::create_directories(t / "cfg" / "ulmaro.lock");  // a folder where the file belongs
  EXPECT_FALSE(single_instance::acquire_in(t / "cfg"));
  EXPECT_FALSE(single_instance::acquire_in(t / "cfg"));
}

TEST(SingleInstance, SignalIsOneByteAndTheListenerConsumesItAndReveals) {
  TempDir t;
  auto dir = t.path;
  // A dangling link is no signal; a leftover real signal is taken at once.
  std::filesystem::create_symlink(dir / "missing", dir / "ulmaro-show-window");
  std::atomic<int> reveals{0};
  static App app;  // the listener thread lives on after the test
  app.shell.window = [&reveals](WindowOp op) -> Result<void> {
    if (op == WindowOp::Reveal) ++reveals;
    return {};
  };
  auto reveal = [] {
    if (app.shell.window) (void)app.shell.window(WindowOp::Reveal);
  };
  ASSERT_TRUE(single_instance::spawn_show_window_listener_in(reveal, dir).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(reveals.load(), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "ulmaro-show-window"));

  std::filesystem::remove(dir / "ulmaro-show-window");
  single_instance::signal_in(dir);
  single_instance::signal_in(dir);  // two signals between polls are seen as one
  EXPECT_EQ(read_text(dir / "ulmaro-show-window"), "1");
  for (int i = 0; i < 50 && reveals.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(reveals.load(), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "ulmaro-show-window"));
  app.shell.window = [](WindowOp) -> Result<void> { return {}; };
}
