// The browser-extension package: copied from the runtime folder into the configuration directory,
// described by a generated package.json and linked to the gateway's module folder.
#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/json_file.hpp"
#include "base/log.hpp"
#include "base/sys.hpp"
#include "base/unicode.hpp"
#include "gateway/agent_bridge/agent_bridge.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace ulmaro {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kNoRuntime = "找不到内置 runtime 目录";

// The package's notices are a few kilobytes; anything past this is not the file we ship.
constexpr std::size_t kMaxPackageFileBytes = 16u << 20;

std::string ec_text(const std::error_code& ec) { return sys_error(ec.value()); }

fs::path legacy_chrome_dir() { return corvel_config_dir() / "skills" / "corvel-chrome"; }

// Copies one file over the target's entry of that name. Whatever stood there (a link included) is
// taken away first, so the copy never writes through a link into another file.
Result<void> replace_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(to, ec))) {
    fs::remove(to, ec);
    if (ec) return error(ec_text(ec));
  }
  // The source is the runtime folder we ship, where a link is ours.
  return copy_file_new(from, to, kMaxPackageFileBytes, FileAccess::KeepMode, FinalLink::Follow);
}

}  // namespace

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

bool same_path_components(const fs::path& a, const fs::path& b) {
  auto parts = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p) {
      const std::string& s = c.native();
      if (s.empty() || s == ".") continue;  // a trailing "/" or a "." says nothing about the place
      out.push_back(s);
    }
    return out;
  };
  return parts(a) == parts(b);
}

fs::path ulmaro_chrome_dir() { return corvel_config_dir() / "skills" / "ulmaro-chrome"; }

std::optional<std::string> ulmaro_chrome_version(const fs::path& package_dir) {
  JsonFile manifest = read_json_file(package_dir / "extension" / "manifest.json");
  if (!manifest.ok() || !manifest.value.is_object()) return std::nullopt;
  auto v = manifest.value.find("version");
  if (v == manifest.value.end() || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::string chrome_package_json_text(std::string_view version) {
  nlohmann::ordered_json doc;
  doc["name"] = "ulmaro-chrome";
  doc["version"] = std::string(version);
  doc["private"] = true;
  doc["type"] = "module";
  doc["description"] = "乌玛罗浏览器控件 —— 让乌玛罗的机器人操控你自己的 Chrome";
  doc["dependencies"]["@modelcontextprotocol/sdk"] = "*";
  doc["dependencies"]["ws"] = "*";
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

Result<void> write_chrome_package_json(const fs::path& target_dir, const fs::path& source_dir) {
  const std::string version = ulmaro_chrome_version(source_dir).value_or("0.0.0");
  // Replaced whole, so a kill half-way never leaves the package with a torn package.json; a link
  // planted there is replaced, never written through.
  return write_file_atomic(target_dir / "package.json", chrome_package_json_text(version),
                           FileAccess::KeepMode, FinalLink::Never);
}

Result<void> link_chrome_node_modules(const fs::path& package_dir) {
  auto runtime = bundled_runtime_dir();
  if (!runtime) return error(std::string(kNoRuntime));
  const fs::path modules = *runtime / "openclaw" / "node_modules";
  std::error_code ec;
  if (!fs::is_directory(modules, ec)) return error("找不到依赖目录：" + path_text(modules));

  const fs::path link = package_dir / "node_modules";
  const fs::file_status st = fs::symlink_status(link, ec);
  if (fs::is_symlink(st)) {
    fs::path target = fs::read_symlink(link, ec);
    if (!ec && same_path_components(target, modules)) return {};
    fs::remove(link, ec);
    if (ec) return error(ec_text(ec));
  } else if (fs::exists(st)) {
    return {};  // a real folder or file the user put there is theirs
  }
  if (auto made = create_dirs(package_dir); !made) return made;
  fs::create_directory_symlink(modules, link, ec);
  if (ec) return error(ec_text(ec));
  return {};
}

void cleanup_legacy_chrome_dir() {
  const fs::path legacy = legacy_chrome_dir();
  std::error_code ec;
  // A link named like the legacy folder is not one: only a real directory is removed.
  if (!fs::is_directory(fs::symlink_status(legacy, ec))) return;
  fs::remove_all(legacy, ec);
  if (ec)
    log::warn(log::gateway_module, "cleanup_legacy_chrome_dir: 删除 {} 失败: {}", legacy.string(),
              ec_text(ec));
  else
    log::info(log::gateway_module, "cleanup_legacy_chrome_dir: 已删除旧落点 {}", legacy.string());
}

Result<json> install_corvel_chrome() {
  auto runtime = bundled_runtime_dir();
  if (!runtime) return error(std::string(kNoRuntime));
  const fs::path source = *runtime / "ulmaro-chrome";
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return error("安装包里没有乌玛罗浏览器控件：" + path_text(source));

  const fs::path target = ulmaro_chrome_dir();
  const std::string version = ulmaro_chrome_version(source).value_or("0.0.0");
  cleanup_legacy_chrome_dir();

  if (auto made = create_dirs(target); !made) return error("创建目录失败: " + made.error());

  for (const char* name : {"extension", "src", "docs"}) {
    const fs::path from = source / name;
    if (!fs::is_directory(from, ec)) continue;
    const fs::path to = target / name;
    if (fs::exists(to, ec)) {
      // remove_all takes a link away itself and never follows it into what it names.
      fs::remove_all(to, ec);
      if (ec) return error(fmt::format("清理旧 {} 失败: {}", name, ec_text(ec)));
    }
    if (auto copied = copy_dir_recursive(from, to); !copied)
      return error(fmt::format("复制 {} 失败: {}", name, copied.error()));
  }
  for (const char* name : {"LICENSE", "NOTICE.md", "README.md"}) {
    const fs::path from = source / name;
    if (!fs::is_regular_file(from, ec)) continue;
    if (auto copied = replace_file(from, target / name); !copied)
      return error(fmt::format("复制 {} 失败: {}", name, copied.error()));
  }

  if (auto written = write_chrome_package_json(target, source); !written)
    log::warn(log::gateway_module, "install_corvel_chrome: 写 package.json 失败（不致命）: {}",
              written.error());
  if (auto linked = link_chrome_node_modules(target); !linked)
    log::warn(log::gateway_module, "install_corvel_chrome: 链 node_modules 失败（不致命）: {}",
              linked.error());

  log::info(log::gateway_module, "install_corvel_chrome: {} -> {} (v{})", source.string(), target.string(),
            version);
  const std::string dir = path_text(target);
  return json{{"dir", dir},
              {"extensionDir", dir + "/extension"},
              {"ok", true},
              {"updated", true},
              {"version", version}};
}

void fix_chrome_node_modules_link() {
  const fs::path package_dir = ulmaro_chrome_dir();
  std::error_code ec;
  if (!fs::is_directory(package_dir, ec)) return;
  const fs::path link = package_dir / "node_modules";
  if (!fs::is_symlink(fs::symlink_status(link, ec))) return;
  const fs::path target = fs::read_symlink(link, ec);
  if (ec) return;
  if (fs::exists(link, ec) || ec) return;  // a target we cannot even look at is not known dangling
  log::info(log::gateway_module, "fix_chrome_node_modules_link: 软链失效（{} → {}），重建", link.string(),
            target.string());
  if (auto linked = link_chrome_node_modules(package_dir); !linked)
    log::warn(log::gateway_module, "fix_chrome_node_modules_link: 重建失败: {}", linked.error());
}

}  // namespace ulmaro
