// The sign-in screen of the real application: a remembered account survives a restart, and a password
// left in "credentials" by an older version moves to the desktop keyring.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro::testing;

TEST(SignInWindow, RememberedAccountSurvivesARestartWithThePasswordInTheKeyring) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for private namespaces";
  if (access("/usr/bin/gnome-keyring-daemon", X_OK) != 0) GTEST_SKIP() << "no desktop keyring daemon installed";
  TempDir t;
  auto r = run({"/usr/bin/timeout", "300", "/usr/bin/unshare", "--pid", "--net", "--fork", "--mount-proc",
                std::string(ULMARO_SOURCE_DIR) + "/tests/shell/signin_window.sh", ULMARO_BIN, ULMARO_CMD,
                t.path.string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::map<std::string, std::string> v;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos) v[line.substr(0, eq)] = line.substr(eq + 1);
  for (const char* n : {"1", "2"}) {
    std::string k(n);
    EXPECT_EQ(v["window" + k], "yes") << r.out;
    // The form is filled from "credentials" and the keyring at both starts.
    EXPECT_EQ(v["restored" + k], "Remembered account restored (password: yes)") << r.out;
    EXPECT_EQ(v["file" + k], R"({"remember":true,"username":"100001"})") << r.out;
    EXPECT_EQ(v["mode" + k], "600");
    EXPECT_EQ(v["keyring" + k], R"({"ok":true,"value":"old-pass"})");
    // The page stored the gateway token it read through the bridge in its own settings.
    EXPECT_EQ(v["gateway_token" + k], "yes") << r.out;
    EXPECT_EQ(v["gateway_mode" + k], "600") << "the file holds the gateway token";
  }
}
