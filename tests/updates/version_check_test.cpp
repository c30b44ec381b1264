/*
 * Exercises the update check in layers, from the ordering of versions through version_gt and the
 * strict reading of the service's answer through parse_version_resp, to the choice of this
 * machine's package through select_platform_package and the whole check_update against a local
 * UpdateStandin that CORVEL_API points at. Most tests are tables that pair an input with either
 * the expected result or the expected start of the error. The machine's kind comes from which
 * probe files exist in a temporary directory.
 */
#include <gtest/gtest.h>

#include "gateway/updates/updates.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"
#include "support/update_standin.hpp"
#include "support/vendor_standin.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
using nlohmann::json;

namespace {

// A Debian machine, as far as the package probe can tell.
UpdateSettings deb_machine(const TempDir& t) {
  // Only the dpkg path is created; the rpm path stays absent, and that difference is what makes
  // the probe see a Debian machine.
  write_text(t / "dpkg", "");
  return {t / "dpkg", t / "rpm"};
}

}  // namespace

TEST(VersionOrder, ComparesTheFirstThreeNumericPieces) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  // Pieces compare as numbers, so 10 beats 9 in "1.10.0" against "1.9.9". Missing pieces count as
  // zero, so "1.5" equals "1.5.0" and neither is newer. A fourth piece is ignored. A piece with
  // trailing text is not read as its number, so "1.5.1-beta" is no newer than 1.5.0.
  const Case cases[] = {
      {"1.10.0", "1.9.9", true},
      {"1.9.9", "1.10.0", false},
      {"1.5", "1.5.0", false},
      {"1.5.0", "1.5", false},
      {"2.0.0.1", "2.0.0", false},
      {"1.5.0-beta", "1.5.0", false},
      {"1.5.1-beta", "1.5.0", false},
      {"v1.6.0", "1.5.0", true},  // "v1" is dropped: reads as 6.0.0
      {" 1.6.0", "1.5.0", true},
      {"+2.0.0", "1.9.9", true},
      {"-2.0.0", "0.0.1", false},
      {"1..2", "1.1.9", true},
      {"1..2", "1.2.0", false},
      {"", "0.0.0", false},
      {"0.0.1", "", true},
      {"4294967295.0.0", "4294967294.9.9", true},
      {"4294967296.1", "1.0.0", false},  // the oversized piece is dropped: reads as 1.0.0
      {"1.+5", "1.4", true},
      {"1.++5", "1.0.1", false},
      {"1.5 .0", "1.5.0", false},
      {"007.1", "7.0.9", true},
  };
  // The streamed pair names the failing case, since the table loop would otherwise hide which row
  // broke.
  for (const auto& c : cases) EXPECT_EQ(version_gt(c.a, c.b), c.newer) << c.a << " > " << c.b;
}

