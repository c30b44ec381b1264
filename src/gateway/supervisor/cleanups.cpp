// Leftovers of installations under the former name: old install paths in the configuration
// directory's openclaw.json and the old system unit.
#include <fmt/format.h>
#include <sys/stat.h>

#include "base/files.hpp"
#include "base/json_reader.hpp"
#include "base/log.hpp"
#include "base/sys.hpp"
#include "base/text.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace fs = std::filesystem;

namespace ulmaro {

namespace {

constexpr std::string_view kOldPrefixes[] = {"/usr/lib/corvel/", "/usr/local/lib/corvel/"};

// A text as a double-quoted, escaped literal, the way the log shows the replaced pairs.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

void fix_legacy_install_paths() {
  fs::path file = corvel_config_dir() / "openclaw.json";
  auto read = read_file(file, kMaxJsonBytes);
  if (read.err != 0 || !is_utf8(read.bytes)) return;
  const std::string& text = read.bytes;
  bool any = false;
  for (auto old : kOldPrefixes) any = any || text.find(old) != std::string::npos;
  if (!any) return;

  auto exe = current_executable();
  std::string name = exe ? installation_name(*exe) : std::string();
  if (name.empty() || !is_utf8(name)) {
    log::warn(log::gateway_module, "fix_legacy_install_paths: 无法推导当前安装目录，跳过");
    return;
  }
  std::string prefix = fmt::format("/usr/lib/{}/", name);

  std::string fixed = text;
  std::vector<std::string> pairs;
  for (auto old : kOldPrefixes) {
    if (fixed.find(old) == std::string::npos) continue;
    fixed = replace_all(std::move(fixed), old, prefix);
    pairs.push_back(fmt::format("({}, {})", debug_quoted(old), debug_quoted(prefix)));
  }
  if (fixed == text) return;  // an executable named "corvel" maps the old prefix onto itself

  fs::path backup = file;
  backup.replace_extension("json.before-path-fix");
  // The file may hold keys, so its copy is owner-only.
  (void)write_file_atomic(backup, text, FileAccess::OwnerOnly);
  if (auto w = write_file_atomic(file, fixed, FileAccess::OwnerOnly); !w) {
    log::warn(log::gateway_module, "fix_legacy_install_paths: 写入失败: {}", w.error());
    return;
  }
  log::info(log::gateway_module, "fix_legacy_install_paths: [{}] -> {} 已修正（备份 {}）",
            fmt::join(pairs, ", "), prefix, backup.string());
}

bool detect_legacy_systemd_unit(const fs::path& unit) {
  struct stat st;
  return ::stat(unit.c_str(), &st) == 0;
}

std::string legacy_unit_removal_script() {
  return "set -e\n"
         "systemctl stop corvel.service 2>/dev/null || true\n"
         "systemctl disable corvel.service 2>/dev/null || true\n"
         "mkdir -p /etc/systemd/system/disabled-backup\n"
         "if [ -f /etc/systemd/system/corvel.service ]; then\n"
         "  mv /etc/systemd/system/corvel.service "
         "/etc/systemd/system/disabled-backup/corvel.service.orphan-$(date +%Y%m%d-%H%M%S) || rm -f "
         "/etc/systemd/system/corvel.service\n"
         "fi\n"
         "rm -f /etc/systemd/system/multi-user.target.wants/corvel.service 2>/dev/null || true\n"
         "systemctl daemon-reload\n"
         "systemctl reset-failed corvel.service 2>/dev/null || true\n"
         "echo SYSPERM_OK\n";
}

Result<std::string> cleanup_legacy_systemd_unit(
    const std::function<Result<void>(const std::string& script)>& run_as_root, const fs::path& unit) {
  if (!detect_legacy_systemd_unit(unit)) return std::string("没有需要清理的残留");
  // Checked once more: the unit may have gone while the first answer was on its way.
  if (detect_legacy_systemd_unit(unit))
    if (auto r = run_as_root(legacy_unit_removal_script()); !r) return error(r.error());
  return std::string("已清理");
}

}  // namespace ulmaro
