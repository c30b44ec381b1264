// The per-user state file and grant log, the data directory, the account name and time texts.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "base/files.hpp"
#include "base/json_file.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "sysperm/detail.hpp"
#include "sysperm/sysperm.hpp"

namespace ulmaro {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace sysperm_detail {

// Wall-clock seconds from the system clock; the clamp means a clock set before 1970 reads as 0,
// never as a negative time.
std::int64_t now_seconds() {
  auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : s.count();
}

fs::path state_path() { return app_data_dir() / "sysperm-state.json"; }
fs::path grant_log_path() { return app_data_dir() / "sysperm-grant.log"; }

std::string time_text(std::int64_t seconds, bool utc) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  char buf[64];
  if (!utc) ::tzset();  // TZ may have changed since the last call
  // Either step can fail: the breakdown when the seconds do not fit a calendar time, and strftime,
  // which returns 0 when the text does not fit in the 64-byte buffer; both give "@" and the
  // decimal seconds.
  if (!(utc ? ::gmtime_r(&t, &tm) : ::localtime_r(&t, &tm)) ||
      std::strftime(buf, sizeof buf, utc ? "%Y-%m-%d %H:%M:%S UTC" : "%Y-%m-%d %H:%M:%S", &tm) == 0)
    return std::string("@").append(std::to_string(seconds));
  return buf;
}

// Views point into `text`, so the caller's string must outlive the result. Example: "a\r\nb\n\nc"
// gives "a", "b", "", "c"; a last piece with no "\n" is kept as it stands, and an empty text gives
// no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl == std::string_view::npos) {
      lines.push_back(line);
      break;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace sysperm_detail

namespace {

// A state file is a few hundred bytes; anything far larger is not ours.
constexpr std::uintmax_t kMaxStateBytes = 1 << 20;

// Absent or null is "no time" and leaves `bad` alone. An unsigned number above the int64 maximum,
// a float, a string or a boolean sets `bad`. Because `bad` is shared and never reset, the caller
// reads both fields and checks it once, so one bad field rejects the whole state.
std::optional<std::int64_t> time_field(const json& obj, const char* key, bool& bad) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (it->is_number_unsigned()) {
    if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      bad = true;
    return bad ? std::nullopt : std::optional(static_cast<std::int64_t>(it->get<std::uint64_t>()));
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  bad = true;
  return std::nullopt;
}

// JSON text for the log: quotes and escapes whatever USER or the account database holds.
std::string json_quoted(std::string_view s) { return compact_json(json(std::string(s))); }

}  // namespace

// The length and "ALL" checks apply to the body without the "$". Example: "alice$" is accepted,
// "ALL$" and a lone "$" are refused, and a 32-character body plus "$" (33 in all) is still
// accepted. A first character that is a digit, or any character outside the set, refuses the name.
bool valid_account_name(std::string_view name) {
  std::string_view body = name;
  if (!body.empty() && body.back() == '$') body.remove_suffix(1);
  if (body.empty() || body.size() > 32 || body == "ALL") return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(body[0])) return false;
  for (char c : body.substr(1))
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '-') return false;
  return true;
}

fs::path app_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && is_utf8(xdg) && !trim_unicode_space(xdg).empty())
    return fs::path(xdg) / "ulmaro";
  if (const char* home = std::getenv("HOME")) return fs::path(home) / ".local" / "share" / "ulmaro";
  return fs::path(".") / "ulmaro-data";
}

