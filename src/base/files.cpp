#include "base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/sys.hpp"

namespace ulmaro {

namespace fs = std::filesystem;

std::optional<fs::path> user_home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  // getpwuid_r: this runs on worker threads too.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? size : 16384);
  passwd pw{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE) buf.resize(buf.size() * 2);
  if (found && found->pw_dir && *found->pw_dir) return fs::path(found->pw_dir);
  return std::nullopt;
}

namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

FileBytes read_file(const fs::path& path) {
  FileBytes r;
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) {
    r.err = errno;
    r.missing = r.err == ENOENT;
    return r;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.err = errno;
      r.bytes.clear();
      return r;
    }
    if (n == 0) break;
    r.bytes.append(buf, static_cast<std::size_t>(n));
  }
  return r;
}

Result<void> write_file_in_place(const fs::path& path, std::string_view bytes, mode_t create_mode) {
  Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, create_mode)};
  if (f.fd < 0) return error(sys_error(errno));
  if (!write_all(f.fd, bytes)) return error(sys_error(errno));
  int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return error(sys_error(errno));
  return {};
}

Result<void> create_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  int err = errno;
  struct stat st;
  if (err == EEXIST) {
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return error(sys_error(err));
  }
  if (err != ENOENT) return error(sys_error(err));
  fs::path parent = dir.parent_path();
  if (parent.empty() || parent == dir) return error(sys_error(err));
  if (auto r = create_dirs(parent); !r) return r;
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  err = errno;
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return error(sys_error(err));
}

namespace {

// Everything left to read from one descriptor, written to the other; errno of the failure or 0.
int copy_bytes(int in, int out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (!write_all(out, std::string_view(buf, static_cast<std::size_t>(n)))) return errno;
  }
}

Result<void> copy_file(const fs::path& from, const fs::path& to, mode_t mode) {
  Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return error(sys_error(errno));
  Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 07777)};
  if (out.fd < 0) return error(sys_error(errno));
  if (int err = copy_bytes(in.fd, out.fd)) return error(sys_error(err));
  // An existing target keeps its old mode through O_TRUNC; copy the source's bits as well.
  if (::fchmod(out.fd, mode & 07777) != 0) return error(sys_error(errno));
  return {};
}

}  // namespace

Result<void> copy_dir_recursive(const fs::path& from, const fs::path& to) {
  if (auto r = create_dirs(to); !r) return r;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(from.c_str()), ::closedir);
  if (!dir) return error(sys_error(errno));
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(dir.get());
    if (!e) {
      if (errno != 0) return error(sys_error(errno));
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    fs::path src = from / e->d_name, dst = to / e->d_name;
    struct stat st;
    if (::lstat(src.c_str(), &st) != 0) return error(sys_error(errno));
    if (S_ISREG(st.st_mode)) {
      if (auto r = copy_file(src, dst, st.st_mode); !r) return r;
    } else if (S_ISDIR(st.st_mode)) {
      if (auto r = copy_dir_recursive(src, dst); !r) return r;
    }
  }
  return {};
}

Result<void> copy_file_new(const fs::path& from, const fs::path& to) {
  Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return error(sys_error(errno));
  struct stat st;
  if (::fstat(in.fd, &st) != 0) return error(sys_error(errno));
  // The copy is made owner-only under a temporary name beside the target and linked into place
  // only when whole: a kill leaves no half-written target, and link() never replaces an entry.
  std::string tmp = (to.parent_path() / ("." + to.filename().string() + ".XXXXXX")).string();
  Fd out{::mkostemp(tmp.data(), O_CLOEXEC)};
  if (out.fd < 0) return error(sys_error(errno));
  int err = copy_bytes(in.fd, out.fd);
  if (!err && ::fchmod(out.fd, st.st_mode & 07777) != 0) err = errno;
  if (!err && ::fsync(out.fd) != 0) err = errno;
  if (!err && ::link(tmp.c_str(), to.c_str()) != 0) err = errno;
  ::unlink(tmp.c_str());
  if (err) return error(sys_error(err));
  return {};
}

}  // namespace ulmaro
