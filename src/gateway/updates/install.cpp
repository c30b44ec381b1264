#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

Result<void> write_new_file(const fs::path& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return error("写入失败: " + sys_error(errno));
  while (!data.empty()) {
    ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      int e = errno;
      ::close(fd);
      return error("写入失败: " + sys_error(e));
    }
    data.remove_prefix(static_cast<std::size_t>(w));
  }
  if (::close(fd) != 0) return error("写入失败: " + sys_error(errno));
  return {};
}

// chmod +x: execute wherever reading is allowed.
Result<void> make_executable(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 ||
      ::chmod(path.c_str(), (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2)) != 0)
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

// sudo -S reads the password from its standard input, which we write ourselves: the password is
// never a program argument, so no other user sees it in the process list.
Result<void> install_with_sudo(std::string_view kind, const std::string& path, const std::string& password) {
  std::vector<std::string> args = kind == "deb"
                                      ? std::vector<std::string>{"-S", "dpkg", "-i", path}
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
// file it already opened.
Result<void> install_appimage(const std::string& path, const fs::path& appimage) {
  if (appimage.relative_path().empty()) return error("无法获取 AppImage 所在目录");
  const fs::path copy = appimage.parent_path() / (".corvel-update-" + std::to_string(::getpid()) + ".tmp");
  std::error_code ec;
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) return error("复制新 AppImage 失败: " + sys_error(ec.value()));
  if (auto r = make_executable(copy); !r) return r;
  // On disk before it takes the old file's name, so a crash cannot leave an empty program behind.
  if (int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  if (::rename(copy.c_str(), appimage.c_str()) != 0) return error("替换 AppImage 失败: " + sys_error(errno));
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
  if (!is_installable_kind(kind)) return error("不支持的包类型: " + kind);

  const std::string base = update_service_base();
  const std::string url = resolve_download_url(request.download_url, base);
  if (auto parts = parse_http_url(url); parts && !is_allowed_download_address(*parts))
    return error("下载地址必须使用 https：" + url);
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
  auto data = download_file(*client, url, effects.sleep);
  if (!data) return error(data.error());
  log::info(log::gateway_module, "install_update: downloaded {} bytes", data->size());
  if (auto r = validate_package_magic(*data, kind); !r) return error(r.error());
  if (auto r = write_new_file(file, *data); !r) return error(r.error());
  data->clear();
  data->shrink_to_fit();
  if (auto r = check_with_package_tool(kind, path); !r) return error(r.error());

  if (kind == "appimage" && !appimage) {
    // Left for the user to start by hand, in its private folder.
    if (auto r = make_executable(file); !r) return error(r.error());
    folder.keep = true;
    log::warn(log::gateway_module,
              "install_appimage: 未检测到 APPIMAGE 环境变量（非 AppImage 运行），已保留 {}", path);
    return error("未检测到 APPIMAGE 环境变量（非 AppImage 运行），无法自动替换，请手动安装：" + path);
  }

  stop_gateway_process();
  if (kind == "appimage") {
    if (auto r = install_appimage(path, *appimage); !r) return error(r.error());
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
