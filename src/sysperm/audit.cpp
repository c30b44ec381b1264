// The audit view: the grant log and sudo's own lines, newest first.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/sys.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "sysperm/detail.hpp"
#include "sysperm/sysperm.hpp"

namespace ulmaro {

namespace {

// The files are read whole, but never more than this: the grant log only grows, and an auth log
// that is never rotated can be large. The grant log is read from its end (its last lines are the
// rows), the auth log from its start (its first matching lines are).
constexpr std::size_t kMaxLogBytes = 16 << 20;
// Caps how much of journalctl's standard output is captured for the sudo rows.
constexpr std::size_t kMaxJournalBytes = 16 << 20;

// Which end of a file read_window keeps when the file is larger than its limit.
enum class Window { Head, Tail };

// The file's text, or at most `max` bytes of it cut at a line boundary; nothing when unreadable.
std::optional<std::string> read_window(const std::filesystem::path& path, std::size_t max, Window window) {
  struct stat st;
  Fd fd = open_regular_file(path, FinalLink::Follow, st);
  if (!fd) return std::nullopt;
  // Only an oversized Tail read starts late: a 20 MiB file with a 16 MiB limit is read from offset
  // 4 MiB, while Head always starts at 0.
  const auto size = static_cast<std::size_t>(st.st_size);
  const bool cut = size > max;
  off_t offset = cut && window == Window::Tail ? static_cast<off_t>(size - max) : 0;
  std::string text;
  char buf[65536];
  // pread takes an explicit offset, so each pass advances `offset` itself; EINTR retries the same
  // read, and any other error makes the whole file count as unreadable.
  while (text.size() < max) {
    ssize_t n = ::pread(fd.get(), buf, std::min(sizeof buf, max - text.size()), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    offset += n;
  }
  // The Tail window likely begins mid-line, so everything through the first newline is dropped;
  // with no newline at all nothing is kept.
  if (cut && window == Window::Tail) {
    auto nl = text.find('\n');
    text.erase(0, nl == std::string::npos ? text.size() : nl + 1);
  } else if (cut) {
    auto nl = text.rfind('\n');
    text.erase(nl == std::string::npos ? 0 : nl + 1);
  }
  return text;
}

// Unknown actions pass through unchanged as their own label.
std::string_view label(std::string_view action) {
  if (action == "GRANT") return "开启系统权限";
  if (action == "GRANT_FAILED") return "开启失败";
  if (action == "REVOKE") return "撤销系统权限";
  if (action == "REVOKE_FAILED") return "撤销失败";
  return action;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

}  // namespace

// ordered_json keeps the keys in the order they are set here.
void to_json(nlohmann::ordered_json& j, const AuditEntry& e) {
  j = nlohmann::ordered_json::object();
  j["time"] = e.time;
  j["command"] = e.command;
  j["raw"] = e.raw;
  j["kind"] = e.kind;
}

// Each line is expected as time, tab, action, tab, details; a line with no tab is skipped, and one
// with a single tab gets empty details. For example "T\tREVOKE_FAILED\tx" gives command "撤销失败 — x"
// and kind "revoke", since both REVOKE actions start with that word.
std::vector<AuditEntry> grant_log_rows(std::string_view text, std::size_t n) {
  auto lines = sysperm_detail::split_lines(text);
  // Continuation lines of a multi-line record count among the last n, though they give no row.
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  std::vector<AuditEntry> rows;
  for (std::string_view line : lines) {
    auto tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view time = line.substr(0, tab), rest = line.substr(tab + 1);
    auto tab2 = rest.find('\t');
    std::string_view action = rest.substr(0, tab2);
    std::string_view details = tab2 == std::string_view::npos ? std::string_view() : rest.substr(tab2 + 1);
    rows.push_back({std::string(time), fmt::format("{} — {}", label(action), details), std::string(line),
                    action.starts_with("REVOKE") ? "revoke" : "grant"});
  }
  return rows;
}

// Keeps the first n matching lines in text order; a line matches when its lowercased form contains
// "sudo" or "command=". Its time is the first whitespace-delimited word.
std::vector<AuditEntry> parse_sudo_lines(std::string_view text, std::size_t n) {
  std::vector<AuditEntry> rows;
  for (std::string_view line : sysperm_detail::split_lines(text)) {
    if (rows.size() >= n) break;
    const std::string lower = ascii_lower(line);
    if (lower.find("sudo") == std::string::npos && lower.find("command=") == std::string::npos) continue;
    std::size_t start = 0;
    while (start < line.size() && blank(line[start])) ++start;
    std::size_t end = start;
    while (end < line.size() && !blank(line[end])) ++end;
    // The exact-case marker is tried first, then the lowercased one; the 8 skipped bytes are the
    // marker's length, and with no marker the whole line is the command.
    auto at = line.find("COMMAND=");
    if (at == std::string_view::npos) at = lower.find("command=");
    std::string_view command = at == std::string_view::npos ? line : line.substr(at + 8);
    rows.push_back({std::string(line.substr(start, end - start)), std::string(trim_unicode_space(command)),
                    std::string(line), "exec"});
  }
  return rows;
}

std::vector<AuditEntry> merge_audit(std::vector<AuditEntry> grant_rows, std::vector<AuditEntry> sudo_rows,
                                    std::size_t n) {
  std::vector<AuditEntry> rows = std::move(grant_rows);
  rows.insert(rows.end(), std::make_move_iterator(sudo_rows.begin()),
              std::make_move_iterator(sudo_rows.end()));
  // Times are compared as strings, newest first; a stable sort keeps grant rows ahead of sudo rows
  // with an equal time.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const AuditEntry& a, const AuditEntry& b) { return a.time > b.time; });
  if (rows.size() > n) rows.resize(n);
  return rows;
}

Result<std::vector<AuditEntry>> get_sysperm_audit(std::optional<std::uint64_t> limit) {
  // With no limit 50 rows are asked for, and never more than kMaxAuditRows.
  const std::size_t n = static_cast<std::size_t>(std::min(limit.value_or(50), kMaxAuditRows));

  std::vector<AuditEntry> grant_rows;
  if (auto log = read_window(sysperm_detail::grant_log_path(), kMaxLogBytes, Window::Tail))
    grant_rows = grant_log_rows(lossy_utf8(*log), n);

  std::vector<std::string> args{"_COMM=sudo", "--no-pager", "-o", "short-iso", "-n", std::to_string(n)};
  // Once a grant time is recorded, journal lines from before it are excluded.
  if (auto state = read_state(); state && state->granted_at) {
    args.push_back("--since");
    args.push_back(fmt::format("@{}", *state->granted_at));
  }
  ToolOptions options;
  options.err = ChildStdio::null();
  options.time_limit = std::chrono::seconds(30);
  options.max_capture = kMaxJournalBytes;
  auto journal = run_tool("journalctl", args, options);
  // Only a failure to run journalctl is an error; an unreadable grant log just gives no grant
  // rows.
  if (!journal) return error("读取 journalctl 失败: " + journal.error());

  std::vector<AuditEntry> sudo_rows;
  if (journal->status == 0) {
    sudo_rows = parse_sudo_lines(lossy_utf8(journal->out), n);
  } else if (auto auth = read_window(sysperm_settings().auth_log, kMaxLogBytes, Window::Head);
             auth && is_utf8(*auth)) {
    sudo_rows = parse_sudo_lines(*auth, n);
  }
  return merge_audit(std::move(grant_rows), std::move(sudo_rows), n);
}

}  // namespace ulmaro
