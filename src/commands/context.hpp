// What every command row reaches: the shell's effects, the event sink, the elevation step, the
// runtime's folder and WeCom plugin lookups, the worker pool and the shared gateway handle. Built once by the
// application or the headless driver (app/startup.hpp); a row hands each function only the part it uses.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/event_sink.hpp"
#include "base/result.hpp"
#include "base/task_pool.hpp"

namespace ulmaro {

// The connection room's handle; rows that use it include gateway/connection/gateway_client.hpp.
struct GatewayClient;

enum class WindowOp { Close, Hide, Reveal };

// What the window shell does for native code. The application fills it with GTK calls on the main
// loop; the driver prints one line per effect.
struct Shell {
  std::function<void(int code)> exit;
  std::function<void()> restart;
  // The same for another executable (a replaced AppImage), started once this process has let go
  // of its single-instance lock.
  std::function<void(const std::string& program)> restart_as;
  // Operates on the window "main"; an error text when the request cannot be delivered.
  std::function<Result<void>(WindowOp)> window;
};

// Runs a shell script as root. The permissions room provides it; it is reached through here so
// that rooms below that one (the supervisor's legacy clean-up) need not include it.
using RunAsRoot = std::function<Result<void>(const std::string& script)>;

// The runtime's WeCom plugin folder, when it has one. The supervisor finds it; rooms below that one
// (the configuration's WeCom save) reach it through here.
using PluginDirLookup = std::function<std::optional<std::filesystem::path>()>;
// The runtime folder the gateway is started from, when there is one: the configuration room checks
// against its plugins what a save asks of the gateway.
using RuntimeDirLookup = std::function<std::optional<std::filesystem::path>()>;

struct App {
  Shell shell;
  EventSink events;
  RunAsRoot run_as_root;
  PluginDirLookup wecom_plugin_dir;
  RuntimeDirLookup runtime_dir;
  std::shared_ptr<GatewayClient> client;
  TaskPool tasks;  // asynchronous commands
};

}  // namespace ulmaro
