// Stopping processes cleanly: SIGTERM first, SIGKILL only after a grace spent waiting on their ends.
#include "gateway/supervisor/stopping.hpp"

#include <charconv>
#include <chrono>
#include <sstream>
#include <thread>

#include "base/files.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace ulmaro {

namespace {

// A stat line is a few hundred bytes; the command name in it at most 64.
constexpr std::size_t kMaxStat = 4096;
// How often the ends are looked at while the grace runs: a process we cannot wait for as its parent
// shows its end only in its stat file.
constexpr auto kEndPoll = std::chrono::milliseconds(20);

}  // namespace

std::optional<ProcessStat> running_process(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto stat = read_file(supervisor_settings().proc / std::to_string(pid) / "stat", kMaxStat);
  if (stat.err != 0) return std::nullopt;
  // The command name may hold anything, ")" included: the fields start after the last one.
  auto close = stat.bytes.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.bytes.substr(close + 1));
  std::string state, field;
  ProcessStat out;
  if (!(fields >> state >> out.parent >> out.group) || state == "Z" || state == "X") return std::nullopt;
  // "t" is a stop under a debugger, which SIGCONT does not end.
  out.stopped = state == "T";
  // Fields 6 to 21 (session to the interval timer), then the start time.
  for (int i = 6; i <= 21; ++i)
    if (!(fields >> field)) return std::nullopt;
  if (!(fields >> out.start)) return std::nullopt;
  return out;
}

StopTarget stop_target(std::string token, pid_t pid) { return {std::move(token), pid, running_process(pid)}; }

bool still_running(const StopTarget& target) {
  if (!target.seen) return false;
  auto now = running_process(target.pid);
  return now && now->start == target.seen->start;
}

bool stopped_by_signal(const StopTarget& target) {
  if (!target.seen) return false;
  auto now = running_process(target.pid);
  return now && now->start == target.seen->start && now->stopped;
}

std::vector<StopTarget> stop_cleanly(const std::vector<StopTarget>& targets,
                                     const std::function<void(const StopTarget&)>& terminate,
                                     const std::function<void(const StopTarget&)>& kill) {
  for (const auto& t : targets) terminate(t);
  const auto deadline = std::chrono::steady_clock::now() + supervisor_settings().stop_grace;
  std::vector<StopTarget> left;
  for (;;) {
    left.clear();
    for (const auto& t : targets)
      if (still_running(t)) left.push_back(t);
    if (left.empty() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kEndPoll);
  }
  for (const auto& t : left) kill(t);
  return left;
}

}  // namespace ulmaro
