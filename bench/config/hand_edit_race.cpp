// Hand edits of openclaw.json saved while the application edits it: a child process saves a careful hand
// edit (read, change its own key, write a new file and rename it over the old one) every 15 ms while
// this process edits the file through edit_json_file every 5 ms, for 20 s. Before each of its saves,
// and once at the end, the child looks whether its previous edit is still in the file: a hand edit that
// is gone was written over. Prints the hand edits saved and lost, and our edits written, made again
// and given up.
//
//   build/bench/hand-edit-race [SECONDS] [HAND_MS] [OURS_MS] [--unchecked]
//
// --unchecked edits as the cycle did before the check before the rename (read, edit, replace), for
// comparison.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "base/files.hpp"
#include "base/json_file.hpp"
#include "gateway/configuration/configuration.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

long hand_value(const fs::path& file) {
  json doc = json::parse(slurp(file), nullptr, false);
  return doc.is_object() && doc.contains("hand") && doc["hand"].is_number_integer() ? doc["hand"].get<long>()
                                                                                    : -1;
}

// The child: a careful hand editor. Writes "saved lost last" to `out`.
int hand_editor(const fs::path& file, Clock::time_point until, std::chrono::milliseconds every, int out) {
  long saved = 0, lost = 0;
  const fs::path temp = file.parent_path() / "openclaw.json.hand-edit";
  for (auto next = Clock::now(); next < until; next += every) {
    std::this_thread::sleep_until(next);
    json doc = json::parse(slurp(file), nullptr, false);
    if (!doc.is_object()) continue;  // never: every writer renames a whole file into place
    if (saved > 0 && doc.value("hand", -1L) != saved) ++lost;
    doc["hand"] = ++saved;
    std::ofstream(temp, std::ios::binary) << doc.dump(2);
    fs::rename(temp, file);
  }
  char line[96];
  const int n = std::snprintf(line, sizeof line, "%ld %ld %ld\n", saved, lost, saved);
  return ::write(out, line, std::size_t(n)) == n ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 20;
  long hand_ms = 15, ours_ms = 5;
  bool unchecked = false;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--unchecked") {
      unchecked = true;
    } else if (positional == 0) {
      seconds = std::atof(argv[i]), ++positional;
    } else if (positional == 1) {
      hand_ms = std::atol(argv[i]), ++positional;
    } else {
      ours_ms = std::atol(argv[i]), ++positional;
    }
  }
  char dir_template[] = "/tmp/hand-edit-race-XXXXXX";
  if (!::mkdtemp(dir_template)) return 2;
  const fs::path home = dir_template;
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("OPENCLAW_HOME", home.c_str(), 1);
  const fs::path file = ulmaro::openclaw_json_path();
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << R"({"hand": 0, "ours": 0})";

  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return 2;
  const auto until =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::_exit(hand_editor(file, until, std::chrono::milliseconds(hand_ms), pipe_fds[1]));
  }
  ::close(pipe_fds[1]);

  long ours = 0, written = 0, again = 0, given_up = 0, failed = 0;
  for (auto next = Clock::now(); next < until; next += std::chrono::milliseconds(ours_ms)) {
    std::this_thread::sleep_until(next);
    ++ours;
    if (unchecked) {
      ulmaro::ConfigEditLock lock;
      ulmaro::JsonFile f = ulmaro::read_json_file(file, ulmaro::JsonSyntax::Json5);
      if (!f.ok()) {
        ++failed;
        continue;
      }
      f.value["ours"] = ours;
      if (ulmaro::atomic_write_json(file, f.value))
        ++written;
      else
        ++failed;
      continue;
    }
    int calls = 0;
    auto out = ulmaro::edit_json_file(file, {.atomic = true}, [&](json& doc) {
      ++calls;
      doc["ours"] = ours;
      return true;
    });
    again += calls - 1;
    if (out.written())
      ++written;
    else if (out.status == ulmaro::EditOutcome::KeptChanging)
      ++given_up;
    else
      ++failed;
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  char buf[96] = {};
  const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf - 1);
  long saved = 0, lost = 0, last = 0;
  if (n <= 0 || std::sscanf(buf, "%ld %ld %ld", &saved, &lost, &last) != 3) return 2;
  // The last hand edit too: nothing of ours may have written over it after the child ended.
  if (hand_value(file) != last) ++lost;
  std::printf("%s: %.0f s, hand edits every %ld ms, ours every %ld ms\n",
              unchecked ? "unchecked (read, edit, replace)" : "edit_json_file", seconds, hand_ms, ours_ms);
  std::printf("hand edits saved %ld, lost %ld\n", saved, lost);
  std::printf("our edits %ld: written %ld (made again %ld times), given up %ld, failed %ld\n", ours, written,
              again, given_up, failed);
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
