// Application updates: which package form this installation uses, whether the community service
// publishes a newer version, and the download, check and installation of a package that ends in a
// restart of the application.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http_client.hpp"
#include "base/result.hpp"

namespace ulmaro {

// ---- Platform ----

// The two package tools whose presence names the package form, and the version check's one time
// limit. Tests point them elsewhere.
struct UpdateSettings {
  std::filesystem::path dpkg = "/usr/bin/dpkg";
  std::filesystem::path rpm = "/usr/bin/rpm";
  std::chrono::milliseconds version_time_limit{60'000};
};

// "deb" when dpkg's path exists (links followed, any kind of file), else "rpm" when rpm's does,
// else "appimage". A machine with both tools is a Debian machine.
std::string probe_package_kind(const UpdateSettings& settings = {});

// What get_platform answers.
struct PlatformInfo {
  std::string platform;      // always "linux"
  std::string package_type;  // probe_package_kind
  bool need_sudo = false;    // the package tools install through sudo; an AppImage replaces itself
};
PlatformInfo get_platform(const UpdateSettings& settings = {});
// {"platform", "package_type", "need_sudo"} in that order.
nlohmann::ordered_json encode_platform_info(const PlatformInfo& info);

// ---- Version check ----

// Where the version answer and relative package addresses live: CORVEL_API exactly as found (not
// trimmed; empty stays empty) when it is set and valid UTF-8, else the community service's origin.
std::string update_service_base();

// The service's answer about its newest version. An absent and a null address are the same.
struct VersionResp {
  std::string version;
  std::vector<std::string> changelog;
  std::optional<std::string> deb_url, rpm_url, appimage_url, macos_dmg_url, windows_exe_url, windows_msi_url,
      windows_setup_url, windows_update_url;
};
// Strict: an object with a text "version", "changelog" absent or a list of texts, each address a
// text or null, no key named twice at any level; other keys are ignored. The error is the reason.
Result<VersionResp> parse_version_resp(std::string_view body);
// A version answer is a few hundred bytes; one past this is refused unread ("解析失败: ").
inline constexpr std::size_t kMaxVersionAnswer = 1 << 20;
// GET <base>/api/corvel/version (plain concatenation, so a base ending in "/" asks "//api/...")
// within the settings' time limit, connection to last byte. Errors: "网络错误: " (the time limit
// included), "服务器返回 <status line>", "解析失败: " (an answer past kMaxVersionAnswer included).
Result<VersionResp> fetch_version_info(const UpdateSettings& settings = {});

// Whether version a is newer than b, by the first three dot-separated pieces that read whole as
// unsigned 32-bit numbers (an optional leading "+"); other pieces are dropped, missing ones are 0.
bool version_gt(std::string_view a, std::string_view b);

// The package address for this installation's package kind.
struct PlatformPackage {
  std::string download_url;  // as the service wrote it; may be relative to the base
  PlatformInfo platform;
};
// Takes deb_url, rpm_url or appimage_url by the probed kind, never another kind's address.
// Error: "该平台 (linux) 暂无安装包，请联系管理员".
Result<PlatformPackage> select_platform_package(const VersionResp& resp, const UpdateSettings& settings = {});

// What check_update answers.
struct UpdateCheck {
  bool has_update = false;
  std::string current_version, latest_version;
  std::vector<std::string> changelog;
  std::string download_url;
  PlatformInfo platform;
  VersionResp answer;  // its addresses are copied through unchanged
};
// Asks the service, compares with the running version ("0.0.0" when empty) and picks the package
// address; fails without an address for this kind even when nothing is newer.
Result<UpdateCheck> check_update(std::string_view running_version, const UpdateSettings& settings = {});
// The sixteen keys in order: has_update, current_version, latest_version, changelog, download_url,
// platform, package_type, need_sudo, then the eight addresses (null when absent).
nlohmann::ordered_json encode_update_check(const UpdateCheck& check);

// ---- Download and validation ----

// The kinds this installation can install: "deb", "rpm", "appimage" (compared exactly).
bool is_installable_kind(std::string_view package_type);
// The stored file's extension: "deb", "rpm", "AppImage", "exe", "dmg", "msi", else "bin".
std::string package_extension(std::string_view package_type);

// A downloadUrl whose first four bytes are "http" as it is, anything else appended to the base
// with no "/" added or removed.
std::string resolve_download_url(std::string_view download_url, std::string_view base);
// Packages come over https only; plain http only from this machine (127.0.0.1, ::1, localhost),
// for tests and local mirrors.
bool is_allowed_download_address(const UrlParts& address);

// How download_file waits between attempts; tests pass one that only records.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
// The largest package downloaded: 1 GiB, several times any package of ours. The body is streamed
// to its file, so memory does not grow with it.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{1} << 30;
// Up to three GETs, 2 s apart, until one answers 2xx with a whole, non-empty body of its declared
// length, written into `file` from its start on each attempt; answers the number of bytes. The
// error is the last attempt's: "下载失败: ", "服务器返回错误: <code> <reason>", "读取失败: ",
// "下载的文件为空" or "文件不完整: 预期 N 字节, 实际下载 M 字节". A body past `max_bytes`
// ("读取失败: ") and a failed write of the file ("写入失败: ") end it at once.
Result<std::uint64_t> download_file(const HttpClient& client, const std::string& url, int file,
                                    const Sleeper& sleep = {}, std::uint64_t max_bytes = kMaxPackageBytes);

// Whether the data begins as a package of that kind must (ar archive, RPM lead, ELF, "MZ"); kinds
// without a rule pass. The error shows the first eight bytes in hexadecimal. The first eight bytes
// of a larger file decide as the whole file would.
Result<void> validate_package_magic(std::string_view data, std::string_view package_type);

// ---- Installation and restart ----

// install_update's arguments, as the update dialog sends them.
struct InstallRequest {
  std::string download_url;
  std::string password;  // for sudo; wiped once used, never logged
  std::string package_type;
};

// What installation asks of the window shell once a package is in place.
struct InstallEffects {
  std::function<void()> restart;                               // our own executable again
  std::function<void(const std::string& program)> restart_as;  // the replaced AppImage
  Sleeper sleep;  // between download attempts; empty: a real sleep
  std::uint64_t max_package_bytes = kMaxPackageBytes;
};

// Downloads the package into a private folder, checks it with its own tool, stops the gateway,
// installs (sudo apt-get/rpm with the password on standard input, or replaces the running AppImage)
// and asks for the restart. "installed", or the first failure's text; the gateway is only
// stopped once the package has passed every check. A .deb whose install would remove another
// installed package (apt's simulation, "apt-get -s install") is refused with the packages' names:
// "安装失败: 此更新会卸载其他已安装的软件包（a, b），已取消安装"; the install itself runs with
// --no-remove as well.
Result<std::string> install_update(InstallRequest request, const InstallEffects& effects);

}  // namespace ulmaro
