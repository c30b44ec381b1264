#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/fd.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/sys.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "gateway/supervisor/supervisor.hpp"
#include "gateway/updates/updates.hpp"

namespace ulmaro {

namespace fs = std::filesystem;

namespace {

// Overwrites a secret's bytes when it goes out of scope, on every road out.
struct Wipe {
  std::string& s;
  ~Wipe() { ::explicit_bzero(s.data(), s.size()); }
};

// The folder holding one downloaded package, removed with everything in it unless kept.
struct PackageFolder {
  fs::path dir;
  bool keep = false;
  void remove() {
    if (dir.empty()) return;
    std::error_code ec;
    fs::remove_all(dir, ec);
    dir.clear();
  }
  ~PackageFolder() {
    if (!keep) remove();
  }
};

fs::path temp_root() {
  const char* t = env_or_null("TMPDIR");
  return t && *t ? fs::path(t) : fs::path("/tmp");
}

// A folder only we can enter, so nobody can plant or swap the package between its check and its
// installation, and a name nobody can have prepared in advance.
Result<fs::path> make_private_folder() {
  std::string tmpl = (temp_root() / "ulmaro-update-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return error("写入失败: " + sys_error(errno));
  return fs::path(tmpl);
}

// The package's own file in the private folder, new: nothing else can be there or be linked there.
Result<Fd> create_package_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return error("写入失败: " + sys_error(errno));
  return fd;
}

// The leading bytes that decide the package's kind (validate_package_magic reads no more).
Result<std::string> leading_bytes(int fd) {
  std::string head(8, '\0');
  ssize_t n;
  while ((n = ::pread(fd, head.data(), head.size(), 0)) < 0 && errno == EINTR) {
  }
  if (n < 0) return error("读取失败: " + sys_error(errno));
  head.resize(static_cast<std::size_t>(n));
  return head;
}

// chmod +x: execute wherever reading is allowed.
Result<void> make_executable(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || ::fchmod(fd, (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2)) != 0)
    return error("chmod 失败: " + sys_error(errno));
  return {};
}

// The package's own tool reads the whole file before anything runs as root: a body that only
// starts like a package never reaches the installer.
Result<void> check_with_package_tool(std::string_view kind, const std::string& path) {
  std::string tool;
  std::vector<std::string> args;
  if (kind == "deb") {
    tool = "dpkg-deb";
    args = {"--info", path};
  } else if (kind == "rpm") {
    tool = "rpm";
    args = {"-K", "--nosignature", path};
  } else {
    return {};
  }
  const std::string label = tool + " " + args[0] + (kind == "rpm" ? " " + args[1] : "");
  ToolOptions options;
  options.out = ChildStdio::null();
  auto r = run_tool(tool, args, options);
  if (!r) return error("安装包校验失败（" + label + "）：" + r.error());
  if (r->success()) return {};
  auto reason = std::string(trim_unicode_space(lossy_utf8(r->err)));
  if (reason.empty())
    reason = r->signal ? "signal " + std::to_string(r->signal) : "exit status " + std::to_string(r->status);
  return error("安装包校验失败（" + label + "）：" + reason);
}

// Every installed package apt's simulation of the install takes away: its "Remv <name> [...]" lines,
// which apt never translates.
std::vector<std::string> removed_in_simulation(std::string_view apt_output) {
  std::vector<std::string> names;
  for (std::string_view rest = apt_output; !rest.empty();) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    if (!line.starts_with("Remv ")) continue;
    line.remove_prefix(5);
    std::string name(line.substr(0, line.find(' ')));
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(std::move(name));
  }
  return names;
}

// An update that conflicts with another installed package would take it away in silence: the
// simulation (no root, nothing changed) names them and the update is refused before the gateway
// stops. A simulation that cannot run leaves the decision to the install, which is told to remove
// nothing either.
Result<void> refuse_removals(const std::string& deb) {
  ToolOptions options;
  options.time_limit = std::chrono::minutes(2);
  options.max_capture = 4u << 20;
  auto r = run_tool("apt-get", {"-s", "install", deb}, options);
  if (!r || !r->success()) {
    log::warn(log::gateway_module, "install: apt-get -s failed: {}",
              !r ? r.error() : utf8_prefix(lossy_utf8(r->err), 500));
    return {};
  }
  std::vector<std::string> removed = removed_in_simulation(r->out);
  if (removed.empty()) return {};
  std::string names;
  for (const auto& n : removed) names += (names.empty() ? "" : ", ") + lossy_utf8(n);
  log::warn(log::gateway_module, "install: the update would remove {}; refused", names);
  return error("安装失败: 此更新会卸载其他已安装的软件包（" + names + "），已取消安装");
}

// sudo -S reads the password from its standard input, which we write ourselves: the password is
// never a program argument, so no other user sees it in the process list.
// A .deb goes through apt-get rather than dpkg -i: apt works out the new version's dependencies
// first and fetches them, or refuses before unpacking anything, so a dependency the machine cannot
// get leaves the installed version configured and working instead of a half-installed package
// that every later apt command asks to repair.
Result<void> install_with_sudo(std::string_view kind, const std::string& path, const std::string& password) {
  // apt-get takes an argument for a file, not a package name, only when it holds a slash.
  std::error_code ec;
  fs::path file = fs::absolute(path, ec);
  if (ec) file = path;
  std::vector<std::string> args =
      kind == "deb" ? std::vector<std::string>{"-S", "apt-get", "install", "-y", "--no-remove", file.string()}
                    : std::vector<std::string>{"-S", "rpm", "-i", "--force", path};
  ToolOptions options;
  options.input.reserve(password.size() + 1);
  options.input.append(password).push_back('\n');
  Wipe wipe{options.input};
  auto r = run_tool("sudo", args, options);
  if (!r) return error(std::string(kind == "deb" ? "dpkg" : "rpm") + " 安装失败: " + r.error());
  if (!r->success()) return error("安装失败: " + lossy_utf8(r->err));
  log::info(log::gateway_module, "install: {} 安装成功", kind);
  return {};
}

