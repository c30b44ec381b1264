// The gateway's command-line children: each leads a session of its own (a signal to the group
// reaches whatever it started, such as the doctor's own helpers) and carries a mark in its
// environment, which a later start reads from /proc when a killed application left one running.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>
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

namespace {

// This user's processes in the process table, each with its stat; the own process left out.
std::vector<std::pair<pid_t, ProcessStat>> own_users_processes() {
  std::vector<std::pair<pid_t, ProcessStat>> out;
  const std::string root = supervisor_settings().proc.string();
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir(root.c_str()), ::closedir);
  if (!proc) return out;
  while (dirent* entry = ::readdir(proc.get())) {
    auto pid = pid_of(entry->d_name);
    if (!pid || *pid == ::getpid()) continue;
    // Only this user's processes: another user's children write another home.
    struct stat st;
    if (::stat((root + "/" + entry->d_name).c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    if (auto process = running_process(*pid)) out.emplace_back(*pid, *process);
  }
  return out;
}

}  // namespace

int end_gateway_children(GatewayChildren which) {
  const std::string own = own_mark();
  const pid_t own_group = ::getpgrp();
  const std::string root = supervisor_settings().proc.string();
  // Each found child with whether its whole group is signalled and whose mark it carries.
  struct Found {
    StopTarget target;
    bool whole_group;
    std::string mark;
  };
  std::vector<Found> found;
  for (const auto& [pid, process] : own_users_processes()) {
    auto environ = read_file(root + "/" + std::to_string(pid) + "/environ", kMaxEnviron);
    if (environ.err != 0) continue;
    auto mark = mark_in(environ.bytes);
    if (!mark) continue;
    if ((which == GatewayChildren::Own && *mark != own) || (which == GatewayChildren::Others && *mark == own))
      continue;
    // A leader's group holds what it started, even a helper that dropped the mark; our own group
    // (a child that never got a session of its own) is never signalled as a whole.
    found.push_back({StopTarget{std::to_string(pid), pid, process},
                     process.group == pid && process.group != own_group, *mark});
  }
  auto whole_group = [&](const StopTarget& t) {
    return std::any_of(found.begin(), found.end(),
                       [&](const Found& f) { return f.target.pid == t.pid && f.whole_group; });
  };
  // SIGCONT after the SIGTERM: a stopped process acts on it only once continued.
  auto terminate = [&](const StopTarget& t, bool group) {
    ::kill(group ? -t.pid : t.pid, SIGTERM);
    ::kill(group ? -t.pid : t.pid, SIGCONT);
  };
  auto killed = stop_cleanly(
      [&] {
        std::vector<StopTarget> targets;
        for (const auto& f : found) targets.push_back(f.target);
        return targets;
      }(),
      [&](const StopTarget& t) {
        const bool group = whole_group(t);
        terminate(t, group);
        const auto& mark = std::find_if(found.begin(), found.end(), [&](const Found& f) {
                             return f.target.pid == t.pid;
                           })->mark;
        log::info(log::gateway_module, "end_gateway_children: killed {} {} (started by {})",
                  group ? "group" : "pid", t.pid, mark);
      },
      [&](const StopTarget& t) {
        ::kill(whole_group(t) ? -t.pid : t.pid, SIGKILL);
        log::warn(log::gateway_module, "end_gateway_children: {} still running {} ms after SIGTERM, SIGKILL",
                  t.pid, supervisor_settings().stop_grace.count());
      });
  // What a group's leader started and left behind when it ended on SIGTERM gets its own SIGTERM and
  // grace; a group that was killed went as a whole.
  std::vector<StopTarget> remnants;
  std::map<pid_t, pid_t> remnant_group;
  for (const auto& [pid, process] : own_users_processes()) {
    auto leader = std::find_if(found.begin(), found.end(), [&](const Found& f) {
      return f.whole_group && f.target.pid == process.group;
    });
    if (leader == found.end() ||
        std::any_of(found.begin(), found.end(), [&](const Found& f) { return f.target.pid == pid; }))
      continue;
    if (std::any_of(killed.begin(), killed.end(),
                    [&](const StopTarget& k) { return k.pid == process.group; }))
      continue;
    remnants.push_back(StopTarget{std::to_string(pid), pid, process});
    remnant_group[pid] = process.group;
  }
  stop_cleanly(
      remnants,
      [&](const StopTarget& t) {
        terminate(t, false);
        log::info(log::gateway_module, "end_gateway_children: pid {} left of group {}, SIGTERM", t.pid,
                  remnant_group[t.pid]);
      },
      [&](const StopTarget& t) {
        ::kill(t.pid, SIGKILL);
        log::warn(log::gateway_module,
                  "end_gateway_children: pid {} left of group {} still running {} ms after SIGTERM, SIGKILL",
                  t.pid, remnant_group[t.pid], supervisor_settings().stop_grace.count());
      });
  return static_cast<int>(found.size());
}

}  // namespace ulmaro
