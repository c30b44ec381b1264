// Writing JSON configuration files: the atomic writer and the read-edit-write cycle.
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/sys.hpp"
#include "base/text.hpp"
#include "gateway/configuration/configuration.hpp"

namespace ulmaro {

namespace fs = std::filesystem;
using nlohmann::json;

std::recursive_mutex& config_write_lock() {
  static std::recursive_mutex mu;
  return mu;
}

namespace {

// Both are touched only by the thread holding config_write_lock().
int& edit_lock_depth() {
  static int d = 0;
  return d;
}
FileLock& edit_lock_held() {
  static FileLock l;
  return l;
}

}  // namespace

// Drivers and a second window edit openclaw.json too: an advisory lock on a file of the
// configuration directory orders their read-edit-write cycles, as config_write_lock() orders this
// process's threads. The process-wide lock is always taken first and held until the file lock is
// let go, so no two processes can each hold one and wait for the other; a nested edit reuses the
// file lock its thread already holds (a second flock of the same file would wait for itself).
ConfigEditLock::ConfigEditLock() {
  if (edit_lock_depth()++ > 0) return;
  fs::path file = corvel_config_dir() / "openclaw.json.lock";
  auto lock = lock_file(file);
  if (lock)
    edit_lock_held() = std::move(*lock);
  else  // the edit still runs, ordered within this process only
    log::warn(log::gateway_module, "openclaw.json 编辑锁不可用 {}: {}", file.string(), lock.error());
}

ConfigEditLock::~ConfigEditLock() {
  if (--edit_lock_depth() == 0) edit_lock_held() = FileLock();
}

namespace {

// Edits of a file that another writer keeps replacing meanwhile are given up after this many.
constexpr int kEditTries = 5;

// atomic_write_json's write; with `logged` its log lines. `unchanged` as write_file_atomic takes it.
Result<void> write_json(const fs::path& path, const json& value, bool logged, FinalLink link,
                        const std::function<bool()>& unchanged,
                        const std::function<bool(const fs::path&)>& displaced, AtomicWriteFailure& failed) {
  auto text = pretty_json(value);
  if (!text) {
    if (logged) log::error(log::gateway_module, "atomic_write_json: serialize 失败: {}", text.error());
    return error(text.error());
  }
  // "a/.." and "a/." name no file of their own.
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !is_utf8(name)) {
    if (logged) log::error(log::gateway_module, "atomic_write_json: 无效的 path \"{}\"", path.string());
    return error("invalid path");
  }
  std::lock_guard lk(config_write_lock());
  // The document holds provider keys and the gateway token.
  auto w = write_file_atomic(path, *text, FileAccess::OwnerOnly, link, &failed, unchanged, displaced);
  if (!w) {
    if (!logged || failed.changed) return w;
    if (failed.at_rename)
      log::error(log::gateway_module, "atomic_write_json: rename 失败 {} -> {}: {}", failed.temp.string(),
                 path.string(), w.error());
    else
      log::error(log::gateway_module, "atomic_write_json: 写 .tmp 失败 {}: {}", failed.temp.string(),
                 w.error());
    return w;
  }
  if (logged) log::debug(log::gateway_module, "atomic_write_json: 写入 {}", path.string());
  return {};
}

}  // namespace

Result<void> atomic_write_json(const fs::path& path, const json& value) {
  AtomicWriteFailure failed;
  return write_json(path, value, true, FinalLink::Follow, {}, {}, failed);
}

Result<void> write_state_json(const fs::path& path, const json& value) {
  AtomicWriteFailure failed;
  return write_json(path, value, true, FinalLink::Never, {}, {}, failed);
}

EditOutcome edit_json_file(const fs::path& path, const EditOptions& options, const EditFn& edit) {
  ConfigEditLock lock;
  if (options.create_dir) (void)create_dirs(path.parent_path());
  // The lock orders our writers only: a hand edit saved between the read and the rename would be lost.
  // Just before the rename the file must still hold the bytes read (or still be missing), and the file
  // our new one displaced must too; else the edit is made again on what it holds now.
  for (int attempt = 1;; ++attempt) {
    FileBytes read = read_file(path, kMaxJsonBytes);
    const bool was_missing = read.missing;
    const std::string seen = read.bytes;
    JsonFile file = json_file_from(std::move(read), JsonSyntax::Json5);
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
        return {EditOutcome::Unreadable, unusable_file_text(path, file).value_or(file.error)};
      case JsonFile::NotJson:
        return {EditOutcome::Unparsable, unusable_file_text(path, file).value_or(file.error)};
    }
    if (!edit(doc)) return {EditOutcome::Declined, {}};
    if (auto kept = comments_kept_text(path, file)) {
      log::warn(log::gateway_module, "{}", *kept);
      return {EditOutcome::HoldsComments, *kept};
    }
    // The bytes first (an edit in place within one tick of the file clock keeps its size and times),
    // then, last of all, that the path still names that file unchanged: the rename follows at once.
    const auto unchanged = [&] {
      struct stat read_st {};
      Fd fd = open_regular_file(path, FinalLink::Follow, read_st);
      if (!fd) return was_missing && errno == ENOENT;
      FileBytes now = read_file(path, kMaxJsonBytes);
      if (was_missing || now.err != 0 || now.bytes != seen) return false;
      struct stat st {};
      if (::fstat(fd.get(), &read_st) != 0 || ::stat(path.c_str(), &st) != 0) return false;
      return st.st_ino == read_st.st_ino && st.st_dev == read_st.st_dev && st.st_size == read_st.st_size &&
             st.st_mtim.tv_sec == read_st.st_mtim.tv_sec && st.st_mtim.tv_nsec == read_st.st_mtim.tv_nsec &&
             st.st_ctim.tv_sec == read_st.st_ctim.tv_sec && st.st_ctim.tv_nsec == read_st.st_ctim.tv_nsec;
    };
    // The file the new one took the place of, at the very instant it did.
    const auto displaced = [&](const fs::path& old) {
      FileBytes was = read_file(old, kMaxJsonBytes, FinalLink::Never);
      return !was_missing && was.err == 0 && !was.missing && was.bytes == seen;
    };
    AtomicWriteFailure failed;
    auto w = write_json(path, doc, options.atomic, FinalLink::Follow, unchanged, displaced, failed);
    if (w) return {};
    if (!failed.changed) return {EditOutcome::WriteFailed, w.error()};
    if (attempt == kEditTries) {
      std::string text = fmt::format(
          "配置文件 {} 在乌玛罗修改期间一再被其他程序改动，乌玛罗没有写入；请稍后重试", path.string());
      log::warn(log::gateway_module, "{}", text);
      return {EditOutcome::KeptChanging, std::move(text)};
    }
    log::info(log::gateway_module, "{} changed while it was being edited; editing it again", path.string());
  }
}

