// Recording stand-ins for outside tools (lsof, fuser, pgrep, kill, npm, systemctl, ...): each
// appends its name and arguments to a log and answers what the test set up. PATH holds only the
// stubs' folder, so no real tool can run by accident and nothing is ever signalled.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/environment.hpp"
#include "support/temp_dir.hpp"

namespace ulmaro::testing {

class StubTools {
 public:
  explicit StubTools(std::vector<std::string> names) : path_env_("PATH", nullptr) {
    for (const auto& n : names) add(n);
    ::setenv("PATH", dir_.path.string().c_str(), 1);
  }

  // A stub that logs "name arg1 arg2 ..." and answers by the first matching rule.
  void add(const std::string& name) {
    auto p = dir_ / name;
    write_text(p,
               "#!/bin/sh\n"
               "line=\"$(/usr/bin/basename \"$0\")\"\n"
               "for a in \"$@\"; do line=\"$line $a\"; done\n"
               "printf '%s\\n' \"$line\" >> '" +
                   log_path().string() +
                   "'\n"
                   "f='" +
                   (dir_ / "answers").string() +
                   "'\n"
                   "[ -f \"$f\" ] || exit 0\n"
                   "ans=$(/usr/bin/awk -F '\\t' -v k=\"$line\" '$1==k {print $2 \"\\t\" $3; exit}' \"$f\")\n"
                   "[ -n \"$ans\" ] || exit 0\n"
                   "printf '%b' \"$(printf '%s' \"$ans\" | /usr/bin/cut -f2)\"\n"
                   "exit \"$(printf '%s' \"$ans\" | /usr/bin/cut -f1)\"\n");
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }
  void remove(const std::string& name) { std::filesystem::remove(dir_ / name); }

  // The command line "name args..." exits with `status` after printing `out` (\n escapes allowed).
  void answer(const std::string& command_line, int status, const std::string& out) {
    answers_[command_line] = {status, out};
    std::string text;
    for (const auto& [k, v] : answers_) text += k + "\t" + std::to_string(v.first) + "\t" + v.second + "\n";
    write_text(dir_ / "answers", text);
  }

  // Every call so far, one "name args..." per entry.
  std::vector<std::string> calls() const { return split_terminated(read_text(log_path()), '\n'); }

  std::filesystem::path log_path() const { return dir_ / "calls.log"; }
  const std::filesystem::path& dir() const { return dir_.path; }
  // PATH as it was before the stubs replaced it, for helpers a test runs itself.
  const std::string& outer_path() const { return path_env_.old; }

 private:
  TempDir dir_;
  ScopedEnv path_env_;
  std::map<std::string, std::pair<int, std::string>> answers_;
};

}  // namespace ulmaro::testing
