// Logging as the real programs set it up. The application runs its start-up clean-ups, which stop
// processes, so it only ever runs inside a private pid and network namespace here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <regex>
#include <set>
#include <sstream>

#include "support/build_paths.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro::testing;
namespace fs = std::filesystem;

namespace {

RunResult run_app_isolated(const std::vector<std::string>& env) {
  // The new pid and network namespaces with a mounted /proc limit the start-up clean-ups to
  // processes inside. `env -u` drops display and logging variables inherited from the test's own
  // environment.
  std::vector<std::string> argv = {"/usr/bin/unshare",
                                   "--pid",
                                   "--net",
                                   "--fork",
                                   "--mount-proc",
                                   "/usr/bin/env",
                                   "-u",
                                   "DISPLAY",
                                   "-u",
                                   "WAYLAND_DISPLAY",
                                   "-u",
                                   "NO_COLOR",
                                   "-u",
                                   "SPDLOG_LEVEL"};
  // The NAME=VALUE entries go after the `-u` options and before the program, where `env` takes
  // them as assignments.
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(ULMARO_BIN);
  return run(argv);
}

// The log file suffix is the UTC date as YYYY-MM-DD; 16 bytes fits its 10 characters and the
// terminator.
std::string utc_date_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

int beijing_hour_now() {
  // Shifting by eight hours before `gmtime_r` gives the UTC+8 hour whatever TZ says. For example,
  // 23:30 UTC gives 7.
  std::time_t t = std::time(nullptr) + 8 * 3600;
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return tm.tm_hour;
}

}  // namespace

TEST(StartupLogging, AnnouncesStartOnStdoutAndInTheDailyFileInUtcPlusEight) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private namespace";
  for (bool no_color : {true, false}) {
    TempDir home;
    // TZ is set to a zone far from +08:00 so the check shows timestamps ignore TZ.
    std::vector<std::string> env = {"HOME=" + home.path.string(), "TZ=America/New_York"};
    if (no_color) env.push_back("NO_COLOR=1");
    // Hours read before and after the run bracket it, so a change of hour during the run still
    // passes.
    int hour_before = beijing_hour_now();
    std::string date_before = utc_date_now();
    auto r = run_app_isolated(env);
    int hour_after = beijing_hour_now();
    // Without a display the start ends at the toolkit step, after logging is up, saying what it was given.
    ASSERT_EQ(r.status, 101) << r.err;
    EXPECT_NE(r.err.find("window toolkit: cannot open a display (DISPLAY unset, WAYLAND_DISPLAY unset)"),
              std::string::npos)
        << r.err;

    fs::path file = home / (".ulmaro/logs/corvel.log." + date_before);
    // If midnight UTC passed during the run, the file carries the later date.
    if (!fs::exists(file)) file = home / (".ulmaro/logs/corvel.log." + utc_date_now());
    std::string logged = read_text(file);
    for (const std::string& text : {r.out, logged}) {
      std::smatch m;
      std::regex line(
          R"((\x1b\[2m)?\d{4}-\d\d-\d\dT(\d\d):\d\d:\d\d\.\d{3}\+08:00.* INFO.*corvel:.* Starting Corvel\.\.\.)");
      ASSERT_TRUE(std::regex_search(text, m, line)) << text;
      int hour = std::stoi(m[2]);
      EXPECT_TRUE(hour == hour_before || hour == hour_after) << text;
      EXPECT_EQ(text.find('\x1b') == std::string::npos, no_color) << text;
    }
  }
}

TEST(StartupLogging, UnopenableLogFileEndsStartUpWithCode101) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private namespace";
  TempDir t;
  // HOME is a regular file, so the log directory cannot be made. Empty stdout shows start-up ended
  // before announcing anything.
  write_text(t / "home", "a file where the home directory should be");
  auto r = run_app_isolated({"HOME=" + (t / "home").string()});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Not a directory (os error 20)"), std::string::npos) << r.err;
}

TEST(StartupLogging, DriverLogsToTheSameFilesWithTheConsoleCopyOnStandardError) {
  TempDir home;
  // The driver needs no namespace. Its stdout holds only the JSON answer, so its console copy goes
  // to stderr.
  auto r = run({ULMARO_CMD, "write_corvel_config", R"({"key":"k","value":1})"}, {},
               {"HOME=" + home.path.string(), "NO_COLOR=1"});
  EXPECT_EQ(r.out, "{\"ok\":true,\"value\":\"ok\"}\n");
  EXPECT_NE(r.err.find(" INFO corvel::gateway: write_corvel_config: wrote "), std::string::npos) << r.err;
  std::string logged;
  // Reading every file in the directory avoids depending on the date.
  for (const auto& e : fs::directory_iterator(home / ".ulmaro/logs")) logged += read_text(e.path());
  EXPECT_NE(logged.find("write_corvel_config: wrote "), std::string::npos);
  // The driver logs its command but not the application's start announcement.
  EXPECT_EQ(logged.find("Starting Corvel"), std::string::npos);
}

TEST(StartupLogging, LinesNameTheRootModuleOrOneNamedSubModule) {
  TempDir home;
  // Session mode reads one JSON command per line from stdin. Gateway debug is enabled so more
  // gateway lines appear.
  auto r = run({ULMARO_CMD, "--session"},
               R"({"id":1,"cmd":"close_window"}
{"id":2,"cmd":"write_corvel_config","args":{"key":"k","value":1}}
{"id":3,"cmd":"configure_ai_provider","args":{"provider":"deepseek","apiKey":"sk-1234567890"}}
{"id":4,"cmd":"get_machine_hash"}
)",
               {"HOME=" + home.path.string(), "NO_COLOR=1", "SPDLOG_LEVEL=corvel::gateway=debug"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Captures the level and the module name that precedes the colon.
  std::regex line(R"(^\S+ +(TRACE|DEBUG|INFO|WARN|ERROR) ([^ ]+): )");
  std::set<std::string> modules;
  std::istringstream in(r.err);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, line)) modules.insert(m[2]);
  }
  const std::set<std::string> named = {"corvel", "corvel::gateway", "corvel::sysperm",
                                       "corvel::single_instance"};
  for (const auto& m : modules) EXPECT_TRUE(named.count(m)) << m << "\n" << r.err;
  // Both rooms that logged here show up, so the check above saw real lines.
  EXPECT_TRUE(modules.count("corvel")) << r.err;
  EXPECT_TRUE(modules.count("corvel::gateway")) << r.err;
}
