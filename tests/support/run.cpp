/*
 * Runs child programs for the tests through fork and exec. `run` builds the child's environment
 * from the current one plus overrides, wires three pipes to the child's stdin, stdout and stderr,
 * and pumps input and output with poll until both output pipes reach end of file; only then does
 * it reap the child. `start_with_first_line` forks a program found through PATH and reads its
 * stdout up to the first line feed, leaving the child running for the caller to stop.
 */
#include "support/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace ulmaro::testing {

RunResult run(const std::vector<std::string>& argv, const std::string& input,
              const std::vector<std::string>& env, const std::string& cwd) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps stray pipe ends out of the executed program; dup2 onto 0-2 clears the flag for
  // the three it needs. On failure the default result has status -1.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return {};

  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    bool replaced = false;
    for (const auto& o : env)
      if (kv.substr(0, kv.find('=') + 1) == o.substr(0, o.find('=') + 1)) replaced = true;
    if (!replaced) envs.push_back(kv);
  }
  envs.insert(envs.end(), env.begin(), env.end());
  // These pointers point into `argv` and `envs`, which stay alive until execve.
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // 126 for a bad working folder and 127 for a failed exec, so the caller can tell the two apart
    // by status.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);

  RunResult r;
  std::size_t written = 0;
  int wfd = in[1];
  // With no input, the write end is closed at once so the child reads end of file instead of
  // waiting.
  if (input.empty()) {
    ::close(wfd);
    wfd = -1;
  }
  bool out_open = true, err_open = true;
  // Draining both pipes in one poll loop stops a child that fills one pipe from stalling while the
  // other is read.
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out[0], POLLIN, 0};
    if (err_open) fds[n++] = {err[0], POLLIN, 0};
    if (wfd >= 0) fds[n++] = {wfd, POLLOUT, 0};
    if (::poll(fds, n, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == wfd) {
        ssize_t w = ::write(wfd, input.data() + written, input.size() - written);
        if (w > 0) written += w;
        // With SIGPIPE ignored, a child that closed its stdin makes write fail; the rest of the
        // input is then dropped.
        if (w < 0 || written == input.size()) {
          ::close(wfd);
          wfd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t k = ::read(fds[i].fd, buf, sizeof buf);
      // Zero (end of file) or an error closes only that stream; the loop ends when both are
      // closed.
      if (k <= 0) {
        (fds[i].fd == out[0] ? out_open : err_open) = false;
        continue;
      }
      (fds[i].fd == out[0] ? r.out : r.err).append(buf, k);
    }
  }
  if (wfd >= 0) ::close(wfd);
  ::close(out[0]);
  ::close(err[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

Started start_with_first_line(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  Started s;
  s.pid = ::fork();
  if (s.pid == 0) {
    ::dup2(fds[1], 1);
    ::execvp(cargv[0], cargv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') s.first_line += c;
  ::close(fds[0]);
  return s;
}

}  // namespace ulmaro::testing
