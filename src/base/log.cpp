// The front end is spdlog: one logger per module, each with its level from the filter, sharing the
// two sinks below. Formatting, the daily UTC file and its queue are ours.
#include "base/log.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "base/log_file.hpp"
#include "base/log_format.hpp"

namespace ulmaro::log {

namespace {

spdlog::level::level_enum to_spdlog(Threshold t) {
  switch (t) {
    case Threshold::Trace:
      return spdlog::level::trace;
    case Threshold::Debug:
      return spdlog::level::debug;
    case Threshold::Info:
      return spdlog::level::info;
    case Threshold::Warn:
      return spdlog::level::warn;
    case Threshold::Error:
      return spdlog::level::err;
    case Threshold::Off:
      break;
  }
  return spdlog::level::off;
}

spdlog::level::level_enum to_spdlog(Level l) { return to_spdlog(static_cast<Threshold>(l)); }

Level from_spdlog(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace:
      return Level::Trace;
    case spdlog::level::debug:
      return Level::Debug;
    case spdlog::level::info:
      return Level::Info;
    case spdlog::level::warn:
      return Level::Warn;
    default:
      return Level::Error;
  }
}

std::string render(const spdlog::details::log_msg& msg, bool colour) {
  return format_line(msg.time, from_spdlog(msg.level),
                     std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                     std::string_view(msg.payload.data(), msg.payload.size()), colour);
}

// Standard output (or error), written by the logging thread itself.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  ConsoleSink(std::FILE* out, bool colour) : out_(out), colour_(colour) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string line = render(msg, colour_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
  }
  void flush_() override { std::fflush(out_); }

 private:
  std::FILE* out_;
  bool colour_;
};

// Hands the line to the file writer's queue; never waits for the disk.
class FileSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  FileSink(std::shared_ptr<DailyLogFile> file, bool colour) : file_(std::move(file)), colour_(colour) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override { file_->push(msg.time, render(msg, colour_)); }
  void flush_() override {}

 private:
  std::shared_ptr<DailyLogFile> file_;
  bool colour_;
};

struct Pending {
  TimePoint time;
  Level level;
  std::string module, message;
};

// Everything the installed log is made of. Loggers are made per module on first use.
struct State {
  bool installed = false;
  Filter filter = Filter::from_directives("");
  std::vector<spdlog::sink_ptr> sinks;
  std::shared_ptr<DailyLogFile> file;
  Clock clock;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::vector<Pending> pending;
};

constexpr std::size_t kMaxPending = 512;

// Never destroyed: threads may log while the process exits.
std::shared_mutex& mu = *new std::shared_mutex;
State& state = *new State;
// The filter's lowest threshold, read without the lock: the hot paths (every gateway frame asks
// whether DEBUG is on) learn "no" from one atomic load.
std::atomic<int> lowest_threshold{static_cast<int>(Filter::from_directives("").lowest())};

std::shared_ptr<spdlog::logger> logger_for(std::string_view module) {
  {
    std::shared_lock lk(mu);
    if (auto it = state.loggers.find(module); it != state.loggers.end()) return it->second;
  }
  std::unique_lock lk(mu);
  if (auto it = state.loggers.find(module); it != state.loggers.end()) return it->second;
  auto lg = std::make_shared<spdlog::logger>(std::string(module), state.sinks.begin(), state.sinks.end());
  lg->set_level(to_spdlog(state.filter.threshold(module)));
  state.loggers.emplace(std::string(module), lg);
  return lg;
}

TimePoint now() {
  std::shared_lock lk(mu);
  return state.clock ? state.clock() : std::chrono::system_clock::now();
}

}  // namespace

bool enabled(Level level, std::string_view module) {
  if (static_cast<int>(level) < lowest_threshold.load(std::memory_order_relaxed)) return false;
  {
    std::shared_lock lk(mu);
    if (!state.installed) return state.filter.passes(level, module);
  }
  return logger_for(module)->should_log(to_spdlog(level));
}

void write(Level level, std::string_view module, std::string_view message) {
  {
    std::unique_lock lk(mu);
    // Nothing reaches an output before the log is set up; the first install writes these.
    if (!state.installed) {
      if (state.pending.size() < kMaxPending)
        state.pending.push_back(
            {std::chrono::system_clock::now(), level, std::string(module), std::string(message)});
      return;
    }
  }
  logger_for(module)->log(now(), spdlog::source_loc{}, to_spdlog(level),
                          spdlog::string_view_t(message.data(), message.size()));
}

void write_glib(std::string_view domain, int flags, std::string_view message) {
  // GLogLevelFlags: ERROR 1<<2, CRITICAL 1<<3, WARNING 1<<4, MESSAGE 1<<5, INFO 1<<6, DEBUG 1<<7.
  Level level = (flags & (1 << 2 | 1 << 3))   ? Level::Error
                : (flags & (1 << 4))          ? Level::Warn
                : (flags & (1 << 5 | 1 << 6)) ? Level::Info
                                              : Level::Debug;
  std::string_view module = domain.empty() ? std::string_view("glib") : domain;
  if (enabled(level, module)) write(level, module, message);
}

void install(Outputs outputs) {
  const char* no_color = std::getenv("NO_COLOR");
  bool colour = !(no_color && *no_color);
  std::vector<std::string> notices;
  const char* directives = std::getenv("SPDLOG_LEVEL");
  Filter filter = Filter::from_directives(directives ? directives : "", &notices);
  for (const auto& n : notices) std::fprintf(stderr, "%s\n", n.c_str());

  std::vector<Pending> pending;
  {
    std::unique_lock lk(mu);
    state.filter = std::move(filter);
    lowest_threshold.store(static_cast<int>(state.filter.lowest()), std::memory_order_relaxed);
    state.sinks.clear();
    state.sinks.push_back(std::make_shared<ConsoleSink>(outputs.console, colour));
    if (outputs.file) state.sinks.push_back(std::make_shared<FileSink>(outputs.file, colour));
    state.file = outputs.file;
    state.clock = std::move(outputs.clock);
    state.loggers.clear();
    state.installed = true;
    pending.swap(state.pending);
  }
  for (const auto& p : pending)
    if (enabled(p.level, p.module))
      logger_for(p.module)->log(p.time, spdlog::source_loc{}, to_spdlog(p.level),
                                spdlog::string_view_t(p.message.data(), p.message.size()));
}

bool flush(std::chrono::milliseconds max) {
  std::shared_ptr<DailyLogFile> file;
  {
    std::shared_lock lk(mu);
    file = state.file;
  }
  return !file || file->drain(max);
}

}  // namespace ulmaro::log
