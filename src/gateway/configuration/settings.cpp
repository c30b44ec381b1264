// The page's key/value settings: one pretty-printed JSON file per key in the configuration directory.
#include <sys/stat.h>

#include <cerrno>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/sys.hpp"
#include "base/unicode.hpp"
#include "gateway/configuration/configuration.hpp"

namespace ulmaro {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Callers validate the key first, so the name stays a single file directly in dir.
fs::path key_file(const fs::path& dir, std::string_view key) { return dir / (std::string(key) + ".json"); }

}  // namespace

// Allows ASCII letters, digits, "_" and "-" only, so a key can hold no dot or path separator. An
// empty key passes and maps to ".json".
bool is_valid_config_key(std::string_view key) {
  for (char c : key) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Every failure gives an empty object. A missing file is silent, an unreadable or non-UTF-8 file
// is an error, and bad JSON is a warning.
json read_corvel_config(std::string_view key) {
  if (!is_valid_config_key(key)) {
    log::warn(log::gateway_module, "read_corvel_config: invalid key '{}'", key);
    return json::object();
  }
  fs::path path = key_file(corvel_config_dir(), key);
  JsonFile file;
  {
    // Reads take the same lock as writes, so a read and a write of these files never overlap.
    std::lock_guard lk(config_write_lock());
    file = read_json_file(path);
  }
  switch (file.status) {
    case JsonFile::Ok:
      return std::move(file.value);
    case JsonFile::Missing:
      return json::object();
    case JsonFile::Unreadable:
    case JsonFile::NotUtf8:
      log::error(log::gateway_module, "read_corvel_config: failed to read {}: {}", path.string(), file.error);
      return json::object();
    case JsonFile::NotJson:
      log::warn(log::gateway_module, "read_corvel_config: failed to parse {}: {}", path.string(), file.error);
      return json::object();
  }
  return json::object();
}

Result<void> write_corvel_config(std::string_view key, const json& value) {
  if (!is_valid_config_key(key)) return error("无效的配置键: " + value_excerpt(key));
  fs::path dir = corvel_config_dir();
  if (auto r = create_dirs(dir); !r) return error("创建配置目录失败: " + r.error());
  // Serialized before the lock is taken, so a value that cannot be serialized leaves the file
  // untouched.
  auto text = pretty_json(value);
  if (!text) return error("序列化配置失败: " + text.error());
  fs::path path = key_file(dir, key);
  {
    std::lock_guard lk(config_write_lock());
    // Written atomically and readable by the owner alone, under the shared lock.
    if (auto w = write_file_atomic(path, *text, FileAccess::OwnerOnly); !w)
      return error("写入配置失败: " + w.error());
  }
  log::info(log::gateway_module, "write_corvel_config: wrote {} ({} bytes)", path.string(), text->size());
  return {};
}

Result<void> restrict_config_file(std::string_view key) {
  if (!is_valid_config_key(key)) return error("无效的配置键: " + value_excerpt(key));
  fs::path path = key_file(corvel_config_dir(), key);
  // Only an existing file can be restricted; a missing one makes chmod fail with its errno text.
  if (::chmod(path.c_str(), 0600) != 0) return error("设置权限失败: " + sys_error(errno));
  return {};
}

}  // namespace ulmaro
