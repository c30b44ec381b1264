// What the real-window scripts leave: their key=value report, and what the tests look for in their
// screenshots.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/build_paths.hpp"
#include "support/picture.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

namespace ulmaro::testing {

/** Why the signed-in window scripts cannot run here, or empty: they need root for private namespaces, the
 * desktop keyring and python3 (which lays out the page's stored state). */
inline std::string window_scripts_unavailable() {
  if (::geteuid() != 0) return "needs root for private namespaces";
  if (::access("/usr/bin/gnome-keyring-daemon", X_OK) != 0) return "no desktop keyring daemon installed";
  if (::access("/usr/bin/python3", X_OK) != 0) return "no python3 to lay out the stored page state";
  return {};
}

/** The variables a window program of this build needs besides the caller's.
 *
 * JavaScriptCore's collector stops the main thread for its stack scan by a signal (SIGUSR1) whose handler
 * answers and waits in sigsuspend for the same signal to resume. The thread sanitizer runs the handler of an
 * asynchronous signal only at the thread's next intercepted call; the resume signal then arrives inside that
 * deferred handler, and the runtime's nested hand-over leaves the thread with every signal blocked ("signal
 * handler spoils errno" marks it). The next collection's signal never arrives, the collector waits for its
 * answer and the main thread for the collector: the window stalls. Signals the sanitizer counts as
 * synchronous, SIGSYS among them, run their handler at once, as without it; JavaScriptCore takes its signal
 * from JSC_SIGNAL_FOR_GC. SIGSYS otherwise comes only from a seccomp filter's trap, which the UI process
 * does not install. */
inline std::vector<std::string> window_env() {
  if (std::string_view(build::kSanitize).find("thread") == std::string_view::npos) return {};
  return {"JSC_SIGNAL_FOR_GC=" + std::to_string(SIGSYS)};
}

/** `argv` inside private pid, network and mount namespaces (the application's start-up clean-ups stop
 * processes) with a /tmp of their own, where its X server keeps its lock and socket; cut after `limit_secs`,
 * namespaces and all. */
inline RunResult run_in_private_x(const std::vector<std::string>& argv, int limit_secs,
                                  std::vector<std::string> env = {}) {
  std::vector<std::string> all{"/usr/bin/timeout",
                               std::to_string(limit_secs),
                               "/usr/bin/unshare",
                               "--pid",
                               "--net",
                               "--fork",
                               "--mount-proc",
                               "--kill-child",
                               std::string(ULMARO_SOURCE_DIR) + "/tests/support/ns/private_x.sh"};
  all.insert(all.end(), argv.begin(), argv.end());
  for (auto& v : window_env()) env.push_back(std::move(v));
  return run(all, {}, env);
}

/** tests/shell/`script` with `args` in run_in_private_x. */
inline RunResult run_window_script(const std::string& script, const std::vector<std::string>& args,
                                   int limit_secs) {
  std::vector<std::string> argv{std::string(ULMARO_SOURCE_DIR) + "/tests/shell/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_in_private_x(argv, limit_secs);
}

/** The key=value lines of a script's output; a later line wins. */
inline std::map<std::string, std::string> report_of(const std::string& out) {
  std::map<std::string, std::string> v;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos) v[line.substr(0, eq)] = line.substr(eq + 1);
  return v;
}

/** One run of a window script: the test's folder, the script's output and its key=value report. */
struct WindowRun {
  TempDir dir;
  RunResult r;
  std::map<std::string, std::string> v;
  WindowRun() = default;
  WindowRun(const WindowRun&) = delete;
  WindowRun& operator=(const WindowRun&) = delete;
  // A run that ended but failed a check says where its window, stand-in and X server stood (its folder goes
  // with it).
  ~WindowRun();
};

/** The ends of what the run's window, stand-in and X server wrote, for a run that did not end well: a run
 * cut at its limit leaves no report to say where it was. */
inline std::string left_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> logs;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().extension() == ".err") logs.push_back(e.path());
  std::sort(logs.begin(), logs.end());
  std::string s;
  for (const auto& log : logs) {
    std::string text = read_text(log);
    if (text.size() > 3000) text.erase(0, text.size() - 3000);
    s += "\n--- " + log.filename().string() + " (end):\n" + text;
  }
  return s;
}

inline WindowRun::~WindowRun() {
  if (::testing::Test::HasFailure()) std::cout << left_in(dir.path) << std::endl;
}

/** Stands for the run's own folder in a script's arguments. */
inline const std::string kRunDir = "{dir}";

/** The opening every window test shares: runs tests/shell/`script` with `args` (kRunDir replaced by the run's
 * folder) and asserts that it ended well; `w.v` is then its report. Call through ASSERT_NO_FATAL_FAILURE. */
inline void run_window(WindowRun& w, const std::string& script, std::vector<std::string> args,
                       int limit_secs) {
  for (auto& a : args)
    if (a == kRunDir) a = w.dir.path.string();
  w.r = run_window_script(script, args, limit_secs);
  ASSERT_EQ(w.r.status, 0) << w.r.out << w.r.err;
  w.v = report_of(w.r.out);
}

/** The usual arguments of a signed-in window script: the application, the picture taker, the run's folder and
 * the source folder. */
inline std::vector<std::string> window_args() {
  return {ULMARO_BIN, ULMARO_XSHOT, kRunDir, ULMARO_SOURCE_DIR};
}

/** run_window with the usual arguments, then the lines every signed-in script reports: each of `ready` (what
 * the script set up before the window) said yes, the window mapped and the sign-in went through. Call through
 * ASSERT_NO_FATAL_FAILURE. */
inline void run_signed_in_window(WindowRun& w, const std::string& script, int limit_secs,
                                 std::initializer_list<const char*> ready) {
  ASSERT_NO_FATAL_FAILURE(run_window(w, script, window_args(), limit_secs));
  for (const char* key : ready) ASSERT_EQ(w.v[key], "yes") << key << "\n" << w.r.out;
  EXPECT_EQ(w.v["window"], "yes") << w.r.out;
  ASSERT_EQ(w.v["signed_in"], "yes") << w.r.out;
}

/** Accepts exactly one colour, written 0xRRGGBB. */
inline auto colour(unsigned rgb) {
  return [rgb](const guchar* p) {
    return p[0] == (rgb >> 16 & 0xff) && p[1] == (rgb >> 8 & 0xff) && p[2] == (rgb & 0xff);
  };
}

// A screen's card is the one area of its colour (#313338); the page around it is darker, and smoothed text
// may hit the colour in single pixels only.
inline bool card_colour(const guchar* p) { return p[0] == 0x31 && p[1] == 0x33 && p[2] == 0x38; }

// The cores of white and near-white text on the dark screens.
inline bool bright(const guchar* p) { return p[0] >= 230 && p[1] >= 230 && p[2] >= 230; }

}  // namespace ulmaro::testing
