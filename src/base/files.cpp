#include "base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/random.hpp"
#include "base/sys.hpp"

namespace ulmaro {

namespace fs = std::filesystem;

namespace {

// One field of this process's account entry; getpwuid_r: this runs on worker threads too.
std::optional<std::string> passwd_field(char* passwd::*field) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? size : 16384);
  passwd pw{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE) buf.resize(buf.size() * 2);
  if (found && found->*field && *(found->*field)) return std::string(found->*field);
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> user_home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  if (auto dir = passwd_field(&passwd::pw_dir)) return fs::path(*dir);
  return std::nullopt;
}

std::optional<std::string> account_login_name() { return passwd_field(&passwd::pw_name); }

namespace {

// Opens for reading with its status in `st`, or an empty Fd and errno. O_NONBLOCK: opening a FIFO
// would otherwise wait for a writer, and a read of one gives what is there now.
Fd open_without_waiting(const fs::path& path, FinalLink link, struct stat& st) {
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (link == FinalLink::Never ? O_NOFOLLOW : 0);
  Fd f(::open(path.c_str(), flags));
  if (f && ::fstat(f.get(), &st) != 0) {
    int err = errno;
    f = Fd();
    errno = err;
  }
  return f;
}

}  // namespace

Fd open_regular_file(const fs::path& path, FinalLink link, struct stat& st) {
  Fd f = open_without_waiting(path, link, st);
  if (!f) return f;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return Fd();
  }
  return f;
}

