// The application state every command reaches: the shell's effects, the event sink, the pools and
// the shared gateway handle. Built once by the application or by the headless driver.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_reader.hpp"
#include "base/result.hpp"
#include "base/task_pool.hpp"

namespace ulmaro {

struct GatewayClient;

enum class WindowOp { Close, Hide, Reveal };

// What the window shell does for native code. The application fills it with GTK calls on the main
// loop; the driver prints one line per effect.
struct Shell {
  std::function<void(int code)> exit;
  std::function<void()> restart;
  // Operates on the window "main"; an error text when the request cannot be delivered.
  std::function<Result<void>(WindowOp)> window;
};

// Named events to the page. `emit` only queues: it never waits for the page or the terminal.
using EmitFn = std::function<void(std::string_view name, const nlohmann::json& payload)>;
// The same for a payload that is already JSON text (a gateway frame as received, validated):
// a sink that can hand text on saves parsing and re-serialising every frame.
using EmitTextFn = std::function<void(std::string_view name, std::string_view json_text)>;

struct App {
  Shell shell;
  EmitFn emit;
  EmitTextFn emit_text;  // optional; without it event_text parses and goes through emit
  std::shared_ptr<GatewayClient> client;
  TaskPool tasks;  // asynchronous commands

  void event(std::string_view name, const nlohmann::json& payload) const {
    if (emit) emit(name, payload);
  }
  void event_text(std::string_view name, std::string_view json_text) const {
    if (emit_text) {
      emit_text(name, json_text);
    } else if (emit) {
      if (auto v = parse_json(json_text)) emit(name, *v);
    }
  }
};

}  // namespace ulmaro
