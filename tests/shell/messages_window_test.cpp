// The messages view of the real application, as a new user meets it: after sign-in, "消息" in the sidebar
// brings up the list of direct messages and group chats in place of the channel tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "shell/screen.hpp"
#include "support/picture.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro::testing;

TEST(MessagesWindow, MessagesButtonShowsTheConversationList) {
  if (auto why = window_scripts_unavailable(); !why.empty()) GTEST_SKIP() << why;
  WindowRun w;
  ASSERT_NO_FATAL_FAILURE(run_signed_in_window(w, "messages_window.sh", 420, {"standin", "seeded"}));
  auto& r = w.r;
  auto& v = w.v;
  EXPECT_EQ(v["dms_loaded"], "yes") << r.out;
  ASSERT_EQ(v["messages_view"], "yes") << "the sidebar never showed the messages view: " << r.out;

  Picture shot(v["shot"]);
  ASSERT_NE(shot.pixbuf, nullptr);
  EXPECT_EQ(shot.width(), 1120);
  EXPECT_EQ(shot.height(), 600);
  EXPECT_GT(shot.colours({8, 90, 304, 530}), 12u) << "no conversations listed in " << v["shot"];
}
