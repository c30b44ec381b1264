// Running root scripts through polkit's pkexec.
#include <fmt/format.h>

#include "base/process.hpp"
#include "base/text.hpp"
#include "sysperm/sysperm.hpp"

namespace ulmaro {

Result<void> run_as_root(const std::string& script, const std::filesystem::path& pkexec) {
  // The script is one argument of its own: nothing outside it is ever parsed by a shell.
  auto r = run_tool(pkexec.string(), {"/bin/sh", "-c", script});
  if (!r) return error(fmt::format("调用 pkexec 失败（可能未安装 pkexec）: {}", r.error()));
  if (r->status == 0) return {};

  const char* tag;
  const char* message;
  switch (r->status) {
    case 127:  // pkexec could not get an authorisation (no graphical agent in this session)
      tag = "SYSPERM_NO_AGENT";
      message = "无法弹出系统密码框（当前会话没有图形认证代理）。\n请退出后从桌面图标重新打开乌玛罗。";
      break;
    case 126:  // the user dismissed the password dialog
      tag = "SYSPERM_CANCELLED";
      message = "用户取消了授权";
      break;
    default:
      tag = "SYSPERM_FAILED";
      message = "提权失败";
  }
  std::string text = fmt::format("{}: {}（exit={}）\n", tag, message, r->status);
  if (auto err = trim_text(r->err); !err.empty()) text += fmt::format("stderr: {}\n", err);
  if (auto out = trim_text(r->out); !out.empty()) text += fmt::format("stdout: {}", out);
  return error(text);
}

}  // namespace ulmaro