FileBytes read_file(const fs::path& path, std::size_t limit, FinalLink link, OtherFiles others) {
  FileBytes r;
  auto fail = [&r](int err, std::string text) {
    r.err = err;
    r.missing = err == ENOENT;
    r.error = std::move(text);
    r.bytes.clear();
    return std::move(r);
  };
  struct stat st;
  Fd f = open_without_waiting(path, link, st);
  if (!f) return fail(errno, sys_error(errno));
  if (S_ISDIR(st.st_mode)) return fail(EISDIR, sys_error(EISDIR));
  if (!S_ISREG(st.st_mode) && others == OtherFiles::Refuse) return fail(EINVAL, "not a regular file");
  auto too_large = [&] { return fail(EFBIG, "file larger than " + std::to_string(limit) + " bytes"); };
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limit) return too_large();
  // A size of 0 is what /proc reports for files that do hold text.
  r.bytes.resize(
      std::min<std::size_t>(S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0, limit) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == r.bytes.size()) {
      if (got > limit) return too_large();
      r.bytes.resize(std::min<std::size_t>(std::max<std::size_t>(got * 2, 65536), limit + 1));
    }
    ssize_t n = ::read(f.get(), r.bytes.data() + got, r.bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;  // a FIFO or device with nothing more to give right now
      return fail(errno, sys_error(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) return too_large();
  r.bytes.resize(got);
  return r;
}

namespace {

// Hidden siblings are ".<name>.tmp-" and this many lower-case hexadecimal digits.
constexpr std::size_t kTempDigits = 12;

// The name part is cut so that the sibling's name stays within the system's 255 bytes.
std::string temp_prefix(const std::string& name) {
  std::string prefix = ".";
  prefix.append(name, 0, 200);
  return prefix.append(".tmp-");
}

bool is_temp_name(std::string_view entry, std::string_view prefix) {
  if (entry.size() != prefix.size() + kTempDigits || !entry.starts_with(prefix)) return false;
  for (char c : entry.substr(prefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A configuration kept elsewhere through a link stays there: the link is not replaced. Only a regular
// file is written through a link: a link naming a device, a FIFO or a folder is replaced itself, so
// that a write never turns whatever it names into a file of ours.
fs::path followed_link(const fs::path& path, FinalLink link) {
  std::error_code ec;
  if (link == FinalLink::Never) return path;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
  fs::path real = fs::canonical(path, ec);
  if (ec) return path;
  struct stat st {};
  return ::lstat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? real : path;
}

// A writer holds an flock on its sibling from creation to rename, so a sibling that can be locked
// is one whose writer died half-way: it is removed.
void remove_orphans(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> names;
  {
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return;
    while (dirent* e = ::readdir(d.get()))
      if (is_temp_name(e->d_name, prefix)) names.emplace_back(e->d_name);
  }
  for (const auto& name : names) {
    fs::path p = dir / name;
    Fd f(::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!f || ::flock(f.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat held, named;
    if (::fstat(f.get(), &held) == 0 && held.st_nlink > 0 && ::lstat(p.c_str(), &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev)
      ::unlink(p.c_str());
  }
}

// The sibling being written: removed again unless it was renamed into place.
struct TempFile {
  fs::path path;
  Fd fd;
  ~TempFile() {
    if (fd && !path.empty()) ::unlink(path.c_str());  // while still locked, so no sweeper sees it
  }
};

// One exclusive creation under a fresh random name; the error's path names the name tried.
Result<NewFile> create_random(const fs::path& dir, std::string_view prefix, std::string_view suffix,
                              mode_t mode, fs::path& tried) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto digits = random_uuid_hex();
    if (!digits) return error(digits.error());
    tried = dir / (std::string(prefix) + digits->substr(0, kTempDigits) + std::string(suffix));
    Fd fd(::open(tried.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd) return NewFile{std::move(fd), tried};
    if (errno != EEXIST) return error(sys_error(errno));
  }
  return error(sys_error(EEXIST));
}

// On failure `t.path` names the last sibling tried.
Result<void> create_temp(TempFile& t, const fs::path& dir, const std::string& prefix, mode_t mode) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto made = create_random(dir, prefix, "", mode, t.path);
    if (!made) return error(made.error());
    while (::flock(made->fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    // Between creating and locking, another writer may have taken it for an orphan and removed
    // it: then start again under a new name.
    struct stat st;
    if (::fstat(made->fd.get(), &st) == 0 && st.st_nlink > 0) {
      t.fd = std::move(made->fd);
      return {};
    }
  }
  return error(sys_error(EEXIST));
}

// The rename is on disk only once its folder is; a folder that cannot be flushed changes nothing
// about what was written.
void sync_dir(const fs::path& dir) {
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d) (void)::fsync(d.get());
}

}  // namespace

Result<NewFile> create_unique_file(const fs::path& dir, std::string_view prefix, std::string_view suffix,
                                   mode_t mode) {
  fs::path tried;
  return create_random(dir, prefix, suffix, mode, tried);
}

namespace {

std::function<void(FinalStep, const fs::path&)>& final_step_hook() {
  static std::function<void(FinalStep, const fs::path&)> hook;
  return hook;
}

void at_final_step(FinalStep step, const fs::path& path) {
  if (final_step_hook()) final_step_hook()(step, path);
}

// The file a path names holds exactly `bytes`.
bool holds_bytes(const fs::path& path, std::string_view bytes) {
  FileBytes now = read_file(path, bytes.size() + 1, FinalLink::Never);
  return now.err == 0 && !now.missing && now.bytes == bytes;
}

// Exchanges the sibling with the file, then keeps the file it displaced if `displaced` says so, else
// puts the newest other file back. nullopt: this file system exchanges no files, or no regular file is
// there; the caller renames over it.
std::optional<Result<void>> exchange_into_place(const fs::path& dir, TempFile& tmp, const fs::path& target,
                                                std::string_view bytes,
                                                const std::function<bool(const fs::path&)>& displaced,
                                                AtomicWriteFailure& failed) {
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dfd) return std::nullopt;
  const std::string tmp_name = tmp.path.filename().string(), target_name = target.filename().string();
  // Only a regular file can be the one the bytes were made from: anything else there (a link whose file
  // is missing, left in place by followed_link) is renamed over as any write replaces it. Exchanged, the
  // link itself would be the displaced file, and every try would fail on it.
  struct stat there {};
  if (::fstatat(dfd.get(), target_name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(there.st_mode))
    return std::nullopt;
  const auto exchange = [&] {
    return ::renameat2(dfd.get(), tmp_name.c_str(), dfd.get(), target_name.c_str(), RENAME_EXCHANGE);
  };
  if (exchange() != 0) {
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == ENOENT) return std::nullopt;
    return error(sys_error(errno));
  }
  at_final_step(FinalStep::AfterExchange, tmp.path);
  if (displaced(tmp.path)) {
    ::unlinkat(dfd.get(), tmp_name.c_str(), 0);
    tmp.path.clear();
    ::fsync(dfd.get());
    return Result<void>{};
  }
  // Another writer's file stood there: it goes back in place. Where yet another one replaced ours
  // meanwhile, the sibling's path now names that newer file, which is put back over the older one.
  if (exchange() != 0) {
    if (::renameat(dfd.get(), tmp_name.c_str(), dfd.get(), target_name.c_str()) != 0)
      return error(sys_error(errno));
    tmp.path.clear();
  } else if (!holds_bytes(tmp.path, bytes)) {
    if (::renameat(dfd.get(), tmp_name.c_str(), dfd.get(), target_name.c_str()) == 0) tmp.path.clear();
  }
  ::fsync(dfd.get());
  failed.at_rename = false;
  failed.changed = true;
  return error("the file changed while it was being written");
}

}  // namespace

void set_final_step_hook_for_tests(std::function<void(FinalStep, const fs::path&)> hook) {
  final_step_hook() = std::move(hook);
}

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes, FileAccess access,
                               FinalLink link, AtomicWriteFailure* failure,
                               const std::function<bool()>& unchanged,
                               const std::function<bool(const fs::path&)>& displaced) {
  AtomicWriteFailure ignored;
  AtomicWriteFailure& failed = failure ? *failure : ignored;
  const fs::path target = followed_link(path, link);
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") return error(sys_error(EISDIR));
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");

  // A link left in place (FinalLink::Never) is no file of ours: the new file is made as if none were there.
  struct stat old {};
  const bool existed = ::lstat(target.c_str(), &old) == 0 && !S_ISDIR(old.st_mode) && !S_ISLNK(old.st_mode);
  const std::string prefix = temp_prefix(name);
  remove_orphans(dir, prefix);
  const bool owner_only = access == FileAccess::OwnerOnly;
  TempFile tmp;
  auto created = create_temp(tmp, dir, prefix, owner_only || existed ? kPrivateFileMode : 0666);
  failed.temp = tmp.path;
  if (!created) return created;
  if (existed) {
    // The old file's owner and group where this process may give them (root), else its group at
    // least; failing both, the new file stays this process's own, as any file it makes.
    [[maybe_unused]] const bool kept = ::fchown(tmp.fd.get(), old.st_uid, old.st_gid) == 0 ||
                                       ::fchown(tmp.fd.get(), static_cast<uid_t>(-1), old.st_gid) == 0;
  }
  if (owner_only || existed) {
    if (::fchmod(tmp.fd.get(), owner_only ? kPrivateFileMode : old.st_mode & 07777) != 0)
      return error(sys_error(errno));
  }
  if (int err = write_all(tmp.fd.get(), bytes)) return error(sys_error(err));
  if (::fsync(tmp.fd.get()) != 0) return error(sys_error(errno));
  failed.at_rename = true;
  // A file made read-only stays as it is, as it would under a write in place.
  if (existed && ::access(target.c_str(), W_OK) != 0) return error(sys_error(errno));
  if (unchanged && !unchanged()) {
    failed.at_rename = false;
    failed.changed = true;
    return error("the file changed while it was being written");
  }
  at_final_step(FinalStep::BeforeRename, target);
  // What a link led to must still be a regular file: one put in its place since is not written over.
  if (struct stat now{}; target != path && ::lstat(target.c_str(), &now) == 0 && !S_ISREG(now.st_mode)) {
    failed.at_rename = false;
    return error("not a regular file");
  }
  if (displaced) {
    if (auto placed = exchange_into_place(dir, tmp, target, bytes, displaced, failed)) return *placed;
  }
  if (::rename(tmp.path.c_str(), target.c_str()) != 0) return error(sys_error(errno));
  tmp.path.clear();
  sync_dir(dir);
  return {};
}

Result<FileLock> lock_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode));
  if (!fd) return error(sys_error(errno));
  while (::flock(fd.get(), LOCK_EX) != 0)
    if (errno != EINTR) return error(sys_error(errno));
  return FileLock(std::move(fd));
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

Result<void> copy_file(const fs::path& from, const fs::path& to, mode_t mode) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return error(sys_error(errno));
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 07777));
  if (!out) return error(sys_error(errno));
  if (int err = copy_all(in.get(), out.get())) return error(sys_error(err));
  // An existing target keeps its old mode through O_TRUNC; copy the source's bits as well.
  if (::fchmod(out.get(), mode & 07777) != 0) return error(sys_error(errno));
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

