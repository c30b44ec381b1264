// The real window against the stand-in community service: after a sign-in with the remembered account the
// page registers on the service's real-time channel with its session, and this machine's bot identities
// are on file, readable by the owner only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "shell/screen.hpp"
#include "support/build_paths.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro::testing;

TEST(RealtimeWindow, SignedInPageRegistersOnTheChannelAndWritesTheBotIdentities) {
  if (auto why = window_scripts_unavailable(); !why.empty()) GTEST_SKIP() << why;
  WindowRun w;
  ASSERT_NO_FATAL_FAILURE(
      run_window(w, "realtime_window.sh", {ULMARO_BIN, ULMARO_CMD, ULMARO_SOURCE_DIR, kRunDir}, 300));
  auto& r = w.r;
  auto& v = w.v;

  ASSERT_FALSE(v["machine_hash"].empty()) << r.out;
  ASSERT_FALSE(v["standin"].empty()) << r.out << r.err;
  EXPECT_EQ(v["window"], "yes") << r.out;
  EXPECT_EQ(v["restored"], "yes") << r.out;
  EXPECT_EQ(v["signed_in"], "yes") << r.out;
  // The real WebKit page registered the signed-in user and this machine, with its session token.
  const std::string& reg = v["register"];
  EXPECT_NE(reg.find(R"("type":"register","user_id":"100001","machine_hash":")" + v["machine_hash"] +
                     R"(","token":")"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(v["refused"], "none") << "the service refused the page's register: " << r.out;
  // The identities carry the bots' tokens: owner-only.
  EXPECT_EQ(v["identity_mode"], "600") << r.out;
  EXPECT_EQ(v["identity_keys"], "analyst,helper") << r.out;
}