TEST(VersionAnswer, StrictAboutTypesAndRepeatedKeys) {
  struct Case {
    const char* body;
    const char* error_part;  // nullptr: accepted
  };
  // An empty error_part is found at position 0 of any message, so those rows only require the
  // shared prefix and a rejection.
  const Case cases[] = {
      {R"({"version":"1.2.0"})", nullptr},
      {R"({"version":"1.2.0","changelog":["a","b"],"deb_url":null,"extra":{"x":[1,{}]}})", nullptr},
      {R"({"version":"1.2.0","version":"9.9.9"})", "duplicate key \"version\""},
      {R"({"version":"1.2.0","extra":{"k":1,"k":2}})", "duplicate key \"k\""},
      {R"({"version":"1.2.0","extra":[{"k":1},{"k":2,"k":3}]})", "duplicate key \"k\""},
      {R"({"version":"1.2.0","changelog":null})", "changelog"},
      {R"({"version":"1.2.0","changelog":["a",3]})", "changelog"},
      {R"({"version":"1.2.0","changelog":"a"})", "changelog"},
      {R"({"version":1.2})", "version"},
      {R"({"changelog":[]})", "version"},
      {R"({"version":"1.2.0","deb_url":5})", "deb_url"},
      {R"({"version":"1.2.0","windows_update_url":false})", "windows_update_url"},
      {R"(["1.2.0"])", "expected an object"},
      {"", ""},
      {"<html>", ""},
      {R"({"version":"1.2.0"} x)", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_version_resp(c.body);
    if (!c.error_part) {
      EXPECT_TRUE(r) << c.body << ": " << (r ? "" : r.error());
      continue;
    }
    ASSERT_FALSE(r) << c.body;
    EXPECT_TRUE(r.error().starts_with("解析失败: ")) << r.error();
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.body << ": " << r.error();
  }

  // A null address reads as absent, while a string address is kept exactly as sent.
  auto full = parse_version_resp(
      R"({"version":"2.0.0","changelog":["修复"],"deb_url":"/d","rpm_url":null,"windows_msi_url":"m"})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->changelog, std::vector<std::string>{"修复"});
  EXPECT_EQ(full->deb_url, "/d");
  EXPECT_FALSE(full->rpm_url);
  EXPECT_EQ(full->windows_msi_url, "m");
  // Without a changelog key the list is empty rather than an error.
  EXPECT_TRUE(parse_version_resp(R"({"version":"1"})")->changelog.empty());
}

TEST(PlatformPackage, OnlyTheAddressOfThisMachinesKind) {
  TempDir t;
  // Neither probe file exists for the second settings, so that machine reads as the AppImage kind.
  UpdateSettings deb = deb_machine(t), appimage{t / "none", t / "none"};
  VersionResp only_appimage{"1.0.0", {}, {}, {}, "/a.AppImage", {}, {}, {}, {}, {}};
  // A Debian machine is not offered the AppImage address even though it is the only one given.
  auto r = select_platform_package(only_appimage, deb);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "该平台 (linux) 暂无安装包，请联系管理员");
  auto a = select_platform_package(only_appimage, appimage);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->download_url, "/a.AppImage");
  EXPECT_EQ(a->platform.package_type, "appimage");
  EXPECT_FALSE(a->platform.need_sudo);
  // An empty address is still an address.
  VersionResp empty_deb{"1.0.0", {}, "", {}, {}, {}, {}, {}, {}, {}};
  EXPECT_EQ(select_platform_package(empty_deb, deb)->download_url, "");
}