Result<void> copy_file_new(const fs::path& from, const fs::path& to, std::size_t limit, FileAccess access,
                           FinalLink link) {
  struct stat st;
  Fd in = open_regular_file(from, link, st);
  if (!in) {
    if (errno == ELOOP && link == FinalLink::Never)
      return error("not a regular file (a link is not followed)");
    if (errno == EINVAL) return error("not a regular file");
    return error(sys_error(errno));
  }
  auto too_large = [&] { return error("file larger than " + std::to_string(limit) + " bytes"); };
  if (static_cast<std::uint64_t>(st.st_size) > limit) return too_large();
  const mode_t mode = access == FileAccess::OwnerOnly ? kPrivateFileMode : st.st_mode & 07777;
  // The copy is made owner-only under a temporary name beside the target and linked into place
  // only when whole: a kill leaves no half-written target, and link() never replaces an entry.
  std::string tmp =
      (to.parent_path() / std::string(".").append(to.filename().string()).append(".XXXXXX")).string();
  Fd out(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!out) return error(sys_error(errno));
  // The size seen at opening is no promise: a file still growing is cut off at the limit.
  int err = 0;
  bool over = false;
  std::vector<char> buf(65536);
  for (std::size_t copied = 0; !err;) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno != EINTR) err = errno;
      continue;
    }
    if (n == 0) break;
    copied += static_cast<std::size_t>(n);
    if (copied > limit) {
      over = true;
      break;
    }
    err = write_all(out.get(), std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  if (!err && !over && ::fchmod(out.get(), mode) != 0) err = errno;
  if (!err && !over && ::fsync(out.get()) != 0) err = errno;
  if (!err && !over && ::link(tmp.c_str(), to.c_str()) != 0) err = errno;
  ::unlink(tmp.c_str());
  if (over) return too_large();
  if (err) return error(sys_error(err));
  return {};
}

