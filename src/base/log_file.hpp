// The daily log file "corvel.log.<UTC date>", written by one background thread from a bounded
// queue. Logging never waits for the disk: a full queue drops the new line.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "base/fd.hpp"
#include "base/log_format.hpp"
#include "base/result.hpp"

namespace ulmaro::log {

inline constexpr std::size_t kFileQueueLines = 128'000;

class DailyLogFile {
 public:
  DailyLogFile(std::filesystem::path dir, std::size_t capacity = kFileQueueLines);
  ~DailyLogFile();  // stops the writer; lines still queued are dropped
  DailyLogFile(const DailyLogFile&) = delete;
  DailyLogFile& operator=(const DailyLogFile&) = delete;

  // Opens (appending, creating) the file of `now`'s UTC date; when that fails, creates the
  // directory and tries once more. Errors carry the system's text.
  Result<void> open(TimePoint now);

  // Starts the writer thread.
  void start();

  // Queues one line for the file of `t`'s UTC date. False when the queue was full (line dropped).
  bool push(TimePoint t, std::string line);

  // Waits until every queued line is written, for at most `max`. True when the queue drained.
  bool drain(std::chrono::milliseconds max);

  // Name of the file for a UTC day, inside the directory.
  std::filesystem::path file_for(std::int64_t day) const;

 private:
  struct Entry {
    std::int64_t day;
    std::string line;
  };
  void run();
  bool open_day(std::int64_t day);  // writer side; false when the file cannot be opened

  std::filesystem::path dir_;
  std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_, idle_cv_;
  std::deque<Entry> queue_;
  bool writing_ = false, stop_ = false;
  Fd fd_;
  std::int64_t day_ = 0;
  std::thread thread_;
};

}  // namespace ulmaro::log
