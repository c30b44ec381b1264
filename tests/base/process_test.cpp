#include "base/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/environment.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro;
using ulmaro::testing::ScopedEnv;
using ulmaro::testing::TempDir;
using ulmaro::testing::write_text;

namespace {

std::string status_field(const std::string& status, const std::string& name) {
  auto at = status.find("\n" + name + ":");
  if (at == std::string::npos) return {};
  auto start = status.find_first_not_of(" \t", at + name.size() + 2);
  return status.substr(start, status.find('\n', start) - start);
}

void make_script(const std::filesystem::path& p, const std::string& body) {
  write_text(p, "#!/bin/sh\n" + body);
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);
}

}  // namespace

TEST(Process, CapturesOutputErrorAndStatusAndFeedsInput) {
  ToolOptions hello;
  hello.input = "hello\n";
  auto r = run_tool("sh", {"-c", "cat; echo err >&2; exit 3"}, hello);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "hello\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->status, 3);
  EXPECT_FALSE(r->timed_out);

  // Input larger than a pipe buffer while the child writes as much back must not deadlock.
  std::string big(1 << 20, 'x');
  ToolOptions big_input;
  big_input.input = big;
  auto echo = run_tool("cat", {}, big_input);
  ASSERT_TRUE(echo.ok());
  EXPECT_EQ(echo->out.size(), big.size());

  // A child that never reads its input does not bring us down with SIGPIPE.
  auto deaf = run_tool("true", {}, big_input);
  ASSERT_TRUE(deaf.ok());
  EXPECT_EQ(deaf->status, 0);
}

TEST(Process, ProgramThatCannotStartIsAnErrorWithTheSystemError) {
  auto r = run_tool("ulmaro-no-such-tool", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(run_tool("/nonexistent/tool", {}).ok());
}

TEST(Process, TimeLimitKillsTheChild) {
  // Whether the child's output is read or not, and whether it closed its streams or not.
  ToolOptions captured, discarded, closed;
  discarded.out = discarded.err = ChildStdio::null();
  std::pair<ToolOptions*, std::vector<std::string>> cases[] = {
      {&captured, {"-c", "exec sleep 30"}},
      {&discarded, {"-c", "exec sleep 30"}},
      {&closed, {"-c", "exec sleep 30 >&- 2>&-"}},
  };
  for (auto& [opts, args] : cases) {
    opts->time_limit = std::chrono::milliseconds(100);
    auto r = run_tool("sh", args, *opts);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->timed_out) << args[1];
    EXPECT_EQ(r->signal, SIGKILL) << args[1];
    EXPECT_EQ(r->status, -1);
  }
}

TEST(Process, ChildStartsWithThreeDescriptorsEmptyMaskAndDefaultDispositions) {
  // A descriptor opened without close-on-exec, a blocked and an ignored signal in the parent.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  ASSERT_EQ(::dup2(leaky, 40), 40);
  // ls lists its own descriptors: 0-2 and the one it reads the folder with.
  auto fds = run_tool("sh", {"-c", "exec ls /proc/self/fd"});
  ASSERT_TRUE(fds.ok());
  EXPECT_EQ(fds->out, "0\n1\n2\n3\n");
  // Each status is read by the spawned process itself (cat exec'd, the shell's own read loop): a shell
  // waiting for a child blocks signals meanwhile and would show that mask, not the one it started with.
  auto status = run_tool("sh", {"-c", "exec cat /proc/self/status"});
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status_field(status->out, "SigBlk"), "0000000000000000");
  // Signals 32 and 33 are the C library's own, which the spawn leaves ignored; exec'd programs
  // set them up themselves. Every ordinary signal is at its default.
  EXPECT_EQ(std::stoull(status_field(status->out, "SigIgn"), nullptr, 16) & ~0x180000000ull, 0u);

  TempDir dir;
  SpawnOptions in_dir;
  in_dir.cwd = dir.path;
  auto pid =
      spawn_detached("sh",
                     {"-c",
                      "while IFS= read -r l; do printf '%s\\n' \"$l\"; done < /proc/$$/status > status; "
                      "exec ls /proc/self/fd > fds"},
                     in_dir);
  ASSERT_TRUE(pid.ok());
  for (int i = 0; i < 3000 && ulmaro::testing::read_text(dir / "fds").size() < 8; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ulmaro::testing::read_text(dir / "fds"), "0\n1\n2\n3\n");
  EXPECT_EQ(status_field(ulmaro::testing::read_text(dir / "status"), "SigBlk"), "0000000000000000");
  ::close(leaky);
  ::close(40);
}

TEST(Process, EmptyPathEntryNeverMeansTheWorkingDirectory) {
  TempDir cwd, bin;
  make_script(cwd / "ulmaro-probe-tool", "echo cwd\n");
  make_script(bin / "ulmaro-probe-tool", "echo bin\n");
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path);

  {
    ScopedEnv path("PATH", "::/nonexistent:");
    EXPECT_FALSE(find_program("ulmaro-probe-tool").ok());
    EXPECT_FALSE(run_tool("ulmaro-probe-tool", {}).ok());
  }
  {
    ScopedEnv path("PATH", (":/nonexistent::" + bin.path.string()).c_str());
    auto r = run_tool("ulmaro-probe-tool", {});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->out, "bin\n");
  }
  // A name with a slash is a path, relative ones to the working directory.
  auto rel = run_tool("./ulmaro-probe-tool", {});
  ASSERT_TRUE(rel.ok());
  EXPECT_EQ(rel->out, "cwd\n");
  std::filesystem::current_path(old);
}

TEST(Process, EnvironmentOverridesReplaceOnlyTheirNames) {
  ScopedEnv keep("ULMARO_KEEP", "kept");
  ScopedEnv over("ULMARO_OVER", "old");
  ToolOptions o;
  o.env = {{"ULMARO_OVER", "new"}, {"ULMARO_NEW", "added"}};
  auto r = run_tool("sh", {"-c", "echo $ULMARO_KEEP $ULMARO_OVER $ULMARO_NEW"}, o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "kept new added\n");
}

TEST(Process, DetachedChildLeadsItsOwnSessionAndIsReaped) {
  TempDir dir;
  int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  SpawnOptions o;
  o.out = ChildStdio::to_fd(out);
  auto pid = spawn_detached("sh", {"-c", "echo $$ $(cut -d' ' -f6 /proc/$$/stat)"}, o);
  ::close(out);
  ASSERT_TRUE(pid.ok());
  // Reaped by its waiter: no zombie stays behind once it has exited.
  auto proc = "/proc/" + std::to_string(*pid);
  for (int i = 0; i < 1000 && std::filesystem::exists(proc); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(std::filesystem::exists(proc));
  auto text = ulmaro::testing::read_text(dir / "out");
  EXPECT_EQ(text, std::to_string(*pid) + " " + std::to_string(*pid) + "\n");
}
