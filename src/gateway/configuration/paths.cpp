// Where the application and the gateway keep their files.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/sys.hpp"
#include "base/text.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/configuration/paths_detail.hpp"

namespace ulmaro {

namespace fs = std::filesystem;

namespace config_detail {

// OPENCLAW_HOME is used only when it is valid UTF-8 and holds more than white space; it is trimmed
// first, so " /opt/x " gives "/opt/x/.openclaw". Otherwise the home directory is used, and with no
// home the literal "~/.openclaw" is returned without expansion.
fs::path openclaw_home_from(const char* env_value, const std::optional<fs::path>& home) {
  if (env_value && is_utf8(env_value)) {
    std::string_view trimmed = trim_unicode_space(env_value);
    if (!trimmed.empty()) return fs::path(std::string(trimmed)) / ".openclaw";
  }
  if (home) return *home / ".openclaw";
  return fs::path("~/.openclaw");
}

fs::path prepare_config_dir(const std::optional<fs::path>& home, const RenameFn& rename) {
  fs::path target = home ? *home / ".ulmaro" : fs::path(".ulmaro");
  std::error_code ec;
  // An existing ".ulmaro" is returned as it is, so the legacy directory is only looked at while
  // the target is still absent.
  if (fs::is_directory(target, ec)) return target;
  if (!home) {
    (void)create_dirs(target);
    return target;
  }
  fs::path legacy = *home / ".corvel";
  if (!fs::is_directory(legacy, ec)) {
    (void)create_dirs(target);
    return target;
  }
  // Moving ".corvel" keeps its files. When the rename fails, its contents are copied instead, and
  // if the copy also fails an empty target is still created.
  int err = rename(legacy, target);
  if (err == 0) {
    log::info(log::gateway_module, "配置目录已迁移: \"{}\" -> \"{}\"", legacy.string(), target.string());
    return target;
  }
  log::warn(log::gateway_module, "配置目录 rename 失败({})，回退复制: \"{}\"", sys_error(err),
            legacy.string());
  if (!copy_dir_recursive(legacy, target)) (void)create_dirs(target);
  return target;
}

}  // namespace config_detail

fs::path openclaw_home() {
  return config_detail::openclaw_home_from(std::getenv("OPENCLAW_HOME"), user_home_dir());
}

fs::path openclaw_json_path() { return openclaw_home() / "openclaw.json"; }

fs::path corvel_config_dir() {
  // The lambda gives std::rename's result in the RenameFn form: 0 on success, else the errno
  // value.
  return config_detail::prepare_config_dir(user_home_dir(), [](const fs::path& from, const fs::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  });
}

}  // namespace ulmaro
