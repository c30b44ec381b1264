// The gateway's command-line children: each leads a session of its own (a signal to the group
// reaches whatever it started, such as the doctor's own helpers) and carries a mark in its
// environment, which a later start reads from /proc when a killed application left one running.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "base/log.hpp"
#include "gateway/supervisor/stopping.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace ulmaro {

namespace {

constexpr std::string_view kMark = "ULMARO_GATEWAY_CHILD";
// The environment of a process is at most a few hundred KiB in practice; more is not ours.
constexpr std::size_t kMaxEnviron = 4u << 20;

std::string own_mark() { return std::to_string(::getpid()); }

std::optional<pid_t> pid_of(std::string_view name) {
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The mark's value in an environment block ("NAME=value\0..."), if present.
std::optional<std::string> mark_in(std::string_view environ) {
  while (!environ.empty()) {
    auto end = environ.find('\0');
    std::string_view entry = environ.substr(0, end);
    if (entry.size() > kMark.size() && entry.starts_with(kMark) && entry[kMark.size()] == '=')
      return std::string(entry.substr(kMark.size() + 1));
    if (end == std::string_view::npos) break;
    environ.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

void as_gateway_child(ToolOptions& options) {
  options.env[std::string(kMark)] = own_mark();
  options.new_session = true;
}

void as_gateway_child(SpawnOptions& options) {
  options.env[std::string(kMark)] = own_mark();
  options.new_session = true;
}

int end_gateway_children(GatewayChildren which) {
  const std::string own = own_mark();
  const pid_t self = ::getpid();
  const pid_t own_group = ::getpgrp();
  const std::string root = supervisor_settings().proc.string();
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir(root.c_str()), ::closedir);
  if (!proc) return 0;
  // Each found child with whether its whole group is signalled and whose mark it carries.
  struct Found {
    StopTarget target;
    bool whole_group;
    std::string mark;
  };
  std::vector<Found> found;
  while (dirent* entry = ::readdir(proc.get())) {
    auto pid = pid_of(entry->d_name);
    if (!pid || *pid == self) continue;
    const std::string dir = root + "/" + entry->d_name;
    // Only this user's processes: another user's children write another home.
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    auto environ = read_file(dir + "/environ", kMaxEnviron);
    if (environ.err != 0) continue;
    auto mark = mark_in(environ.bytes);
    if (!mark) continue;
    if ((which == GatewayChildren::Own && *mark != own) || (which == GatewayChildren::Others && *mark == own))
      continue;
    // A leader's group holds what it started, even a helper that dropped the mark; our own group
    // (a child that never got a session of its own) is never signalled as a whole.
    pid_t group = ::getpgid(*pid);
    found.push_back({stop_target(entry->d_name, *pid), group == *pid && group != own_group, *mark});
  }
  auto signal = [&](const StopTarget& t, int sig) {
    const bool group = std::any_of(found.begin(), found.end(),
                                   [&](const Found& f) { return f.target.pid == t.pid && f.whole_group; });
    ::kill(group ? -t.pid : t.pid, sig);
    return group;
  };
  stop_cleanly(
      [&] {
        std::vector<StopTarget> targets;
        for (const auto& f : found) targets.push_back(f.target);
        return targets;
      }(),
      [&](const StopTarget& t) {
        const bool group = signal(t, SIGTERM);
        const auto& mark = std::find_if(found.begin(), found.end(), [&](const Found& f) {
                             return f.target.pid == t.pid;
                           })->mark;
        log::info(log::gateway_module, "end_gateway_children: killed {} {} (started by {})",
                  group ? "group" : "pid", t.pid, mark);
      },
      [&](const StopTarget& t) {
        signal(t, SIGKILL);
        log::warn(log::gateway_module, "end_gateway_children: {} still running {} ms after SIGTERM, SIGKILL",
                  t.pid, supervisor_settings().stop_grace.count());
      });
  // What a group's leader started and left behind when it ended: SIGTERM reached it with the leader.
  for (const auto& f : found)
    if (f.whole_group && !still_running(f.target) && ::kill(-f.target.pid, 0) == 0)
      ::kill(-f.target.pid, SIGKILL);
  return static_cast<int>(found.size());
}

}  // namespace ulmaro
