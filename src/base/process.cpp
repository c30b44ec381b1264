#include "base/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/fd.hpp"
#include "base/sys.hpp"

extern char** environ;

namespace ulmaro {

namespace {

std::atomic<bool> children_stdout_to_stderr{false};

bool is_executable_file(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::vector<std::string> child_environment(const EnvOverrides& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv = *e;
    auto eq = kv.find('=');
    std::string name(kv.substr(0, eq));
    if (!overrides.count(name)) env.emplace_back(kv);
  }
  for (const auto& [k, v] : overrides) env.push_back(k + "=" + v);
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The spawn attributes every child gets: empty signal mask, default dispositions.
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr(bool new_session) {
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }

  // Sets up one standard stream; Capture is handled by the caller with a pipe.
  void stream(int target, const ChildStdio& s) {
    switch (s.kind) {
      case ChildStdio::Inherit:
        if (target == 1 && children_stdout_to_stderr.load()) posix_spawn_file_actions_adddup2(&fa, 2, 1);
        break;
      case ChildStdio::Fd:
        if (s.fd >= 0) {
          posix_spawn_file_actions_adddup2(&fa, s.fd, target);
          break;
        }
        [[fallthrough]];
      default:
        posix_spawn_file_actions_addopen(&fa, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  void finish(const std::filesystem::path& cwd) {
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    // Whatever a library opened without close-on-exec stays behind too.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  }
};

Result<pid_t> spawn(std::string_view program, const std::vector<std::string>& args, const EnvOverrides& env,
                    FileActions& fa, bool new_session) {
  auto path = find_program(program);
  if (!path) return error(path.error());
  std::vector<std::string> argv{std::string(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  auto envs = child_environment(env);
  auto cargv = c_strings(argv);
  auto cenv = c_strings(envs);
  SpawnAttr attr(new_session);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path->c_str(), &fa.fa, &attr.attr, cargv.data(), cenv.data());
  if (rc != 0) return error(sys_error(rc));
  return pid;
}

// A write to a pipe whose reader has gone raises SIGPIPE at the writing thread: block it for the
// write and swallow the pending signal, so the process-wide disposition stays untouched.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t w = ::write(fd, data, size);
  int saved = errno;
  if (w < 0 && saved == EPIPE) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return w;
}

void wait_for(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

ChildExit child_exit(int st) {
  ChildExit e;
  if (WIFEXITED(st)) e.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) {
    e.signal = WTERMSIG(st);
    e.core_dumped = WCOREDUMP(st);
  }
  return e;
}

FileActions& stdio_actions(FileActions& fa, const SpawnOptions& options) {
  auto capture_as_null = [](ChildStdio s) { return s.kind == ChildStdio::Capture ? ChildStdio::null() : s; };
  fa.stream(0, capture_as_null(options.in));
  fa.stream(1, capture_as_null(options.out));
  fa.stream(2, capture_as_null(options.err));
  fa.finish(options.cwd);
  return fa;
}

}  // namespace

std::vector<std::filesystem::path> path_dirs(std::string_view path) {
  std::vector<std::filesystem::path> dirs;
  while (true) {
    auto colon = path.find(':');
    if (auto dir = path.substr(0, colon); !dir.empty()) dirs.emplace_back(dir);
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return dirs;
}

Result<std::filesystem::path> find_program(std::string_view name) {
  if (name.empty()) return error(sys_error(ENOENT));
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path p(name);
    if (::access(p.c_str(), X_OK) != 0) return error(sys_error(errno));
    return p;
  }
  const char* env = std::getenv("PATH");
  int last_err = ENOENT;
  for (const auto& dir : path_dirs(env ? env : "/usr/local/bin:/usr/bin:/bin")) {
    std::filesystem::path p = dir / name;
    if (is_executable_file(p)) return p;
    if (errno == EACCES) last_err = EACCES;
  }
  return error(sys_error(last_err));
}

void set_children_stdout_to_stderr(bool on) { children_stdout_to_stderr.store(on); }

namespace {

// The three pipes of a tool run: ours stay, the child's ends are closed once it has started.
struct ToolPipes {
  Fd in_r, in_w, out_r, out_w, err_r, err_w;
};

Result<void> open_pipes(ToolPipes& p) {
  Fd* ends[][2] = {{&p.in_r, &p.in_w}, {&p.out_r, &p.out_w}, {&p.err_r, &p.err_w}};
  for (auto& [r, w] : ends) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return error(sys_error(errno));
    r->reset(fds[0]);
    w->reset(fds[1]);
  }
  return {};
}

// Standard input from its pipe unless asked otherwise; each output into its pipe when captured,
// else as asked.
void tool_actions(FileActions& fa, const ToolPipes& p, const ToolOptions& options) {
  if (options.in.kind == ChildStdio::Capture)
    posix_spawn_file_actions_adddup2(&fa.fa, p.in_r.get(), 0);
  else
    fa.stream(0, options.in);
  if (options.out.kind == ChildStdio::Capture)
    posix_spawn_file_actions_adddup2(&fa.fa, p.out_w.get(), 1);
  else
    fa.stream(1, options.out);
  if (options.err.kind == ChildStdio::Capture)
    posix_spawn_file_actions_adddup2(&fa.fa, p.err_w.get(), 2);
  else
    fa.stream(2, options.err);
  fa.finish(options.cwd);
}

using Clock = std::chrono::steady_clock;

// Feeds the input and collects the captured outputs (up to `max_capture` bytes each) until every
// pipe of ours is closed, or until the deadline, which sets `timed_out`.
void exchange(ToolPipes& p, const std::string& input, std::size_t max_capture,
              const std::optional<Clock::time_point>& deadline, ToolOutput& r) {
  // Written without blocking, so a child that never reads cannot stall its own output.
  std::size_t written = 0;
  if (input.empty())
    p.in_w.reset();
  else
    ::fcntl(p.in_w.get(), F_SETFL, O_NONBLOCK);

  while (p.out_r.valid() || p.err_r.valid() || p.in_w.valid()) {
    pollfd fds[3];
    int n = 0;
    if (p.out_r.valid()) fds[n++] = {p.out_r.get(), POLLIN, 0};
    if (p.err_r.valid()) fds[n++] = {p.err_r.get(), POLLIN, 0};
    if (p.in_w.valid()) fds[n++] = {p.in_w.get(), POLLOUT, 0};
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        r.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left, 60'000));
    }
    int k = ::poll(fds, n, wait_ms);
    if (k < 0 && errno != EINTR) break;
    if (k <= 0) continue;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == p.in_w.get()) {
        ssize_t w = write_no_sigpipe(p.in_w.get(), input.data() + written, input.size() - written);
        if (w > 0) written += w;
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) p.in_w.reset();
        continue;
      }
      char buf[65536];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      bool is_out = fds[i].fd == p.out_r.get();
      if (got <= 0) {
        (is_out ? p.out_r : p.err_r).reset();
        continue;
      }
      std::string& sink = is_out ? r.out : r.err;
      if (sink.size() < max_capture)
        sink.append(buf, std::min<std::size_t>(static_cast<std::size_t>(got), max_capture - sink.size()));
    }
  }
  p.in_w.reset();
  p.out_r.reset();
  p.err_r.reset();
}

// Waits for the child and records how it ended. With nothing left to read it may still run (no
// output captured, or it closed its streams): the deadline holds for the wait as well, and a
// child still running at it is killed, with its process group when it leads one.
void reap(pid_t pid, bool group, const std::optional<Clock::time_point>& deadline, ToolOutput& r) {
  int st = 0;
  bool reaped = false;
  while (deadline && !r.timed_out && !reaped) {
    pid_t w = ::waitpid(pid, &st, WNOHANG);
    if (w == pid) {
      reaped = true;
    } else if (w < 0 && errno != EINTR) {
      break;
    } else if (Clock::now() >= *deadline) {
      r.timed_out = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Not yet waited for, so the id is still the child's and, as a session leader, its group's.
  if (r.timed_out) ::kill(group ? -pid : pid, SIGKILL);
  if (!reaped) wait_for(pid, st);
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
}

}  // namespace

Result<ToolOutput> run_tool(std::string_view program, const std::vector<std::string>& args,
                            const ToolOptions& options) {
  ToolPipes pipes;
  if (auto opened = open_pipes(pipes); !opened) return error(opened.error());
  FileActions fa;
  tool_actions(fa, pipes, options);
  auto pid = spawn(program, args, options.env, fa, options.new_session);
  if (!pid) return error(pid.error());
  pipes.in_r.reset();
  pipes.out_w.reset();
  pipes.err_w.reset();
  if (options.out.kind != ChildStdio::Capture) pipes.out_r.reset();
  if (options.err.kind != ChildStdio::Capture) pipes.err_r.reset();

  ToolOutput r;
  auto deadline = options.time_limit ? std::optional(Clock::now() + *options.time_limit) : std::nullopt;
  // Input not fed through the pipe: our end is closed at once, like an empty input.
  static const std::string none;
  exchange(pipes, options.in.kind == ChildStdio::Capture ? options.input : none, options.max_capture,
           deadline, r);
  reap(*pid, options.new_session, deadline, r);
  return r;
}

Result<pid_t> spawn_detached(std::string_view program, const std::vector<std::string>& args,
                             const SpawnOptions& options) {
  FileActions fa;
  auto pid = spawn(program, args, options.env, stdio_actions(fa, options), options.new_session);
  if (!pid) return pid;
  std::thread([p = *pid] {
    int st;
    wait_for(p, st);
  }).detach();
  return pid;
}

Result<pid_t> spawn_child(std::string_view program, const std::vector<std::string>& args,
                          const SpawnOptions& options) {
  FileActions fa;
  return spawn(program, args, options.env, stdio_actions(fa, options), options.new_session);
}

Result<std::optional<ChildExit>> try_wait_child(pid_t pid) {
  int st = 0;
  pid_t r;
  while ((r = ::waitpid(pid, &st, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r < 0) return error(sys_error(errno));
  if (r == 0) return std::optional<ChildExit>{};
  return std::optional<ChildExit>{child_exit(st)};
}

Result<ChildExit> wait_child(pid_t pid) {
  int st = 0;
  pid_t r;
  while ((r = ::waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
  }
  if (r < 0) return error(sys_error(errno));
  return child_exit(st);
}

std::string exit_status_text(const ChildExit& exit) {
  if (exit.signal == 0) return fmt::format("exit status: {}", exit.status);
  const char* abbrev = ::sigabbrev_np(exit.signal);
  std::string text = abbrev ? fmt::format("signal: {} (SIG{})", exit.signal, abbrev)
                            : fmt::format("signal: {}", exit.signal);
  if (exit.core_dumped) text += " (core dumped)";
  return text;
}

std::string exit_status_text(const ToolOutput& output) {
  return exit_status_text(ChildExit{output.status, output.signal});
}

}  // namespace ulmaro
