#include <fcntl.h>
#include <gtest/gtest.h>

#include "base/fd.hpp"
#include "gateway/updates/updates.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/update_standin.hpp"
#include "support/vendor_standin.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
using nlohmann::json;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

namespace {

// Each search resumes one byte past the previous match's start, so overlapping occurrences are
// counted too.
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::unique_ptr<HttpClient> package_client() {
  HttpClientSettings s;
  s.total_timeout = std::chrono::seconds(20);
  // The same filter is applied to redirects, which the redirect case below depends on.
  s.allow_url = is_allowed_download_address;
  return HttpClient::create(s);
}

}  // namespace

TEST(PackageAddress, AbsoluteByItsFirstFourBytesOtherwiseJoinedAsIs) {
  struct Case {
    const char* url;
    const char* base;
    const char* want;
  };
  const Case cases[] = {
      {"https://cdn.example/u.deb", "https://svc.example", "https://cdn.example/u.deb"},
      {"http://127.0.0.1:9/u.deb", "https://svc.example", "http://127.0.0.1:9/u.deb"},
      {"httpjunk", "https://svc.example", "httpjunk"},
      {"HTTPS://cdn.example/u.deb", "B", "BHTTPS://cdn.example/u.deb"},
      {"/pkg/u.deb", "https://svc.example", "https://svc.example/pkg/u.deb"},
      {"/pkg/u.deb", "https://svc.example/", "https://svc.example//pkg/u.deb"},
      {"x.deb", "B", "Bx.deb"},
      {"htt", "B", "Bhtt"},
      {"", "https://svc.example", "https://svc.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_download_url(c.url, c.base), c.want) << c.url;
}

TEST(PackageAddress, HttpsOrThisMachineOnly) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://cdn.example/u.deb", true},
      {"HTTPS://cdn.example/u.deb", true},
      {"http://127.0.0.1:8080/u.deb", true},
      {"http://localhost/u.deb", true},
      {"http://[::1]:8080/u.deb", true},
      {"http://example.invalid/u.deb", false},
      {"http://127.0.0.1.example/u.deb", false},
      {"http://127.0.0.1@evil.example/u.deb", false},
      {"http://localhost.evil.example/u.deb", false},
      {"http://127.0.0.2/u.deb", false},
  };
  for (const auto& c : cases) {
    auto parts = parse_http_url(c.url);
    ASSERT_TRUE(parts) << c.url;
    EXPECT_EQ(is_allowed_download_address(*parts), c.allowed) << c.url;
  }
  // Schemes other than http(s), and a scheme without its colon, do not parse at all.
  EXPECT_FALSE(parse_http_url("ftp://example/u.deb"));
  EXPECT_FALSE(parse_http_url("http//x"));
}

// deb needs the full eight-byte ar signature, so seven bytes fail. A failure lists at most the
// first eight bytes in spaced uppercase hex, and empty input lists nothing. Kinds without a known
// signature, including "AppImage" with a capital, are accepted unchecked because kind matching is
// case-sensitive.
TEST(PackageMagic, LeadingBytesAndMinimumLengthPerKind) {
  struct Case {
    std::string data;
    const char* kind;
    const char* hex;  // nullptr: accepted
  };
  const Case cases[] = {
      {"!<arch>\n", "deb", nullptr},
      {"!<arch>\ndebian-binary", "deb", nullptr},
      {"!<arch>", "deb", "21 3C 61 72 63 68 3E"},
      {"<!DOCTYPE html><html>", "deb", "3C 21 44 4F 43 54 59 50"},
      {"abc", "deb", "61 62 63"},
      {"", "deb", ""},
      {"\xED\xAB\xEE\xDB", "rpm", nullptr},
      {"\xED\xAB\xEE", "rpm", "ED AB EE"},
      {"!<arch>\n", "rpm", "21 3C 61 72 63 68 3E 0A"},
      {"\x7F"
       "ELF\x02\x01",
       "appimage", nullptr},
      {"#!/bin/sh\n", "appimage", "23 21 2F 62 69 6E 2F 73"},
      {std::string("MZ\x90\x00", 4), "exe", nullptr},
      {"MZ\x90", "exe", "4D 5A 90"},
      {"", "dmg", nullptr},
      {"anything", "msi", nullptr},
      {"<html>", "AppImage", nullptr},
      {"<html>", "bin", nullptr},
  };
  for (const auto& c : cases) {
    auto r = validate_package_magic(c.data, c.kind);
    if (!c.hex) {
      EXPECT_TRUE(r) << c.kind << ": " << (r ? "" : r.error());
      continue;
    }
    ASSERT_FALSE(r) << c.kind << " " << c.data;
    EXPECT_EQ(r.error(), std::string("下载包格式不对（") + c.kind + " 的魔数不匹配，前 8 字节: " + c.hex +
                             "）——已中止安装，未交给安装器");
  }
}

