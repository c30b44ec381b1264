// Stopping processes cleanly: SIGTERM, a wait on their ends, SIGKILL to what still runs. The gateway
// counts a stop by SIGTERM as a finished boot and a kill as an unclean one; three unclean boots in five
// minutes and it stops starting its channel accounts.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ulmaro {

// A process as its stat line under supervisor_settings().proc shows it while it runs (a zombie has
// ended): its parent, its process group, whether a signal stopped it (SIGSTOP, SIGTSTP: it acts on
// SIGTERM only once continued) and the clock tick it started at, which tells a reused id from the
// process.
struct ProcessStat {
  pid_t parent = 0;
  pid_t group = 0;
  bool stopped = false;
  unsigned long long start = 0;
};
std::optional<ProcessStat> running_process(pid_t pid);

// One process to stop: `pid` as `token` names it (a tool's output, handed on as read) and its stat
// when it was chosen (nothing when it could not be read: then it is signalled, but not waited for).
struct StopTarget {
  std::string token;
  pid_t pid = 0;
  std::optional<ProcessStat> seen;
};
StopTarget stop_target(std::string token, pid_t pid);

// Whether the target is the same process, still running.
bool still_running(const StopTarget& target);
// Whether the target is the same process, stopped by a signal: a SIGTERM sent to it waits until it
// is continued (SIGCONT), and it would otherwise end only by the SIGKILL after the grace.
bool stopped_by_signal(const StopTarget& target);

// `terminate` each target (SIGTERM), then waits until every one has ended, at most
// supervisor_settings().stop_grace, and `kill` each that still runs (SIGKILL). Answers the targets
// that had to be killed.
std::vector<StopTarget> stop_cleanly(const std::vector<StopTarget>& targets,
                                     const std::function<void(const StopTarget&)>& terminate,
                                     const std::function<void(const StopTarget&)>& kill);

}  // namespace ulmaro
