// The conversation pane of the real application, as a new user meets it: a long channel's newest messages
// and its member column on screen after sign-in, and a line typed into the composer reaching the service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "shell/screen.hpp"
#include "support/picture.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro::testing;

TEST(ConversationWindow, SignedInWindowShowsMessagesAndMembersAndSendsWhatIsTyped) {
  if (auto why = window_scripts_unavailable(); !why.empty()) GTEST_SKIP() << why;
  WindowRun w;
  ASSERT_NO_FATAL_FAILURE(run_signed_in_window(w, "conversation_window.sh", 420, {"standin", "seeded"}));
  auto& r = w.r;
  auto& v = w.v;
  EXPECT_EQ(v["members_loaded"], "yes") << r.out;
  ASSERT_FALSE(v["shot"].empty()) << "the message pane never showed text: " << r.out;

  Picture shot(v["shot"]);
  ASSERT_NE(shot.pixbuf, nullptr);
  EXPECT_EQ(shot.width(), 1120);
  EXPECT_EQ(shot.height(), 600);
  EXPECT_GT(shot.colours({330, 100, 860, 520}), 12u) << "no messages in " << v["shot"];
  EXPECT_GT(shot.colours({884, 100, 1120, 520}), 12u) << "no members in " << v["shot"];

  EXPECT_EQ(v["posted"], "yes") << r.out;
  std::ifstream posts(v["posts"]);
  std::string log((std::istreambuf_iterator<char>(posts)), {});
  EXPECT_NE(log.find(R"("content":"hi")"), std::string::npos) << log;
}
