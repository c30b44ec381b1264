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
  TempDir t;
  auto r = run_window_script("conversation_window.sh",
                             {ULMARO_BIN, ULMARO_XSHOT, t.path.string(), ULMARO_SOURCE_DIR}, 420);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto v = report_of(r.out);
  ASSERT_EQ(v["standin"], "yes") << r.out;
  ASSERT_EQ(v["seeded"], "yes") << r.out;
  EXPECT_EQ(v["window"], "yes") << r.out;
  ASSERT_EQ(v["signed_in"], "yes") << r.out;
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