// Only the four known keys are looked at; other keys are neither used nor refused. A single
// non-text entry in "scopes" rejects the whole document. An empty list with allow_all false still
// parses, and decide_status then treats it as explaining no grant.
std::optional<StateFile> parse_state(std::string_view text) {
  if (!is_utf8(text)) return std::nullopt;
  auto doc = parse_json_unique_keys(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json& obj = *doc;
  auto scopes = obj.find("scopes");
  auto allow_all = obj.find("allow_all");
  if (scopes == obj.end() || !scopes->is_array() || allow_all == obj.end() || !allow_all->is_boolean())
    return std::nullopt;
  StateFile s;
  for (const auto& v : *scopes) {
    if (!v.is_string()) return std::nullopt;
    s.scopes.push_back(v.get<std::string>());
  }
  s.allow_all = allow_all->get<bool>();
  bool bad = false;
  s.expires_at = time_field(obj, "expires_at", bad);
  s.granted_at = time_field(obj, "granted_at", bad);
  if (bad) return std::nullopt;
  return s;
}

std::optional<StateFile> read_state() {
  const fs::path path = sysperm_detail::state_path();
  // kMaxStateBytes caps the read, so a huge or foreign file counts as an error and thus as no
  // state.
  FileBytes f = read_file(path, kMaxStateBytes);
  if (f.err != 0) return std::nullopt;
  return parse_state(f.bytes);
}

// Written so that parse_state reads it back unchanged; a missing time is written as null, which
// parse_state again reads as missing.
std::string state_text(const StateFile& state) {
  auto time = [](const std::optional<std::int64_t>& t) {
    return t ? ordered_json(*t) : ordered_json(nullptr);
  };
  ordered_json doc;
  doc["scopes"] = state.scopes;
  doc["allow_all"] = state.allow_all;
  doc["expires_at"] = time(state.expires_at);
  doc["granted_at"] = time(state.granted_at);
  return doc.dump(2);
}

Result<void> write_state(const StateFile& state) {
  const fs::path dir = app_data_dir();
  if (auto r = create_dirs(dir); !r)
    return error(fmt::format("创建目录失败 {}: {}", dir.string(), r.error()));
  AtomicWriteFailure failure;
  auto w = write_file_atomic(sysperm_detail::state_path(), state_text(state), FileAccess::KeepMode,
                             FinalLink::Follow, &failure);
  // The flag tells apart a failure while writing the temporary file from one while renaming it
  // over the state file.
  if (!w) return error((failure.at_rename ? "落盘失败: " : "写临时文件失败: ") + w.error());
  return {};
}

// The unlink result is dropped, so a file that is already missing or cannot be removed is not
// reported.
void remove_state() { ::unlink(sysperm_detail::state_path().c_str()); }

void append_grant_log(std::string_view action, std::string_view details) {
  (void)create_dirs(app_data_dir());
  const std::string record = fmt::format(
      "{}\t{}\t{}\n", sysperm_detail::time_text(sysperm_detail::now_seconds(), false), action, details);
  // O_APPEND and one write per record: two writers interleave whole records, never parts of them.
  // O_NONBLOCK and the check after it: something other than a file there must not hold us up.
  Fd fd(::open(sysperm_detail::grant_log_path().c_str(),
               O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666));
  // Only a regular file receives the record; a FIFO or device at that path, or a failed open,
  // silently skips the local log, while the logger call still runs.
  if (struct stat st; fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode))
    (void)write_all(fd.get(), record);
  ToolOptions quiet;
  quiet.out = ChildStdio::null();
  quiet.err = ChildStdio::null();
  // logger's output is discarded and it may take at most 5 seconds, so a hanging system log cannot
  // stall the main thread for long.
  quiet.time_limit = std::chrono::seconds(5);
  (void)run_tool("logger",
                 {"-t", "ulmaro-sysperm", "-p", "auth.notice", fmt::format("{} {}", action, details)}, quiet);
}

std::optional<std::string> account_name() {
  auto name = account_login_name();
  // The name is quoted as JSON in the warning so control characters or line breaks in it show up
  // escaped rather than breaking the log line.
  if (!name || !valid_account_name(*name)) {
    log::warn(log::sysperm_module, "current_username: the account name {} cannot be named in a sudo rule",
              name ? json_quoted(*name) : std::string("(none)"));
    return std::nullopt;
  }
  // A USER that is unset or blank is not compared; a different USER only produces a warning, and
  // the account name still wins.
  if (const char* user = std::getenv("USER");
      user && !trim_text(user).empty() && std::string_view(user) != *name)
    log::warn(log::sysperm_module,
              "current_username: USER={} differs from the account name {}; using the account name",
              json_quoted(lossy_utf8(user)), json_quoted(*name));
  return name;
}

// The "user" fallback is for status and log text only; grant_sysperm calls account_name itself and
// refuses instead.
std::string current_username() { return account_name().value_or("user"); }

std::string fmt_ts(std::int64_t seconds) { return sysperm_detail::time_text(seconds, false); }

}  // namespace ulmaro
