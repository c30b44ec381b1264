// The shell in a real WebKitGTK window under Xvfb: the page bridge and the stored pages through a
// test build serving tests/shell/page, and the real application's window, lock, signal and tray.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <sstream>

#include "shell/screen.hpp"
#include "support/build_paths.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro::testing;

namespace {

std::vector<std::string> display_env(const TempDir& t) {
  return {"HOME=" + (t / "home").string(),
          "XDG_DATA_HOME=" + (t / "data").string(),
          "XDG_CACHE_HOME=" + (t / "cache").string(),
          "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1",
          "LIBGL_ALWAYS_SOFTWARE=1",
          "NO_AT_BRIDGE=1",
          "ULMARO_CONSOLE_TO_STDOUT=1"};
}

// "PROBE <name> ok|FAIL <detail>" lines of the test page, by name.
std::map<std::string, std::pair<bool, std::string>> probe_lines(const std::string& out) {
  std::map<std::string, std::pair<bool, std::string>> lines;
  std::regex re(R"(PROBE (.+?) (ok|FAIL) ?(.*))");
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, re)) lines[m[1]] = {m[2] == "ok", m[3]};
  }
  return lines;
}

// The probe on an X server of its own (tests/support/ns/xvfb_session.sh) in a /tmp and namespaces of its own.
RunResult run_probe(const std::vector<std::string>& env) {
  return run_in_private_x(
      {std::string(ULMARO_SOURCE_DIR) + "/tests/support/ns/xvfb_session.sh", "1280x1024", ULMARO_SHELL_PROBE},
      120, env);
}

}  // namespace

TEST(ShellProbe, BridgeEventsPagesAndScopesFromInsideTheWebView) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for private namespaces";
  TempDir t;
  for (int run_no = 1; run_no <= 2; ++run_no) {
    auto r = run_probe(display_env(t));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The web process writes the console lines to its standard error.
    auto lines = probe_lines(r.out + r.err);
    for (const char* name : {"bridge-ready",
                             "invoke-answer",
                             "unknown-command",
                             "invalid-args",
                             "deep-args",
                             "repeated-member",
                             "malformed-message",
                             "foreign-rejection",
                             "async-error",
                             "many-calls",
                             "events-probe_emit",
                             "events-probe_emit_async",
                             "many-events-probe_emit",
                             "many-events-probe_emit_async",
                             "serve /nonexistent/path",
                             "serve /other",
                             "serve /sub/",
                             "serve /sub",
                             "serve /",
                             "mime",
                             "refused clipboard.writeText",
                             "refused opener.openUrl ftp://example.com/file",
                             "refused http.fetch https://evil.example/",
                             "refused http.fetch http://community.ulmaro.example/api",
                             "refused fs.readFile",
                             "allowed window.setTitle",
                             "navigation-refused",
                             "file-drop",
                             "late-answers",
                             "done"})
      EXPECT_TRUE(lines.count(name)) << "missing check " << name << "\n" << r.out << r.err;
    for (const auto& [name, v] : lines) EXPECT_TRUE(v.first) << name << ": " << v.second;
    // Local storage lives in the fixed website-data folder: the second start sees the first's count.
    EXPECT_EQ(lines["storage-runs"].second, std::to_string(run_no));
  }
}

TEST(ShellProbe, RestartAsEndsTheLoopAndBecomesTheNamedProgram) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for private namespaces";
  TempDir t;
  write_text(t / "successor", "#!/bin/sh\necho \"SUCCESSOR pid=$$ args=$#\"\n");
  std::filesystem::permissions(t / "successor", std::filesystem::perms::owner_all);
  auto env = display_env(t);
  env.push_back("ULMARO_PROBE_RESTART_AS=" + (t / "successor").string());
  auto r = run_probe(env);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::smatch probe, successor;
  const std::string all = r.out + r.err;
  ASSERT_TRUE(std::regex_search(all, probe, std::regex(R"(PROBE-PID (\d+))"))) << all;
  ASSERT_TRUE(std::regex_search(all, successor, std::regex(R"(SUCCESSOR pid=(\d+) args=0)"))) << all;
  EXPECT_EQ(probe[1], successor[1]) << "the program replaces this process rather than starting beside it";
}

// The real application: runs its start-up clean-ups, so only inside private pid, network and mount
// namespaces, with Xvfb and the session bus started in there.
TEST(ShellApplication, CloseHidesSecondStartRevealsTrayQuits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for private namespaces";
  TempDir t;
  auto r = run_window_script("real_window.sh", {ULMARO_BIN, ULMARO_XCLOSE, t.path.string()}, 240);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::map<std::string, std::string> v;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos && line.find("<<") == std::string::npos)
      v[line.substr(0, eq)] = line.substr(eq + 1);
  EXPECT_EQ(v["geometry"], "1120x600+0+0") << r.out;
  EXPECT_EQ(v["mapped"], "IsViewable");
  // Motif hints: decorations flag set, no decorations: the window draws no frame.
  EXPECT_NE(v["decorated"].find("=0x2,0x0"), std::string::npos) << v["decorated"];
  // The desktop entry names the window's class, so the desktop shows the window under its entry.
  std::smatch wm_class;
  const std::string entry = read_text(std::filesystem::path(ULMARO_SOURCE_DIR) / "packaging/ulmaro.desktop");
  ASSERT_TRUE(std::regex_search(entry, wm_class, std::regex(R"(\nStartupWMClass=(\S+))"))) << entry;
  EXPECT_EQ(v["wm_class"], "\"ulmaro\", \"" + wm_class[1].str() + "\"");
  EXPECT_EQ(v["not_cloexec"], "");
  EXPECT_TRUE(std::stoul(v["lock_flags"], nullptr, 8) & 02000000) << v["lock_flags"];
  EXPECT_EQ(v["after_close"], "IsUnMapped");
  EXPECT_EQ(v["alive_after_close"], "yes");
  EXPECT_EQ(v["second_status"], "0");
  EXPECT_EQ(v["second_output_bytes"], "0");
  EXPECT_EQ(v["after_second"], "IsViewable");
  EXPECT_EQ(v["signal_left"], "0");
  EXPECT_EQ(v["menu_labels"], "显示主窗口,退出,");
  EXPECT_EQ(v["quit_status"], "0");
  EXPECT_EQ(v["third_runs"], "yes");
  EXPECT_EQ(v["third_status"], "0");
  for (const char* line :
       {"Starting Corvel...", "on_window_event: CloseRequested 拦截，隐藏到托盘（label=main）",
        "show-window signal received: 亮出主窗口", "reveal_main_window: 主窗口已亮出",
        "托盘菜单: 退出被点击，真正退出进程"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  auto pids = v["lock_pid"];
  EXPECT_EQ(pids.substr(0, pids.find(' ')), pids.substr(pids.find("first_pid=") + 10)) << pids;
}
