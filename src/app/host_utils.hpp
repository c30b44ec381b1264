// Host utilities for the page: read a local file as Base64, write a text file, the version and the
// HTTP request proxy.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/http_client.hpp"
#include "base/result.hpp"

namespace ulmaro {

inline constexpr std::uint64_t kReadFileLimit = 16u << 20;  // 16 MiB, inclusive

// The whole file in standard Base64. Reads at most the limit even from an endless file.
Result<std::string> read_file_base64(const std::string& path, std::uint64_t limit = kReadFileLimit);

// Writes `content` to `path` ("~/" taken from HOME), creating missing parents; the path written.
Result<std::string> write_file(const std::string& path, const std::string& content);

std::string get_app_version();

// The page's HTTP request for `corvel_fetch`.
struct CorvelHttpRequest {
  std::string method;
  std::string url;
  HeaderList headers;
  std::optional<std::string> body;  // bytes; absent means no body
};

// From the object form {method, url, headers, body?} or the array form [method, url, headers, body?];
// the error is the reason the argument cannot be decoded.
Result<CorvelHttpRequest> decode_http_request(const nlohmann::json& value);

// Performs the request through the shared client; the response record (status, status_text,
// headers, url, body) whatever the status, or one of the three error texts. A body longer than
// 64 MiB is not read on: "Failed to read response body: ..." with the limit. The body is a binary
// value that the answer prints as its list of byte values.
Result<nlohmann::ordered_json> corvel_fetch(const CorvelHttpRequest& req);

}  // namespace ulmaro