std::optional<std::string> edit_error(const EditOutcome& out) {
  switch (out.status) {
    case EditOutcome::Written:
    case EditOutcome::Declined:
      return std::nullopt;
    case EditOutcome::Missing:
      return "读取配置失败: " + out.error;
    case EditOutcome::Unreadable:
    case EditOutcome::Unparsable:
    case EditOutcome::HoldsComments:
    case EditOutcome::KeptChanging:
      return out.error;
    case EditOutcome::WriteFailed:
      break;
  }
  return "写入配置失败: " + out.error;
}

// What a file the gateway reads holds that ours cannot, and where.
std::string unrepresentable_text(const JsonFile& file) {
  const JsonRefusal& r = file.refusal;
  if (r.kind == JsonRefusal::TooDeep && file.status == JsonFile::NotJson)
    return fmt::format("嵌套超过 {} 层", kMaxJsonDepth);
  std::string what = "不是 UTF-8 的字节";
  if (file.status == JsonFile::NotJson) switch (r.form) {
      case JsonRefusal::InfinityOrNaN:
        what = "Infinity 或 NaN";
        break;
      case JsonRefusal::NumberOutOfRange:
        what = "超出范围的数字";
        break;
      case JsonRefusal::UnicodeName:
        what = "不带引号的非 ASCII 键名";
        break;
      case JsonRefusal::LoneSurrogate:
        what = "不成对的代理项转义";
        break;
      case JsonRefusal::NoForm:
        what = "无法表示的内容";
        break;
    }
  return fmt::format("第 {} 行第 {} 列：{}", r.line, r.column, what);
}

std::optional<std::string> unusable_file_text(const fs::path& path, const JsonFile& file) {
  if (file.gateway_reads())
    return "配置文件 " + path.string() + " 含有乌玛罗无法原样保留的内容（" + unrepresentable_text(file) +
           "）。Gateway 可以读取该文件，但乌玛罗不会改写它；请改写该处后重试";
  std::string why;
  switch (file.status) {
    case JsonFile::Ok:
    case JsonFile::Missing:
      return std::nullopt;
    case JsonFile::Unreadable:
      return "无法读取配置文件 " + path.string() + "：" + file.error;
    case JsonFile::NotUtf8:
      why = "不是 UTF-8 文本";
      break;
    case JsonFile::NotJson:
      switch (file.refusal.kind) {
        case JsonRefusal::Syntax:
          why = file.refusal.line == 0
                    ? std::string("不是有效的 JSON")
                    : fmt::format("第 {} 行第 {} 列", file.refusal.line, file.refusal.column);
          break;
        case JsonRefusal::ByteOrderMark:
          why = "开头有字节顺序标记";
          break;
        case JsonRefusal::TooLarge:
          why = fmt::format("大于 {} MiB", kMaxJsonBytes >> 20);
          break;
        case JsonRefusal::TooDeep:
          why = fmt::format("嵌套超过 {} 层", kMaxJsonDepth);
          break;
        case JsonRefusal::Unrepresentable:  // only where the gateway reads it, above
          why = "无法表示的内容";
          break;
      }
      break;
  }
  return "配置文件 " + path.string() + " 无法解析（" + why + "）。请修正该文件后重试";
}

std::optional<std::string> comments_kept_text(const fs::path& path, const JsonFile& file) {
  if (!file.ok() || file.forms.first_comment_line == 0) return std::nullopt;
  return fmt::format(
      "配置文件 {} 含有手写的注释（第 {} 行）。写回该文件会丢掉这些注释，乌玛罗没有写入；请删除注释后重试",
      path.string(), file.forms.first_comment_line);
}

EditOutcome edit_openclaw_json(const EditOptions& options, const EditFn& edit) {
  return edit_json_file(openclaw_json_path(), options, edit);
}

// Every writer of ours replaces the file whole by a rename, so a read never meets it half-written.
JsonFile read_openclaw_json() { return read_json_file(openclaw_json_path(), JsonSyntax::Json5); }

Result<json> read_openclaw_json_for_page() {
  const fs::path path = openclaw_json_path();
  JsonFile file = read_json_file(path, JsonSyntax::Json5);
  // A file the gateway reads holding what ours cannot (Infinity, a lone surrogate escape...) runs as it
  // is: what it says is shown from what could be read of it, as the token is.
  if (file.gateway_reads()) return std::move(file.value);
  if (auto unusable = unusable_file_text(path, file)) return error(*unusable);
  return file.ok() ? std::move(file.value) : json::object();
}

void log_gateway_reload() {
  log::info(log::gateway_module, "reload_gateway: config written; gateway file watcher will hot-reload");
}

}  // namespace ulmaro
