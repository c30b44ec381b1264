/*
 * Downloads an update package into a file the caller opened, with up to three attempts, and checks
 * a package's leading bytes against its kind. download_file repeatedly calls attempt_download,
 * which empties the file, streams the body into it through a sink and classifies the outcome.
 * Failing to empty the file, a write failure or a body past the limit ends the retries at once,
 * while request errors, non-2xx statuses, other body errors, empty bodies and length mismatches
 * are retried after a two-second wait. The URL helpers decide which addresses are accepted and how
 * relative paths are resolved.
 */
#include <fmt/format.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include "base/fd.hpp"
#include "base/log.hpp"
#include "base/sys.hpp"
#include "gateway/updates/updates.hpp"

namespace ulmaro {

namespace {

constexpr int kAttempts = 3;
constexpr auto kRetryWait = std::chrono::seconds(2);

// The leading bytes a package of each kind must have, and the length it must at least have.
struct Magic {
  std::string_view kind;
  std::string_view bytes;
  std::size_t min_length;
};
// A kind missing from this table, such as dmg or msi, passes validate_package_magic with no check
// at all.
constexpr Magic kMagic[] = {
    {"deb", "!<arch>\n", 8},
    {"rpm", "\xED\xAB\xEE\xDB", 4},
    {"appimage",
     "\x7F"
     "ELF",
     4},
    {"exe", "MZ", 4},  // four bytes at least, although two are compared
};

// The declared Content-Length, when there is one that reads as a number.
std::optional<std::uint64_t> declared_length(const HeaderList& headers) {
  // Only the first header named exactly "content-length" in lowercase is read; a later one is
  // ignored.
  for (const auto& [name, value] : headers) {
    if (name != "content-length") continue;
    // Up to 19 digits always fit in uint64, so longer values are treated as unreadable rather than
    // risking overflow.
    if (value.empty() || value.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
  }
  return std::nullopt;
}

// One attempt's verdict: the bytes written, or the error, whether it earns a WARN line and whether
// another attempt could change anything.
struct Attempt {
  std::optional<std::uint64_t> size;
  std::string error;
  bool request_failed = false;
  bool status_failed = false;
  bool final = false;
};

Attempt attempt_download(const HttpClient& client, const std::string& url, int file,
                         std::uint64_t max_bytes) {
  Attempt a;
  // Each attempt writes the file from its start.
  if (::ftruncate(file, 0) != 0 || ::lseek(file, 0, SEEK_SET) != 0) {
    a.error = "写入失败: " + sys_error(errno);
    a.final = true;
    return a;
  }
  std::optional<std::string> write_error;
  HttpRequest request{"GET", url, {}, std::nullopt};
  request.max_body = max_bytes;
  // The sink keeps the write error as well as returning it, so the verdict can still name it and
  // mark it final once the response has arrived.
  request.body_sink = [&](std::string_view piece) -> Result<void> {
    if (int err = write_all(file, piece)) {
      write_error = "写入失败: " + sys_error(err);
      return error(*write_error);
    }
    return {};
  };
  auto outcome = client.send(request);
  if (!outcome) {
    a.error = "下载失败: " + outcome.error->text;
    a.request_failed = true;
    return a;
  }
  auto& resp = *outcome.response;
  // Any status outside 200–299, redirects included, is an error that may be retried.
  if (resp.status < 200 || resp.status > 299) {
    auto reason = reason_phrase(resp.status);
    a.error = fmt::format("服务器返回错误: {} {}", resp.status, reason.empty() ? "Unknown" : reason);
    a.status_failed = true;
    return a;
  }
  if (write_error) {
    a.error = std::move(*write_error);
    a.final = true;
    return a;
  }
  if (resp.body_error) {
    a.error = "读取失败: " + *resp.body_error;
    // A package past the limit stays past it on the next attempt.
    a.final = resp.body_too_long;
    return a;
  }
  // An empty body is not final, so it is retried like a network failure.
  if (resp.body_bytes == 0) {
    a.error = "下载的文件为空";
    return a;
  }
  // Example: a declared length of 1000 with 600 bytes received is reported as incomplete and
  // retried.
  if (auto declared = declared_length(resp.headers); declared && *declared != resp.body_bytes) {
    a.error = fmt::format("文件不完整: 预期 {} 字节, 实际下载 {} 字节", *declared, resp.body_bytes);
    return a;
  }
  a.size = resp.body_bytes;
  return a;
}

}  // namespace

bool is_installable_kind(std::string_view kind) {
  return kind == "deb" || kind == "rpm" || kind == "appimage";
}

std::string package_extension(std::string_view kind) {
  if (kind == "appimage") return "AppImage";
  for (std::string_view k : {"deb", "rpm", "exe", "dmg", "msi"})
    if (kind == k) return std::string(k);
  return "bin";
}

std::string resolve_download_url(std::string_view download_url, std::string_view base) {
  if (download_url.starts_with("http")) return std::string(download_url);
  return std::string(base) + std::string(download_url);
}

bool is_allowed_download_address(const UrlParts& a) {
  if (a.scheme == "https") return true;
  // Plain http is accepted only for these three loopback host spellings.
  return a.scheme == "http" && (a.host == "127.0.0.1" || a.host == "[::1]" || a.host == "localhost");
}

Result<std::uint64_t> download_file(const HttpClient& client, const std::string& url, int file,
                                    const Sleeper& sleep, std::uint64_t max_bytes) {
  std::string last_error;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto a = attempt_download(client, url, file, max_bytes);
    if (a.size) return *a.size;
    // A status failure is always logged; a request failure is logged only when another attempt
    // will follow. Example: three request failures log attempts 1 and 2 and return the third
    // attempt's error.
    const bool more = attempt < kAttempts && !a.final;
    if (a.status_failed || (a.request_failed && more))
      log::warn(log::gateway_module, "download_file: attempt {} failed: {}", attempt, a.error);
    last_error = std::move(a.error);
    if (!more) break;
    // An injected sleeper replaces the real two-second wait between attempts.
    if (sleep)
      sleep(kRetryWait);
    else
      std::this_thread::sleep_for(kRetryWait);
  }
  return error(last_error);
}

Result<void> validate_package_magic(std::string_view data, std::string_view kind) {
  for (const auto& m : kMagic) {
    if (m.kind != kind) continue;
    if (data.size() >= m.min_length && data.starts_with(m.bytes)) return {};
    std::string hex;
    // At most the first eight bytes appear in the message, as space-separated hex.
    for (unsigned char c : data.substr(0, 8)) {
      if (!hex.empty()) hex += ' ';
      hex += fmt::format("{:02X}", c);
    }
    return error(
        fmt::format("下载包格式不对（{} 的魔数不匹配，前 8 字节: {}）——已中止安装，未交给安装器", kind, hex));
  }
  return {};
}

}  // namespace ulmaro