TEST(UpdateCheck, AnswersOfTheService) {
  UpdateStandin service;
  ScopedEnv api("CORVEL_API", service.origin().c_str());
  TempDir t;
  auto deb = deb_machine(t);
  // Every answer but the dripping one comes at once; that one shows the limit holding the body too.
  deb.version_time_limit = std::chrono::seconds(5);
  const std::string path = "/api/corvel/version";
  struct Case {
    json route;
    const char* error;  // prefix of the expected error; nullptr: an answer
  };
  // The 1048576-byte limit applies both to a body that keeps streaming and to a declared
  // Content-Length above it. Non-2xx statuses are reported with their reason text. An empty 204
  // fails at parsing.
  const Case cases[] = {
      {{{"status", 304}}, "服务器返回 304 Not Modified"},
      {{{"status", 404}, {"raw", "nope"}}, "服务器返回 404 Not Found"},
      {{{"status", 599}, {"raw", "nope"}}, "服务器返回 599 "},
      {{{"status", 204}}, "解析失败: "},
      {{{"raw", R"({"version":"1.10.0","version":"1.0.0","deb_url":"/u.deb"})"}}, "解析失败: duplicate key"},
      {{{"raw", "<!DOCTYPE html>"}}, "解析失败: "},
      {{{"raw", R"({"version":"1.10.0","deb_url":"/u.deb","changelog":["a"])"}, {"closeAfter", 20}},
       "解析失败: "},
      {{{"endless", 65536}}, "解析失败: response body exceeds the limit of 1048576 bytes"},
      {{{"raw", "{}"}, {"contentLength", 1048577}},
       "解析失败: response body exceeds the limit of 1048576 bytes"},
      {{{"raw", R"({"version":)"}, {"drip", 200}}, "网络错误: Operation timed out after "},
      {{{"body", {{"version", "1.10.0"}, {"appimage_url", "/u.AppImage"}}}},
       "该平台 (linux) 暂无安装包，请联系管理员"},
      {{{"body", {{"version", "1.0.0"}}}}, "该平台 (linux) 暂无安装包，请联系管理员"},
  };
  for (const auto& c : cases) {
    service.routes({{path, c.route}});
    auto r = check_update("1.5.0", deb);
    ASSERT_FALSE(r) << c.route.dump();
    EXPECT_TRUE(r.error().starts_with(c.error)) << c.route.dump() << ": " << r.error();
  }

  // An unknown key and an absolute address for another platform are both accepted.
  service.routes({{path,
                   {{"body",
                     {{"version", "1.10.0"},
                      {"deb_url", "/pkg/u.deb"},
                      {"changelog", {"a"}},
                      {"windows_exe_url", "https://x/e.exe"},
                      {"unknown", 1}}}}}});
  auto ok = check_update("1.5.0", deb);
  ASSERT_TRUE(ok) << ok.error();
  // Every platform address appears in the encoded answer, with absent ones printed as null. The
  // platform fields come from the Debian probe, which needs sudo.
  EXPECT_EQ(encode_update_check(*ok).dump(),
            R"({"has_update":true,"current_version":"1.5.0","latest_version":"1.10.0","changelog":["a"],)"
            R"("download_url":"/pkg/u.deb","platform":"linux","package_type":"deb","need_sudo":true,)"
            R"("deb_url":"/pkg/u.deb","rpm_url":null,"appimage_url":null,"macos_dmg_url":null,)"
            R"("windows_exe_url":"https://x/e.exe","windows_msi_url":null,"windows_setup_url":null,)"
            R"("windows_update_url":null})");
  // Not newer, and no declared running version reads as 0.0.0.
  EXPECT_FALSE(check_update("1.10.0", deb)->has_update);
  EXPECT_EQ(check_update("", deb)->current_version, "0.0.0");
}

TEST(UpdateCheck, BaseAddressIsUsedExactlyAsFound) {
  UpdateStandin service;
  service.routes({{"//api/corvel/version", {{"body", {{"version", "1.0.0"}, {"deb_url", "/u.deb"}}}}}});
  TempDir t;
  auto deb = deb_machine(t);
  {
    // A trailing slash is not trimmed, so the request path starts with a double slash.
    ScopedEnv api("CORVEL_API", (service.origin() + "/").c_str());
    auto r = check_update("1.0.0", deb);
    ASSERT_TRUE(r) << r.error();
  }
  EXPECT_EQ(service.paths(), std::vector<std::string>{"//api/corvel/version"});

  // Each unusable base ends as a network error on the request. None of them falls back to the
  // built-in origin.
  for (std::string bad : {std::string(""), std::string("not an address"), std::string(" ") + service.origin(),
                          "http://127.0.0.1:" + std::to_string(refused_port())}) {
    ScopedEnv api("CORVEL_API", bad.c_str());
    auto r = check_update("1.0.0", deb);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("网络错误: ")) << bad << ": " << r.error();
  }
  // Unset, or not text: the service's own https origin.
  ScopedEnv unset("CORVEL_API", nullptr);
  const std::string builtin = update_service_base();
  EXPECT_TRUE(builtin.starts_with("https://")) << builtin;
  // A value with a byte that is not valid text is treated like an unset variable.
  ScopedEnv not_text("CORVEL_API", "http://127.0.0.1:1/\xff");
  EXPECT_EQ(update_service_base(), builtin);
}
