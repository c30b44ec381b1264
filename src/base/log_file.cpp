/*
 * Writes log lines to one file per UTC day on a background thread. push() queues each line with
 * its UTC day, refusing it once `capacity_` lines are waiting; run() takes the whole queue at once
 * and writes it without the lock, switching files whenever a line's day changes; drain() waits
 * until nothing is queued or being written.
 */
#include "base/log_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.hpp"
#include "base/sys.hpp"

namespace ulmaro::log {

namespace fs = std::filesystem;

DailyLogFile::DailyLogFile(fs::path dir, std::size_t capacity) : dir_(std::move(dir)), capacity_(capacity) {}

DailyLogFile::~DailyLogFile() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

fs::path DailyLogFile::file_for(std::int64_t day) const { return dir_ / ("corvel.log." + utc_date(day)); }

Result<void> DailyLogFile::open(TimePoint now) {
  std::int64_t day = utc_day(now);
  if (open_day(day)) return {};
  (void)create_dirs(dir_);
  // Retried once after creating the directory; errno then comes from this second attempt.
  if (open_day(day)) return {};
  return ulmaro::error(sys_error(errno));
}

bool DailyLogFile::open_day(std::int64_t day) {
  Fd fd(::open(file_for(day).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return false;
  fd_ = std::move(fd);
  day_ = day;
  return true;
}

void DailyLogFile::start() {
  thread_ = std::thread([this] { run(); });
}

bool DailyLogFile::push(TimePoint t, std::string line) {
  {
    std::lock_guard lk(mu_);
    if (queue_.size() >= capacity_) return false;
    queue_.push_back({utc_day(t), std::move(line)});
  }
  cv_.notify_one();
  return true;
}

bool DailyLogFile::drain(std::chrono::milliseconds max) {
  std::unique_lock lk(mu_);
  // The queue alone is not enough: run() empties it before the batch reaches the file.
  return idle_cv_.wait_for(lk, max, [&] { return queue_.empty() && !writing_; });
}

void DailyLogFile::run() {
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    std::deque<Entry> batch;
    batch.swap(queue_);
    writing_ = true;
    // Unlocked so push() never waits on the disk.
    lk.unlock();
    for (const auto& e : batch) {
      // The first line of a new UTC day starts that day's file. A file that cannot be opened
      // (directory removed meanwhile) is retried with the next line.
      if (!fd_ || e.day != day_) {
        if (!open_day(e.day)) {
          (void)create_dirs(dir_);
          if (!open_day(e.day)) continue;
        }
      }
      (void)write_all(fd_.get(), e.line);
    }
    lk.lock();
    writing_ = false;
    // Lines pushed during the write keep drain() waiting for the next batch.
    if (queue_.empty()) idle_cv_.notify_all();
  }
}

}  // namespace ulmaro::log
