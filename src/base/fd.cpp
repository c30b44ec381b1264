/*
 * Implements the descriptor owner's reset and close, and two retry loops: write_all pushes a
 * buffer through short writes and EINTR, and copy_all streams 64 KiB reads through write_all until
 * end of file.
 */
#include "base/fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace ulmaro {

void Fd::reset(int fd) noexcept {
  // Resetting to the descriptor already held must not close it.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

int Fd::close() noexcept {
  if (fd_ < 0) return 0;
  // Linux releases the descriptor even when close fails, so it is never closed twice.
  int rc = ::close(std::exchange(fd_, -1));
  return rc == 0 ? 0 : errno;
}

int write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A zero-byte write would otherwise loop forever.
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int copy_all(int from, int to) noexcept {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (int err = write_all(to, std::string_view(buf, static_cast<std::size_t>(n)))) return err;
  }
}

}  // namespace ulmaro