// Replaces the running AppImage in one rename within its folder; the running program keeps the
// file it already opened. The copy beside it is a new file of a name nobody could prepare, so a
// link planted there is never written through nor made executable.
Result<void> install_appimage(int package, const fs::path& appimage) {
  if (appimage.relative_path().empty()) return error("无法获取 AppImage 所在目录");
  const std::string prefix = ".corvel-update-" + std::to_string(::getpid()) + "-";
  auto made = create_unique_file(appimage.parent_path(), prefix, ".tmp", 0600);
  if (!made) return error("复制新 AppImage 失败: " + made.error());
  struct Unplaced {
    fs::path path;
    ~Unplaced() {
      if (!path.empty()) ::unlink(path.c_str());
    }
  } copy{made->path};
  struct stat st;
  if (::fstat(package, &st) != 0 || ::lseek(package, 0, SEEK_SET) != 0)
    return error("复制新 AppImage 失败: " + sys_error(errno));
  if (int err = copy_all(package, made->fd.get())) return error("复制新 AppImage 失败: " + sys_error(err));
  if (::fchmod(made->fd.get(), st.st_mode & 07777) != 0)
    return error("复制新 AppImage 失败: " + sys_error(errno));
  if (auto r = make_executable(made->fd.get()); !r) return r;
  // On disk before it takes the old file's name, so a crash cannot leave an empty program behind.
  if (::fsync(made->fd.get()) != 0 || made->fd.close() != 0)
    return error("复制新 AppImage 失败: " + sys_error(errno));
  if (::rename(copy.path.c_str(), appimage.c_str()) != 0)
    return error("替换 AppImage 失败: " + sys_error(errno));
  copy.path.clear();
  log::info(log::gateway_module, "install_appimage: 已覆盖 {}", lossy_utf8(appimage.string()));
  return {};
}

// The running AppImage's own path, when this process was started from one.
std::optional<fs::path> running_appimage() {
  const char* v = env_or_null("APPIMAGE");
  struct stat st;
  if (!v || !is_utf8(v) || ::stat(v, &st) != 0) return std::nullopt;
  return fs::path(v);
}

}  // namespace

Result<std::string> install_update(InstallRequest request, const InstallEffects& effects) {
  Wipe wipe{request.password};
  const std::string& kind = request.package_type;
  // Only the kinds this platform installs are downloaded at all.
  if (!is_installable_kind(kind)) return error("不支持的包类型: " + value_excerpt(kind));

  const std::string base = update_service_base();
  const std::string url = resolve_download_url(request.download_url, base);
  if (auto parts = parse_http_url(url); parts && !is_allowed_download_address(*parts))
    return error("下载地址必须使用 https：" + value_excerpt(url));
  // Checked before the gateway is stopped, since nothing can be installed without it.
  std::optional<fs::path> appimage;
  if (kind == "appimage") appimage = running_appimage();

  auto folder_path = make_private_folder();
  if (!folder_path) return error(folder_path.error());
  PackageFolder folder{*folder_path};
  const fs::path file = folder.dir / ("corvel_update." + package_extension(kind));
  const std::string path = lossy_utf8(file.string());
  log::info(log::gateway_module, "install_update: downloading {} ({}) -> {}", url, kind, path);

  HttpClientSettings settings;
  settings.total_timeout = std::chrono::seconds(120);
  settings.connect_timeout = settings.total_timeout;
  settings.allow_url = is_allowed_download_address;
  auto client = HttpClient::create(settings);
  if (!client) return error("创建客户端失败: out of memory");
  auto package = create_package_file(file);
  if (!package) return error(package.error());
  auto size = download_file(*client, url, package->get(), effects.sleep, effects.max_package_bytes);
  if (!size) return error(size.error());
  log::info(log::gateway_module, "install_update: downloaded {} bytes", *size);
  auto head = leading_bytes(package->get());
  if (!head) return error(head.error());
  if (auto r = validate_package_magic(*head, kind); !r) return error(r.error());
  if (::fsync(package->get()) != 0) return error("写入失败: " + sys_error(errno));
  if (auto r = check_with_package_tool(kind, path); !r) return error(r.error());
  if (kind == "deb")
    if (auto r = refuse_removals(path); !r) return error(r.error());

  if (kind == "appimage" && !appimage) {
    // Left for the user to start by hand, in its private folder.
    if (auto r = make_executable(package->get()); !r) return error(r.error());
    folder.keep = true;
    log::warn(log::gateway_module,
              "install_appimage: 未检测到 APPIMAGE 环境变量（非 AppImage 运行），已保留 {}", path);
    return error("未检测到 APPIMAGE 环境变量（非 AppImage 运行），无法自动替换，请手动安装：" + path);
  }

  stop_gateway_process();
  if (kind == "appimage") {
    if (auto r = install_appimage(package->get(), *appimage); !r) return error(r.error());
  } else if (auto r = install_with_sudo(kind, path, request.password); !r) {
    return error(r.error());
  }
  folder.remove();  // nothing of the package is needed once installed

  if (kind == "appimage") {
    log::info(log::gateway_module, "install_update: launching new AppImage and exiting...");
    if (effects.restart_as) effects.restart_as(appimage->string());
  } else {
    log::info(log::gateway_module, "install_update: restarting...");
    if (effects.restart) effects.restart();
  }
  return std::string("installed");
}

}  // namespace ulmaro
