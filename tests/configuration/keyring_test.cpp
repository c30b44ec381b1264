// The two keyring commands: against a real Secret Service in a private D-Bus session when the
// desktop keyring daemon is installed, and without any service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/build_paths.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro::testing;
using nlohmann::json;

namespace {

// One answer line per call, in order; the driver prints nothing else on stdout for these commands.
std::vector<json> answers(const std::string& out) {
  std::vector<json> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    auto end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    if (end > start) lines.push_back(json::parse(out.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

TEST(Keyring, WithoutSecretServiceEveryCallFailsAndNothingIsWritten) {
  TempDir t;
  std::vector<std::string> env = {
      "HOME=" + t.path.string(), "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (t / "no-bus").string(), "DISPLAY="};
  auto w = run({ULMARO_CMD, "keyring_store_secret", R"({"key":"credentials","secret":"pw-1"})"}, {}, env);
  EXPECT_EQ(w.status, 1) << w.out << w.err;
  auto a = json::parse(w.out);
  EXPECT_FALSE(a["ok"].get<bool>());
  EXPECT_EQ(a["error"].get<std::string>().rfind("钥匙环不可用: ", 0), 0u) << a;
  EXPECT_EQ(w.out.find("pw-1"), std::string::npos);
  EXPECT_EQ(w.err.find("pw-1"), std::string::npos);

  auto r = run({ULMARO_CMD, "keyring_read_secret", R"({"key":"credentials"})"}, {}, env);
  EXPECT_EQ(r.status, 1) << r.out;
  // Nothing falls back to a file in the configuration directory.
  EXPECT_FALSE(std::filesystem::exists(t / ".ulmaro/credentials.json"));
}

TEST(Keyring, RefusesKeysThatAreNotPlainNames) {
  for (const char* key : {"", "a/b", "a b", "../x"}) {
    auto r = run({ULMARO_CMD, "keyring_read_secret", json{{"key", key}}.dump()});
    EXPECT_EQ(r.status, 1) << key;
    EXPECT_EQ(json::parse(r.out)["error"], std::string("无效的密钥名: ") + key);
  }
}

TEST(Keyring, StoresReplacesReadsAndClearsInTheDesktopKeyring) {
  if (access("/usr/bin/gnome-keyring-daemon", X_OK) != 0 || access("/usr/bin/dbus-run-session", X_OK) != 0)
    GTEST_SKIP() << "no desktop keyring daemon installed";
  TempDir t;
  std::string cmd = quoted(ULMARO_CMD);
  // A private session bus with a fresh, unlocked login keyring in the temporary HOME.
  std::string script =
      "printf 'test-unlock' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 3\n"
      // The requests go to the secret service's bus name: waited for, not a pause guessed long enough.
      "i=0; until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -c 'boolean true' "
      ">/dev/null; do\n"
      "  i=$((i+1)); [ $i -lt 600 ] || { echo \"no secret service on the bus\" >&2; exit 4; }; sleep 0.05\n"
      "done\n" +
      cmd + " keyring_read_secret '{\"key\":\"credentials\"}'\n" + cmd +
      " keyring_store_secret '{\"key\":\"credentials\",\"secret\":\"pw-1\"}'\n" + cmd +
      " keyring_store_secret '{\"key\":\"credentials\",\"secret\":\"密码 2\"}'\n" + cmd +
      " keyring_store_secret '{\"key\":\"other\",\"secret\":\"x\"}'\n" + cmd +
      " keyring_read_secret '{\"key\":\"credentials\"}'\n" + cmd +
      " keyring_store_secret '{\"key\":\"credentials\",\"secret\":\"\"}'\n" + cmd +
      " keyring_read_secret '{\"key\":\"credentials\"}'\n" + cmd +
      " keyring_read_secret '{\"key\":\"other\"}'\n";
  auto r = run({"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c", script}, {},
               {"HOME=" + t.path.string(), "XDG_DATA_HOME=" + (t / "data").string(),
                "XDG_RUNTIME_DIR=" + t.path.string(), "DISPLAY="});
  if (r.status == 3) GTEST_SKIP() << "the keyring daemon did not start here: " << r.err;
  auto got = answers(r.out);
  ASSERT_EQ(got.size(), 8u) << r.status << r.out << r.err;
  EXPECT_EQ(got[0], json({{"ok", true}, {"value", nullptr}}));
  for (int i : {1, 2, 3, 5}) EXPECT_EQ(got[i], json({{"ok", true}, {"value", "ok"}})) << i;
  EXPECT_EQ(got[4], json({{"ok", true}, {"value", "密码 2"}}));
  EXPECT_EQ(got[6], json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(got[7], json({{"ok", true}, {"value", "x"}}));
}
