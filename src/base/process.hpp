// Child processes: every program ulmaro starts goes through here.
//
// A child starts with descriptors 0-2 only, an empty signal mask and default signal dispositions,
// so a gateway that outlives the application never holds one of its files (the single-instance
// lock, the log files) and never inherits an ignored SIGPIPE or a blocked signal. Nothing here
// installs a SIGCHLD handler: the window toolkit owns that signal, so children are waited for by
// process id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace ulmaro {

// Variables set on the child on top of the inherited environment (an entry replaces the
// inherited variable of the same name; nothing else is removed).
using EnvOverrides = std::map<std::string, std::string>;

// Where one of the child's standard streams goes.
struct ChildStdio {
  enum Kind { Capture, Null, Inherit, Fd };
  Kind kind = Capture;
  int fd = -1;  // for Fd: duplicated onto the stream in the child; the caller keeps its own

  static ChildStdio capture() { return {Capture, -1}; }
  static ChildStdio null() { return {Null, -1}; }
  static ChildStdio inherit() { return {Inherit, -1}; }
  static ChildStdio to_fd(int fd) { return {Fd, fd}; }
};

struct ToolOptions {
  std::string input;  // written to standard input, which is then closed (empty: empty input)
  ChildStdio in = ChildStdio::capture();  // Capture: `input` as above; Inherit, Null or Fd otherwise
  EnvOverrides env;
  std::filesystem::path cwd;  // empty: the application's working directory
  // No limit when absent. At the limit the child is killed (SIGKILL) and `timed_out` is set.
  std::optional<std::chrono::milliseconds> time_limit;
  ChildStdio out = ChildStdio::capture();  // Capture, Null or Inherit
  ChildStdio err = ChildStdio::capture();
  // Captured bytes kept per stream; the rest is read and dropped, so the child never blocks.
  std::size_t max_capture = SIZE_MAX;
  // Leader of a session (and process group) of its own: the time limit then ends the whole group,
  // whatever the child started in turn.
  bool new_session = false;
};

struct ToolOutput {
  int status = -1;  // exit status; -1 when a signal ended the child
  int signal = 0;   // the signal that ended it, else 0
  bool timed_out = false;
  std::string out, err;  // captured bytes, unchanged

  bool success() const { return status == 0; }
};

// The folders of a PATH text in order: its non-empty entries (an empty entry would mean the working
// directory, which is never searched).
std::vector<std::filesystem::path> path_dirs(std::string_view path);

// The program a name stands for: a name with a "/" is taken as a path; otherwise each non-empty
// entry of PATH is tried in order (an empty entry never means the working directory), and with
// PATH unset "/usr/local/bin:/usr/bin:/bin". An error text when no executable file is found.
Result<std::filesystem::path> find_program(std::string_view name);

// Runs a program by name (through PATH) or by path and waits for it. An error (with the system
// error) only when it cannot be started; a non-zero exit is an ordinary output.
Result<ToolOutput> run_tool(std::string_view program, const std::vector<std::string>& args,
                            const ToolOptions& options = {});

// For a process whose own standard output is read by a machine (the command driver's JSON lines):
// every child that would inherit that output writes into our standard error instead, so nothing it
// prints mixes into those lines. Off unless set; captured, discarded or redirected output is kept.
void set_children_stdout_to_stderr(bool on);

struct SpawnOptions {
  EnvOverrides env;
  std::filesystem::path cwd;
  ChildStdio in = ChildStdio::null();  // Null, Inherit or Fd (Capture is taken as Null)
  ChildStdio out = ChildStdio::null();
  ChildStdio err = ChildStdio::null();
  bool new_session = true;  // leader of a session of its own, detached from our terminal
};

// Starts a program that is never waited for by the caller; a thread of its own reaps it when it
// exits, so it never lingers as a zombie. Answers its process id.
Result<pid_t> spawn_detached(std::string_view program, const std::vector<std::string>& args,
                             const SpawnOptions& options = {});

// How a child ended.
struct ChildExit {
  int status = -1;  // exit status; -1 when a signal ended the child
  int signal = 0;   // the signal that ended it, else 0
  bool core_dumped = false;
};

// Starts a program that the caller waits for itself, with try_wait_child or wait_child; no thread
// reaps it, so the caller must wait for it exactly once.
Result<pid_t> spawn_child(std::string_view program, const std::vector<std::string>& args,
                          const SpawnOptions& options = {});
// Without blocking: how the child ended, or nothing while it still runs. An error (with the
// system error) when asking fails.
Result<std::optional<ChildExit>> try_wait_child(pid_t pid);
// Blocks until the child has ended.
Result<ChildExit> wait_child(pid_t pid);

// How a child ended in the usual wording: "exit status: 1", "signal: 9 (SIGKILL)".
std::string exit_status_text(const ChildExit& exit);
std::string exit_status_text(const ToolOutput& output);

}  // namespace ulmaro
