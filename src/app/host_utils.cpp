#include "app/host_utils.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "base/files.hpp"
#include "base/sys.hpp"
#include "commands/app_context.hpp"

namespace ulmaro {

namespace {

// The system calls take the path as a C string: a NUL would silently name another file.
Result<void> check_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) return error("path 不能包含空字符");
  return {};
}

}  // namespace

Result<std::string> read_file_base64(const std::string& path, std::uint64_t limit) {
  if (auto p = check_path(path); !p) return error(p.error());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return error("stat failed: " + sys_error(errno));
  auto too_large = [](std::uint64_t n) { return error("file too large: " + std::to_string(n) + " bytes"); };
  if (static_cast<std::uint64_t>(st.st_size) > limit) return too_large(st.st_size);

  // The user's own choice of file, devices included; the read stops past the limit and never waits
  // (a FIFO gives what is in it now).
  FileBytes f = read_file(path, static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX - 1)),
                          FinalLink::Follow, OtherFiles::ReadWithoutWaiting);
  if (f.err == EFBIG) return too_large(std::max<std::uint64_t>(st.st_size, limit + 1));
  if (f.err) return error("read failed: " + f.error);
  return base64_encode(f.bytes);
}

Result<std::string> write_file(const std::string& path, const std::string& content) {
  if (auto p = check_path(path); !p) return error(p.error());
  std::string target = path;
  if (target.rfind("~/", 0) == 0) {
    if (const char* home = env_or_null("HOME")) target = std::string(home) + target.substr(1);
  }
  std::filesystem::path p(target);
  if (p.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    if (ec) return error("创建目录失败: " + sys_error(ec.value()));
  }
  Fd f(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!f) return error("写入失败: " + sys_error(errno));
  if (int err = write_all(f.get(), content)) return error("写入失败: " + sys_error(err));
  return target;
}

std::string get_app_version() {
  return app_context::version.empty() ? "0.0.0" : std::string(app_context::version);
}

}  // namespace ulmaro