HeldFolder open_folder_below(const fs::path& base, const std::vector<std::string_view>& names,
                             MissingFolder missing) {
  HeldFolder out;
  fs::path at = base;
  auto fail = [&](std::string text, bool link = false) {
    out.fd = Fd();
    out.error = std::move(text);
    out.link = link;
    return std::move(out);
  };
  out.fd.reset(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!out.fd) return fail(sys_error(errno));
  for (std::string_view name : names) {
    at /= name;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
      return fail(sys_error(EINVAL));
    const std::string n(name);
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Fd next(::openat(out.fd.get(), n.c_str(), flags));
    if (!next && errno == ENOENT && missing == MissingFolder::Create) {
      // Another writer may make it meanwhile: its folder is as good as ours.
      if (::mkdirat(out.fd.get(), n.c_str(), 0777) != 0 && errno != EEXIST) return fail(sys_error(errno));
      next.reset(::openat(out.fd.get(), n.c_str(), flags));
    }
    if (!next) {
      const int err = errno;
      struct stat st;
      if ((err == ELOOP || err == ENOTDIR) &&
          ::fstatat(out.fd.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return fail(at.string() + ": a link stands in place of the folder and is not followed", true);
      return fail(sys_error(err));
    }
    out.fd = std::move(next);
  }
  return out;
}

fs::path HeldFolder::path() const { return fs::path("/proc/self/fd") / std::to_string(fd.get()); }

}  // namespace ulmaro
