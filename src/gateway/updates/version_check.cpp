/*
 * Asks the update service for its newest version, reads the answer strictly, compares it with the
 * running version and picks the package address for this machine's package kind. check_update
 * drives the rest: fetch_version_info builds the address from update_service_base, sends one GET
 * under a single time limit and hands the body to parse_version_resp. version_gt then compares the
 * two versions, and select_platform_package picks the deb, rpm or AppImage address by way of
 * get_platform. encode_update_check turns the result into ordered JSON for the page.
 */
#include <array>
#include <cstdint>

#include "base/http_client.hpp"
#include "base/json_file.hpp"
#include "base/json_reader.hpp"
#include "base/log.hpp"
#include "base/sys.hpp"
#include "base/text.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/updates/updates.hpp"

#ifndef ULMARO_SERVICE_URL
#error "ULMARO_SERVICE_URL names the community service's origin"
#endif

namespace ulmaro {

namespace {

using json = nlohmann::json;

// The piece as an unsigned 32-bit number, or nothing when it is not wholly one.
std::optional<std::uint32_t> version_piece(std::string_view p) {
  // The "+" is stripped before the emptiness test, so a lone "+" reads as no number.
  if (!p.empty() && p.front() == '+') p.remove_prefix(1);
  if (p.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after every digit stops v at most at 0xFFFFFFFF*10+9, well inside 64 bits;
    // "4294967296" is refused here.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::array<std::uint32_t, 3> version_triple(std::string_view text) {
  std::array<std::uint32_t, 3> t{0, 0, 0};
  std::size_t kept = 0;
  for (;;) {
    auto dot = text.find('.');
    if (auto n = version_piece(text.substr(0, dot)); n && kept < t.size()) t[kept++] = *n;
    // With no dot, substr(0, npos) has already read the remainder as the last piece.
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return t;
}

}  // namespace

std::string update_service_base() {
  const char* v = env_or_null("CORVEL_API");
  // Only UTF-8 validity is tested, so an empty or spaced value is returned unchanged.
  if (v && is_utf8(v)) return v;
  return ULMARO_SERVICE_URL;
}

Result<VersionResp> parse_version_resp(std::string_view body) {
  // The size is checked before parsing, so an oversized body is never parsed at all.
  if (body.size() > kMaxVersionAnswer)
    return error("解析失败: answer larger than " + std::to_string(kMaxVersionAnswer) + " bytes");
  auto doc = parse_json_unique_keys(body);
  if (!doc) return error("解析失败: " + doc.error());
  if (!doc->is_object()) return error("解析失败: " + invalid_type(*doc, "an object"));
  auto wrong = [](std::string_view key, const json& v, std::string_view expected) {
    return error("解析失败: " + std::string(key) + ": " + invalid_type(v, expected));
  };

  VersionResp r;
  auto version = doc->find("version");
  if (version == doc->end()) return error("解析失败: missing field `version`");
  if (!version->is_string()) return wrong("version", *version, "a string");
  r.version = version->get<std::string>();

  // An absent changelog leaves the list empty; a present one must hold only strings.
  if (auto log = doc->find("changelog"); log != doc->end()) {
    if (!log->is_array()) return wrong("changelog", *log, "an array");
    for (const auto& line : *log) {
      if (!line.is_string()) return wrong("changelog", line, "a string");
      r.changelog.push_back(line.get<std::string>());
    }
  }

  // Member pointers let the one loop below fill all eight optional addresses.
  const std::pair<const char*, std::optional<std::string> VersionResp::*> addresses[] = {
      {"deb_url", &VersionResp::deb_url},
      {"rpm_url", &VersionResp::rpm_url},
      {"appimage_url", &VersionResp::appimage_url},
      {"macos_dmg_url", &VersionResp::macos_dmg_url},
      {"windows_exe_url", &VersionResp::windows_exe_url},
      {"windows_msi_url", &VersionResp::windows_msi_url},
      {"windows_setup_url", &VersionResp::windows_setup_url},
      {"windows_update_url", &VersionResp::windows_update_url},
  };
  for (const auto& [key, field] : addresses) {
    auto v = doc->find(key);
    // An absent key and a null value both leave the optional empty.
    if (v == doc->end() || v->is_null()) continue;
    if (!v->is_string()) return wrong(key, *v, "a string");
    r.*field = v->get<std::string>();
  }
  return r;
}

Result<VersionResp> fetch_version_info(const UpdateSettings& update_settings) {
  const std::string url = update_service_base() + "/api/corvel/version";
  // One limit from connecting to the last byte: the check runs by itself at every start, and an
  // answer that only drips must not keep it waiting for ever.
  HttpClientSettings settings;
  settings.connect_timeout = std::chrono::milliseconds(0);
  settings.total_timeout = update_settings.version_time_limit;
  auto client = HttpClient::create(settings);
  if (!client) return error("网络错误: out of memory");
  HttpRequest request{"GET", url, {}, std::nullopt};
  // The body is capped at the same limit the parser enforces, so a longer answer arrives as a body
  // error.
  request.max_body = kMaxVersionAnswer;
  auto outcome = client->send(request);
  if (!outcome) return error("网络错误: " + outcome.error->text);
  const auto& resp = *outcome.response;
  // The status is tested first, so a non-2xx answer is reported by its status even when its body
  // also failed.
  if (resp.status < 200 || resp.status > 299) return error("服务器返回 " + status_line(resp.status));
  // A timed-out body also carries body_error, so this test must come before the next one to report
  // it as a network error.
  if (resp.body_timed_out) return error("网络错误: " + *resp.body_error);
  if (resp.body_error) return error("解析失败: " + *resp.body_error);
  return parse_version_resp(resp.body);
}

// std::array compares lexicographically: "1.10.0" is newer than "1.9.9" because {1,10,0} >
// {1,9,9}.
bool version_gt(std::string_view a, std::string_view b) { return version_triple(a) > version_triple(b); }

Result<PlatformPackage> select_platform_package(const VersionResp& resp, const UpdateSettings& settings) {
  auto platform = get_platform(settings);
  // Every kind other than deb and rpm, that is appimage, takes appimage_url.
  const auto& address = platform.package_type == "deb"   ? resp.deb_url
                        : platform.package_type == "rpm" ? resp.rpm_url
                                                         : resp.appimage_url;
  if (!address) return error("该平台 (" + platform.platform + ") 暂无安装包，请联系管理员");
  return PlatformPackage{*address, std::move(platform)};
}

Result<UpdateCheck> check_update(std::string_view running_version, const UpdateSettings& settings) {
  // With "0.0.0", any answer with a nonzero piece counts as newer.
  std::string current = running_version.empty() ? "0.0.0" : std::string(running_version);
  auto answer = fetch_version_info(settings);
  if (!answer) return error(answer.error());
  bool newer = version_gt(answer->version, current);
  // The package is selected even when nothing is newer, so a missing address fails the whole
  // check.
  auto package = select_platform_package(*answer, settings);
  if (!package) return error(package.error());
  log::info(log::gateway_module,
            "check_update: current={}, latest={}, has_update={}, platform={}, pkg_type={}", current,
            answer->version, newer, package->platform.platform, package->platform.package_type);
  UpdateCheck check;
  check.has_update = newer;
  check.current_version = std::move(current);
  check.latest_version = answer->version;
  check.changelog = answer->changelog;
  check.download_url = std::move(package->download_url);
  check.platform = std::move(package->platform);
  check.answer = std::move(*answer);
  return check;
}

nlohmann::ordered_json encode_update_check(const UpdateCheck& c) {
  // An absent address becomes JSON null instead of an omitted key, keeping all sixteen keys
  // present.
  auto address = [](const std::optional<std::string>& a) { return a ? nlohmann::ordered_json(*a) : nullptr; };
  nlohmann::ordered_json j;
  j["has_update"] = c.has_update;
  j["current_version"] = c.current_version;
  j["latest_version"] = c.latest_version;
  j["changelog"] = c.changelog;
  j["download_url"] = c.download_url;
  j["platform"] = c.platform.platform;
  j["package_type"] = c.platform.package_type;
  j["need_sudo"] = c.platform.need_sudo;
  j["deb_url"] = address(c.answer.deb_url);
  j["rpm_url"] = address(c.answer.rpm_url);
  j["appimage_url"] = address(c.answer.appimage_url);
  j["macos_dmg_url"] = address(c.answer.macos_dmg_url);
  j["windows_exe_url"] = address(c.answer.windows_exe_url);
  j["windows_msi_url"] = address(c.answer.windows_msi_url);
  j["windows_setup_url"] = address(c.answer.windows_setup_url);
  j["windows_update_url"] = address(c.answer.windows_update_url);
  return j;
}

}  // namespace ulmaro
