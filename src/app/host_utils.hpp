// Host utilities for the page: read a local file as Base64, write a text file, the version.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.hpp"

namespace ulmaro {

inline constexpr std::uint64_t kReadFileLimit = 16u << 20;  // 16 MiB, inclusive

// The whole file in standard Base64. Reads at most the limit even from an endless file.
Result<std::string> read_file_base64(const std::string& path, std::uint64_t limit = kReadFileLimit);

// Writes `content` to `path` ("~/" taken from HOME), creating missing parents; the path written.
Result<std::string> write_file(const std::string& path, const std::string& content);

std::string get_app_version();

}  // namespace ulmaro
