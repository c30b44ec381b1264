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
  TempDir t;
  auto r = run_window_script("messages_window.sh",
                             {ULMARO_BIN, ULMARO_XSHOT, t.path.string(), ULMARO_SOURCE_DIR}, 420);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto v = report_of(r.out);
  ASSERT_EQ(v["standin"], "yes") << r.out;
  ASSERT_EQ(v["seeded"], "yes") << r.out;
  EXPECT_EQ(v["window"], "yes") << r.out;
  ASSERT_EQ(v["signed_in"], "yes") << r.out;
  EXPECT_EQ(v["dms_loaded"], "yes") << r.out;
  ASSERT_EQ(v["messages_view"], "yes") << "the sidebar never showed the messages view: " << r.out;

  Picture shot(v["shot"]);
  ASSERT_NE(shot.pixbuf, nullptr);
  EXPECT_EQ(shot.width(), 1120);
  EXPECT_EQ(shot.height(), 600);
  EXPECT_GT(shot.colours({8, 90, 304, 530}), 12u) << "no conversations listed in " << v["shot"];
}
