// Named events to the page (or the driver's output). Emitting only queues: it never waits for the
// page or the terminal, so any thread may emit, including the one that routes gateway replies.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

namespace ulmaro {

using EmitFn = std::function<void(std::string_view name, const nlohmann::json& payload)>;
// The same for a payload that is already JSON text (a gateway frame as received): a sink that can
// hand text on saves parsing and re-serialising every frame.
using EmitTextFn = std::function<void(std::string_view name, std::string_view json_text)>;

// Back-pressure for a producer of many events: true when the sink can take more now; otherwise
// false, and `resume` is called once, from any thread, when the backlog has drained.
using RoomFn = std::function<bool(std::function<void()> resume)>;

struct EventSink {
  EmitFn emit;           // empty: events go nowhere
  EmitTextFn emit_text;  // optional; without it event_text reads the text and goes through emit
  RoomFn room;           // optional; without it there is always room

  bool has_room(std::function<void()> resume) const { return !room || room(std::move(resume)); }

  void event(std::string_view name, const nlohmann::json& payload) const {
    if (emit) emit(name, payload);
  }
  // Text that is not JSON is dropped.
  void event_text(std::string_view name, std::string_view json_text) const;
};

}  // namespace ulmaro
