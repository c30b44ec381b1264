// The elevation step, with a stand-in pkexec that records its arguments and then runs them without
// any elevation, so the script itself decides the exit status and output.
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "sysperm/sysperm.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
namespace fs = std::filesystem;

namespace {

struct FakePkexec {
  TempDir dir;
  fs::path program = dir / "pkexec";
  FakePkexec() {
    write_text(program,
               "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + (dir / "argv").string() + "'\nexec \"$@\"\n");
    fs::permissions(program, fs::perms::owner_all);
  }
  std::vector<std::string> argv() const { return split_terminated(read_text(dir / "argv"), '\0'); }
};

}  // namespace

TEST(RunAsRoot, ExitStatusesBecomeTaggedTexts) {
  FakePkexec pkexec;
  const std::pair<std::string, std::string> cases[] = {
      {"exit 127",
       "SYSPERM_NO_AGENT: "
       "无法弹出系统密码框（当前会话没有图形认证代理）。\n请退出后从桌面图标重新打开乌玛罗。"
       "（exit=127）\n"},
      {"exit 126", "SYSPERM_CANCELLED: 用户取消了授权（exit=126）\n"},
      {"echo '  out  '; printf ' \\n' >&2; exit 3", "SYSPERM_FAILED: 提权失败（exit=3）\nstdout: out"},
      {"echo SUDOERS_SYNTAX_ERROR >&2; echo x; exit 10",
       "SYSPERM_FAILED: 提权失败（exit=10）\nstderr: SUDOERS_SYNTAX_ERROR\nstdout: x"},
      {"echo bad >&2; kill -9 $$", "SYSPERM_FAILED: 提权失败（exit=-1）\nstderr: bad\n"},
  };
  for (const auto& [script, want] : cases) {
    auto r = run_as_root(script, pkexec.program);
    ASSERT_FALSE(r.ok()) << script;
    EXPECT_EQ(r.error(), want) << script;
  }
  EXPECT_TRUE(run_as_root("echo SYSPERM_OK", pkexec.program).ok());
}

TEST(RunAsRoot, ScriptIsOneArgumentNeverReparsed) {
  FakePkexec pkexec;
  const std::string script = "printf '%s' \"a b\" >/dev/null\necho \"it's\" | cat\n";
  ASSERT_TRUE(run_as_root(script, pkexec.program).ok());
  EXPECT_EQ(pkexec.argv(), (std::vector<std::string>{"/bin/sh", "-c", script}));
}

TEST(RunAsRoot, MissingPkexecSaysSo) {
  TempDir t;
  auto r = run_as_root("true", t / "pkexec");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "调用 pkexec 失败（可能未安装 pkexec）: No such file or directory (os error 2)");
}

TEST(RunAsRoot, CapturedOutputsAreBounded) {
  FakePkexec pkexec;
  // 200 KiB on each stream: the text keeps at most 64 KiB of each, and the script is never stalled.
  auto r =
      run_as_root("head -c 204800 /dev/zero | tr '\\0' e >&2; head -c 204800 /dev/zero | tr '\\0' o; exit 1",
                  pkexec.program);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "SYSPERM_FAILED: 提权失败（exit=1）\nstderr: " + std::string(65536, 'e') +
                           "\nstdout: " + std::string(65536, 'o'));
}
