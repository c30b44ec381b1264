// Repair scripts: which are available, and how one is opened in a terminal. The terminals are
// recording stubs on a PATH that holds nothing else.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "gateway/supervisor/supervisor.hpp"
#include "support/build_paths.hpp"
#include "support/environment.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct FakeExecutable {
  explicit FakeExecutable(const fs::path& exe) { supervisor_settings().executable = exe; }
  ~FakeExecutable() { supervisor_settings().executable.reset(); }
};

// Programs that write their arguments (NUL-separated) to "<name>.argv" in the stub folder.
struct Terminals {
  TempDir dir;
  ScopedEnv path{"PATH", dir.path.c_str()};
  explicit Terminals(std::initializer_list<std::string> names) {
    for (const auto& n : names) {
      write_text(dir / n, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + (dir / (n + ".argv.tmp")).string() +
                              "'\n/bin/mv '" + (dir / (n + ".argv.tmp")).string() + "' '" +
                              (dir / (n + ".argv")).string() + "'\n");
      fs::permissions(dir / n, fs::perms::owner_all);
    }
  }
  // The arguments the stub received; it runs detached, so wait for it to have written them.
  std::vector<std::string> argv(const std::string& name) const {
    for (int i = 0; i < 1000 && !fs::exists(dir / (name + ".argv")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return split_terminated(read_text(dir / (name + ".argv")), '\0');
  }
};

const std::string kSuccess = "已启动修复脚本，请在弹出的终端窗口里按提示操作。";

}  // namespace

TEST(RepairScripts, StatusListsScriptsInTableOrder) {
  TempHome t{{.home = "home"}};
  FakeExecutable exe(t / "app/ulmaro");
  Terminals none({});
  EXPECT_EQ(get_support_status(),
            json::parse(R"({"actions":[],"available":false,"dir":null,"terminal":false})"));

  fs::create_directories(t / "app/support");
  EXPECT_EQ(get_support_status(), json({{"actions", json::array()},
                                        {"available", true},
                                        {"dir", (t / "app/support").string()},
                                        {"terminal", false}}));

  write_text(t / "app/support/fix-openclaw-leftover.sh", "");
  write_text(t / "elsewhere.sh", "");
  fs::create_symlink(t / "elsewhere.sh", t / "app/support/fix-gateway-restart.sh");  // links are followed
  fs::create_directories(t / "app/support/fix-gateway-medium.sh");                   // not a regular file
  write_text(t / "app/support/fix-gateway-severe", "");                              // no ".sh"
  EXPECT_EQ(get_support_status()["actions"], json::parse(R"(["restart","leftover"])"));

  auto l = support_script_path(t / "app/support", "leftover");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->program, "bash");
  EXPECT_EQ(l->args, std::vector<std::string>{(t / "app/support/fix-openclaw-leftover.sh").string()});
  EXPECT_FALSE(support_script_path(t / "app/support", "Restart"));
}

TEST(RepairScripts, FallsThroughTerminalsToXterm) {
  TempHome t{{.home = "home"}};
  FakeExecutable exe(t / "app/ulmaro");
  write_text(t / "app/support/fix-gateway-restart.sh", "");
  Terminals terms({"xterm", "bash"});

  auto r = run_support_fix("restart");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, kSuccess);
  EXPECT_EQ(terms.argv("xterm"),
            (std::vector<std::string>{"-e", "bash", (t / "app/support/fix-gateway-restart.sh").string()}));
  EXPECT_FALSE(fs::exists(terms.dir / "bash.argv")) << "bash alone only without any terminal";
}

TEST(RepairScripts, Xfce4TerminalGetsThePathQuotedAsOneWord) {
  TempHome t{{.home = "home"}};
  // A folder name that a command-line split would otherwise break apart or misread.
  fs::path app = t / "my app's $(x)";
  FakeExecutable exe(app / "ulmaro");
  write_text(app / "support/fix-openclaw-config.sh", "");
  Terminals terms({"xfce4-terminal", "bash"});

  ASSERT_TRUE(run_support_fix("config").ok());
  auto argv = terms.argv("xfce4-terminal");
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_EQ(argv[0], "-e");
  // Split the way a shell splits words, the command is bash and the unchanged path.
  auto split = run({"/bin/sh", "-c", "eval \"set -- $1\"; printf '%s|' \"$@\"", "sh", argv[1]});
  EXPECT_EQ(split.out, "bash|" + (app / "support/fix-openclaw-config.sh").string() + "|");
}

TEST(RepairScripts, WithoutATerminalNothingRunsAndTheAnswerSaysWhy) {
  TempHome t{{.home = "home"}};
  // A folder name with a quote and a space: the command offered for running it by hand keeps it one word.
  fs::path app = t / "my app's";
  FakeExecutable exe(app / "ulmaro");
  write_text(app / "support/fix-minimax-401-key.sh", "");
  Terminals only_bash({"bash"});
  EXPECT_EQ(get_support_status()["terminal"], false);

  auto r = run_support_fix("key401");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "未找到可用的终端程序（x-terminal-emulator、gnome-terminal、konsole、xfce4-terminal 或 "
            "xterm），修复脚本没有运行。"
            "请安装其中一个后重试，或在终端里手动运行：bash '" +
                t.path.string() + "/my app'\\''s/support/fix-minimax-401-key.sh'");
  // The script would have asked its questions where nobody sees them: it was not started.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(only_bash.dir / "bash.argv"));

  Terminals konsole({"konsole"});
  EXPECT_EQ(get_support_status()["terminal"], true);
}

TEST(RepairScripts, UnknownActionOrNoSupportFolder) {
  TempHome t{{.home = "home"}};
  FakeExecutable exe(t / "app/ulmaro");
  Terminals terms({"xterm"});
  EXPECT_EQ(run_support_fix("restart").error(), "未找到修复脚本目录（support）");

  // The configuration directory's support folder counts too.
  write_text(t / "home/.ulmaro/support/fix-gateway-restart.sh", "");
  EXPECT_EQ(run_support_fix("Restart").error(), "未找到动作对应的修复脚本：Restart");
  EXPECT_EQ(run_support_fix("medium").error(), "未找到动作对应的修复脚本：medium");
  EXPECT_FALSE(fs::exists(terms.dir / "xterm.argv"));
}

TEST(RepairScripts, ThroughTheCommandDriver) {
  TempDir home;
  write_text(home / ".ulmaro/support/fix-gateway-restart.sh", "");
  Terminals terms({"xterm"});
  auto r =
      run({ULMARO_CMD, "run_support_fix", R"({"action":"restart"})"}, {}, {"HOME=" + home.path.string()});
  EXPECT_EQ(json::parse(r.out), json({{"ok", true}, {"value", kSuccess}})) << r.err;
  EXPECT_EQ(
      terms.argv("xterm"),
      (std::vector<std::string>{"-e", "bash", (home / ".ulmaro/support/fix-gateway-restart.sh").string()}));

  r = run({ULMARO_CMD, "run_support_fix", R"({"action":"nope"})"}, {}, {"HOME=" + home.path.string()});
  EXPECT_EQ(json::parse(r.out), json({{"ok", false}, {"error", "未找到动作对应的修复脚本：nope"}}));
}

TEST(GatewayDiag, StateBeforeAnyConnection) {
  TempDir home;
  auto r = run({ULMARO_CMD, "get_gateway_diag"}, {}, {"HOME=" + home.path.string()});
  EXPECT_EQ(r.out, "{\"ok\":true,\"value\":{\"lastError\":null,\"state\":\"Disconnected\"}}\n") << r.err;
}
