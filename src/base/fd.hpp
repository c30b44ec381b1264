// The one owner of a file descriptor, and the one loop that writes a whole buffer.
#pragma once

#include <string_view>
#include <utility>

namespace ulmaro {

// Closes its descriptor when destroyed or reset; -1 holds nothing. Moves, never copies.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) noexcept;
  // Closes now and reports the failure (errno, or 0): a write's last error can surface here.
  int close() noexcept;

 private:
  int fd_ = -1;
};

// Writes every byte, retrying short writes and interruptions; errno of the failure, or 0. Safe in
// a signal handler (no allocation).
int write_all(int fd, std::string_view bytes) noexcept;

// Everything left to read from one descriptor, written to the other; errno of the failure, or 0.
int copy_all(int from, int to) noexcept;

}  // namespace ulmaro
