#include "app/startup.hpp"

#include "app/crash_report.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/log_file.hpp"
#include "gateway/agent_bridge/agent_bridge.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/connection/gateway_client.hpp"
#include "gateway/supervisor/supervisor.hpp"
#include "sysperm/sysperm.hpp"

namespace ulmaro {

namespace {
// Opened by open_log_file, handed to the subscriber by install_log_subscriber; never destroyed:
// its writer thread runs until the process ends and may still be writing at exit.
std::shared_ptr<log::DailyLogFile>& log_file = *new std::shared_ptr<log::DailyLogFile>;
}  // namespace

std::filesystem::path create_log_dir() {
  std::filesystem::path dir = corvel_config_dir() / "logs";
  (void)create_dirs(dir);
  return dir;
}

Result<void> open_log_file(const std::filesystem::path& log_dir) {
  auto file = std::make_shared<log::DailyLogFile>(log_dir);
  if (auto r = file->open(std::chrono::system_clock::now()); !r) return r;
  file->start();
  log_file = std::move(file);
  return {};
}

void install_log_subscriber(std::FILE* console) {
  log::install({.console = console, .file = log_file, .clock = {}});
}

bool start_logging() {
  std::filesystem::path dir = create_log_dir();
  if (auto r = open_log_file(dir); !r) {
    std::fprintf(stderr, "无法打开日志文件 %s: %s\n", (dir / "corvel.log").c_str(), r.error().c_str());
    return false;
  }
  install_crash_report(dir);
  install_log_subscriber(stdout);
  log::info(log::root_module, "Starting Corvel...");
  return true;
}

void run_startup_cleanups() {
  ensure_single_instance();
  fix_legacy_install_paths();
  fix_chrome_node_modules_link();
  // A WeCom save killed between its two files is finished before the page reads the list; a gateway
  // left running picks up the change through its file watcher.
  if (auto finished = finish_interrupted_wecom_save(bundled_wecom_plugin_dir()); !finished)
    log::warn(log::root_module, "run_startup_cleanups: {}", finished.error());
  if (detect_legacy_systemd_unit())
    log::warn(log::root_module,
              "detect_legacy_systemd_unit: 检测到残留的 corvel.service，设置页会提示用户清理");
}

void run_exit_cleanups() { end_gateway_children(GatewayChildren::Own); }

std::unique_ptr<App> make_app() {
  auto app = std::make_unique<App>();
  app->client = std::make_shared<GatewayClient>();
  app->run_as_root = [](const std::string& script) { return run_as_root(script); };
  app->wecom_plugin_dir = [] { return bundled_wecom_plugin_dir(); };
  app->runtime_dir = [] { return bundled_runtime_dir(); };
  return app;
}

}  // namespace ulmaro
