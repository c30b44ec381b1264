#include "app/host_utils.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/sys.hpp"
#include "commands/app_context.hpp"

namespace ulmaro {

namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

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

  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return error("read failed: " + sys_error(errno));
  // Files such as /dev/zero report a size of 0 and never end: the read itself is bounded.
  std::string data;
  data.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == data.size()) {
      if (got > limit) return too_large(got);
      data.resize(std::min<std::uint64_t>(std::max<std::size_t>(data.size() * 2, 65536), limit + 1));
    }
    ssize_t n = ::read(f.fd, data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error("read failed: " + sys_error(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) return too_large(got);
  data.resize(got);
  return base64_encode(data);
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
  Fd f{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (f.fd < 0) return error("写入失败: " + sys_error(errno));
  std::size_t off = 0;
  while (off < content.size()) {
    ssize_t n = ::write(f.fd, content.data() + off, content.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error("写入失败: " + sys_error(errno));
    }
    off += static_cast<std::size_t>(n);
  }
  return target;
}

std::string get_app_version() {
  return app_context::version.empty() ? "0.0.0" : std::string(app_context::version);
}

}  // namespace ulmaro