// The journal is cleared before each case, so service.paths() counts only that case's requests.
// Three attempts are the most made.
TEST(PackageDownload, FailuresRetriesAndWaits) {
  UpdateStandin service;
  auto client = package_client();
  struct Case {
    const char* name;
    json route;  // at /p; null: no route is set (a URL of its own is used)
    std::string url;
    std::string error;  // prefix of the error; empty: the body "hello" arrives
    std::size_t requests, warnings;
    bool retried = true;  // a failure another attempt cannot mend is not retried
  };
  // Each case has a path of its own: the stand-in counts failFirst per path.
  const std::string p = service.origin() + "/p";
  const Case cases[] = {
      {"404 every time", {{"status", 404}, {"raw", "no"}}, p, "服务器返回错误: 404 Not Found", 3, 3},
      {"unregistered status", {{"status", 599}, {"raw", "no"}}, p, "服务器返回错误: 599 Unknown", 3, 3},
      {"empty body", {{"raw", ""}}, p, "下载的文件为空", 3, 0},
      {"chunked with a false length",
       {{"raw", "hello"}, {"chunked", true}, {"contentLength", 100}},
       p,
       "文件不完整: 预期 100 字节, 实际下载 5 字节",
       3,
       0},
      {"connection cut short", {{"raw", "hello world"}, {"closeAfter", 4}}, p, "读取失败: ", 3, 0},
      {"fails twice, then answers", {{"raw", "hello"}, {"failFirst", 2}}, p, "", 3, 2},
      {"chunked without a length", {{"raw", "hello"}, {"chunked", true}}, p, "", 1, 0},
      {"not an address", nullptr, "http//nothing", "下载失败: ", 0, 2},
      {"nobody listens", nullptr, "http://127.0.0.1:" + std::to_string(refused_port()) + "/p",
       "下载失败: ", 0, 2},
      {"redirect away from this machine over http",
       {{"redirect", "http://example.invalid/u.deb"}},
       p,
       "下载失败: error following redirect: address refused: http://example.invalid/u.deb",
       3,
       2},
      {"a body that never ends",
       {{"endless", 65536}},
       p,
       "读取失败: response body exceeds the limit of 1048576 bytes",
       1,
       0,
       false},
      {"a length past the limit",
       {{"raw", "hello"}, {"contentLength", 1048577}},
       p,
       "读取失败: response body exceeds the limit of 1048576 bytes",
       1,
       0,
       false},
  };
  // One descriptor is shared by every case. Filling the file with junk first shows that
  // download_file overwrites it from the start.
  TempDir dir;
  Fd file(::open((dir / "package").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(file);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(service.dir() / "journal.jsonl");
    const std::string path = "/p" + std::to_string(++n);
    service.routes(c.route.is_null() ? json::object() : json{{path, c.route}});
    const std::string url = c.url == p ? service.origin() + path : c.url;
    std::vector<milliseconds> waits;
    // What an earlier attempt or case wrote never stays in front of the package.
    write_text(dir / "package", "left over from before");
    // The result is set inside the capture lambda, so it needs some initial value here.
    Result<std::uint64_t> r = 0;
    auto log = captured_log([&] {
      r = download_file(
          *client, url, file.get(), [&](milliseconds w) { waits.push_back(w); }, 1 << 20);
    });
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, 5u);
      EXPECT_EQ(read_text(dir / "package"), "hello");
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
      // Even the endless body must not leave more than the limit on disk.
      EXPECT_LE(fs::file_size(dir / "package"), 1u << 20);
    }
    EXPECT_EQ(service.paths().size(), c.requests);
    EXPECT_EQ(count(log, "download_file: attempt "), c.warnings) << log;
    // Only a success or a failure marked not retried makes exactly as many attempts as requests.
    // Otherwise all three attempts are made, even when none reached the server. "not an address"
    // has 0 requests but 3 tries, so two 2-second waits. "chunked without a length" has 1 request
    // and no wait.
    const std::size_t tries = c.error.empty() || !c.retried ? c.requests : 3;
    EXPECT_EQ(waits, std::vector<milliseconds>(tries - 1, std::chrono::seconds(2)));
  }
}
