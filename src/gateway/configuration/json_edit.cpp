// Writing JSON configuration files: the atomic writer and the read-edit-write cycle.
#include <cerrno>
#include <cstdio>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/sys.hpp"
#include "base/text.hpp"
#include "gateway/configuration/configuration.hpp"

namespace ulmaro {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
}

std::recursive_mutex& config_write_lock() {
  static std::recursive_mutex mu;
  return mu;
}

Result<void> atomic_write_json(const fs::path& path, const json& value) {
  auto text = pretty_json(value);
  if (!text) {
    log::error(log::gateway_module, "atomic_write_json: serialize 失败: {}", text.error());
    return error(text.error());
  }
  // "a/.." and "a/." name no file of their own.
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !is_utf8(name)) {
    log::error(log::gateway_module, "atomic_write_json: 无效的 path \"{}\"", path.string());
    return error("invalid path");
  }
  fs::path tmp = path.parent_path() / ("." + name + ".tmp");
  std::lock_guard lk(config_write_lock());
  if (auto w = write_file_in_place(tmp, *text, kPrivateFileMode); !w) {
    log::error(log::gateway_module, "atomic_write_json: 写 .tmp 失败 {}: {}", tmp.string(), w.error());
    return w;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string err = sys_error(errno);
    log::error(log::gateway_module, "atomic_write_json: rename 失败 {} -> {}: {}", tmp.string(), path.string(), err);
    std::remove(tmp.c_str());
    return error(err);
  }
  log::debug(log::gateway_module, "atomic_write_json: 写入 {}", path.string());
  return {};
}

EditOutcome edit_json_file(const fs::path& path, const EditOptions& options, const EditFn& edit) {
  std::lock_guard lk(config_write_lock());
  if (options.create_dir) (void)create_dirs(path.parent_path());
  JsonFile file = read_json_file(path);
  json doc;
  switch (file.status) {
    case JsonFile::Ok:
      doc = std::move(file.value);
      break;
    case JsonFile::Missing:
      if (!options.missing_as_empty) return {EditOutcome::Missing, file.error};
      doc = json::object();
      break;
    case JsonFile::Unreadable:
    case JsonFile::NotUtf8:
      return {EditOutcome::Unreadable, file.error};
    case JsonFile::NotJson:
      return {EditOutcome::Unparsable, file.error};
  }
  if (!edit(doc)) return {EditOutcome::Declined, {}};
  if (options.atomic) {
    auto w = atomic_write_json(path, doc);
    if (!w) return {EditOutcome::WriteFailed, w.error()};
    return {};
  }
  auto text = pretty_json(doc);
  if (!text) return {EditOutcome::WriteFailed, text.error()};
  if (auto w = write_file_in_place(path, *text, kPrivateFileMode); !w)
    return {EditOutcome::WriteFailed, w.error()};
  return {};
}

EditOutcome edit_openclaw_json(const EditOptions& options, const EditFn& edit) {
  return edit_json_file(openclaw_json_path(), options, edit);
}

// Under the lock, so an in-place rewrite by this process is never seen half-written.
JsonFile read_openclaw_json() {
  std::lock_guard lk(config_write_lock());
  return read_json_file(openclaw_json_path());
}

void log_gateway_reload() {
  log::info(log::gateway_module, "reload_gateway: config written; gateway file watcher will hot-reload");
}

}  // namespace ulmaro
