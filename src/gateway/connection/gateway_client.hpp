// The one shared handle to the gateway connection, held as application state and by every
// running connection task. Each field has its own reader/writer lock, held only for a copy or an
// assignment; only `disconnect_gateway` and the hand-over of a new connection hold two, always
// `outgoing_sender` before `state`, so neither can wait on the other.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/event_sink.hpp"
#include "gateway/connection/frame_queue.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace ulmaro {

enum class ConnectionState { Disconnected, Connecting, Connected, Authenticating, Authenticated, Error };

// "Disconnected", "Connecting", ...: the variant's name.
std::string_view state_text(ConnectionState s);

struct GatewayConfig {
  std::string url = "ws://127.0.0.1:18789";
  std::string token;
  std::string locale = "zh-CN";
};

// One answer for one waiter. The router delivers at most once (it removes the entry first); the
// waiter blocks on its own command thread, never on a network thread.
class PendingResponse {
 public:
  // A waiter made with `ends_with_link` hears at once when the connection its request
  // went out on ends: no answer can come after that. Others wait out their time.
  explicit PendingResponse(bool ends_with_link = false) : ends_with_link_(ends_with_link) {}

  void deliver(nlohmann::json frame) {
    {
      std::lock_guard lk(mu_);
      if (value_ || closed_) return;
      value_ = std::move(frame);
    }
    // Woken after the lock is let go, the waiter does not wait again for it.
    cv_.notify_one();
  }
  // The connection ended without an answer; a frame delivered before stays the answer.
  void close() {
    {
      std::lock_guard lk(mu_);
      if (value_ || closed_) return;
      closed_ = true;
    }
    cv_.notify_one();
  }
  bool ends_with_link() const { return ends_with_link_; }
  // The frame, or nothing when the time ran out or it was closed.
  std::optional<nlohmann::json> wait_for(std::chrono::seconds limit);
  bool closed() {
    std::lock_guard lk(mu_);
    return closed_;
  }

 private:
  const bool ends_with_link_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<nlohmann::json> value_;
  bool closed_ = false;
};

// A count of the changes of the link: a new connection handed over, one ended, a disconnect. Waiters
// for the next connection sleep on it instead of polling.
class LinkChanges {
 public:
  std::uint64_t count() {
    std::lock_guard lk(mu_);
    return count_;
  }
  void notify() {
    {
      std::lock_guard lk(mu_);
      ++count_;
    }
    cv_.notify_all();
  }
  // The count once it differs from `seen`, or as it is at the deadline.
  std::uint64_t wait_past(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lk(mu_);
    cv_.wait_until(lk, deadline, [&] { return count_ != seen; });
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t count_ = 0;
};

// One connect at a time: a second caller waits for its turn (on a condition, holding no lock) and then
// finds the link the first one made, so two connects never open two connection tasks.
class ConnectTurn {
 public:
  void take() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !busy_; });
    busy_ = true;
  }
  void give_back() {
    {
      std::lock_guard lk(mu_);
      busy_ = false;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool busy_ = false;
};

template <class T>
struct Guarded {
  mutable std::shared_mutex mu;
  T value;
  T get() const {
    std::shared_lock lk(mu);
    return value;
  }
  void set(T v) {
    std::unique_lock lk(mu);
    value = std::move(v);
  }
};

struct GatewayClient {
  GatewayClient();  // reads the default token from openclaw.json; each connect reads it again

  Guarded<ConnectionState> state{{}, ConnectionState::Disconnected};
  Guarded<GatewayConfig> config;
  Guarded<std::optional<FrameSender>> outgoing_sender;
  Guarded<std::unordered_map<std::string, std::shared_ptr<PendingResponse>>> pending_requests;
  LinkChanges link_changes;
  // Why the last connect failed, for the diagnostics; empty after a success.
  Guarded<std::string> last_error;
  ConnectTurn connect_turn;
  // Counts disconnect_gateway calls and the links made: a watch over a refused start ends at the
  // next of either, and a connect under way at a disconnect makes no link.
  std::atomic<std::uint64_t> disconnects{0};
  std::atomic<std::uint64_t> links_made{0};
  // The watch over a refused start: whether one runs, and the count of disconnects when a connect
  // was last refused while it ran (it goes on past the disconnects that came before); whether a
  // connect named openclaw.json as unreadable since the watch last looked. And the last start any
  // connect made: how many there were, what that start was given (read once it was over) and when
  // it was over, so that a start is never made twice for one change.
  struct LastStart {
    std::uint64_t count = 0;
    std::string inputs;
    std::chrono::steady_clock::time_point ended;
  };
  struct RefusalWatch {
    std::mutex mu;
    bool running = false;
    std::optional<std::uint64_t> asked_at;
    bool file_named = false;
    LastStart last_start;
  } refusal_watch;

  // Replaceable by tests only: the gateway start that connecting runs first (with the sink for the
  // migration's events; the gateway process to wait for, spawned or found starting, nothing when it
  // kept one running),
  // the stop of the runtime's gateway a connect found hung (whether there was one), the reason that
  // start's gateway gave for not coming up, that reason while the same inputs would only repeat it
  // (refused_again), what a start is given (start_inputs: a change is the user's), whether what a
  // refusal names as holding the gateway back is still there, the port its readiness probe and health
  // check knock on, how long a connect waits before starting again after a refusal that passes by
  // itself (refusal_passes), how often; and the watch over a refused start: how often it looks, its
  // first and longest pause between two starts while a refusal stands; how long the WebSocket's
  // opening (the TCP connect and the HTTP upgrade) may take with a gateway the connect did not just
  // start (one it started gets the connect's start wait).
  struct Seams {
    std::function<std::optional<StartedGateway>(const EventSink&)> start_gateway;
    std::function<bool()> stop_hung_gateway;
    std::function<std::optional<std::string>()> start_refusal;
    std::function<std::optional<std::string>()> refused_again;
    std::function<std::string()> start_inputs;
    std::function<std::optional<bool>(const std::string&)> refusal_holder_present;
    // The stop before a restart of ours (stop_gateway_for_restart): whether the port closed.
    std::function<bool()> stop_for_restart;
    // Which gateway process listens (gateway_process_identity): the WeCom check restarts each at most
    // once.
    std::function<std::optional<std::string>()> gateway_identity;
    std::uint16_t probe_port = 18789;
    // Together one pace from the first start: pauses of one, two, four, then five minutes, each from
    // the end of the start before, so that no start finds three refused ones in the five minutes
    // before it (the gateway's restart breaker) however quickly they were refused.
    std::chrono::milliseconds passing_refusal_pause{60000};
    int passing_refusal_starts = 1;
    std::chrono::milliseconds watch_interval{1000};
    std::chrono::milliseconds watch_first_pause{120000};
    std::chrono::milliseconds watch_longest_pause{300000};
    std::chrono::milliseconds open_wait{10000};
    // How long the saved WeCom accounts may stay out of the status of a linked gateway before the check
    // restarts it: its own restart for a channel change comes within seconds when it comes.
    std::chrono::milliseconds wecom_list_wait{10000};
    // How long a bot's agent deletion waits for agents.delete before it answers, and how long the
    // answer is still listened for afterwards (a stalled gateway finishes the deletion when it goes on).
    std::uint64_t agent_delete_wait_secs = 20;
    std::chrono::seconds agent_delete_late_wait{600};
  } seams;
};

}  // namespace ulmaro
