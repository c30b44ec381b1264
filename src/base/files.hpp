// File helpers with the system's error texts ("... (os error N)"), shared by every subsystem.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace ulmaro {

// Files that may hold keys, tokens or passwords are created owner-only.
inline constexpr mode_t kPrivateFileMode = 0600;

// The user's home directory: HOME when set and not empty, else the account entry's directory.
std::optional<std::filesystem::path> user_home_dir();

// The login name of the account this process runs as (the account entry of getuid()), never USER.
std::optional<std::string> account_login_name();

// The whole file as bytes. `missing` is set (and the result an error) when it does not exist.
struct FileBytes {
  bool missing = false;
  int err = 0;  // errno of the failure, 0 on success
  std::string bytes;
};
FileBytes read_file(const std::filesystem::path& path);

// Who may read a file that write_file_atomic replaces.
enum class FileAccess {
  KeepMode,   // an existing file keeps its permission bits; a new one gets 0666 less the umask
  OwnerOnly,  // 0600 whatever the file had: it holds keys, tokens or passwords
};

// Replaces the file whole so that a kill at any instant leaves either the old or the new bytes,
// and two processes writing at once never share a temporary file: a uniquely named hidden
// sibling, created exclusively and owner-only, is written, flushed to disk and renamed over the
// target, then the folder is flushed. A link is followed to the file it names; the old file's
// owner is kept where the system allows it. A file we may not write (read-only) is refused as an
// in-place write would be. Siblings left by a writer killed half-way are removed by the next
// write of the same file; a failure here removes its own.
struct AtomicWriteFailure {
  bool at_rename = false;      // the sibling was written; putting it in place failed
  std::filesystem::path temp;  // the sibling (removed again), empty when none was named
};
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, FileAccess access,
                               AtomicWriteFailure* failure = nullptr);

// An exclusive advisory lock (flock) on a file, created owner-only when missing, held until the
// value is destroyed. The system releases it when the process ends, however it ends; it orders
// processes, not threads of one process (each needs its own lock above it).
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();
  bool held() const { return fd_ >= 0; }

 private:
  friend Result<FileLock> lock_file(const std::filesystem::path& path);
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};
// Blocks until the lock is had; an error (the system's text) when the file cannot be opened.
Result<FileLock> lock_file(const std::filesystem::path& path);

// mkdir -p with mode 0777 before the umask. An existing directory is fine; an existing
// non-directory is "File exists".
Result<void> create_dirs(const std::filesystem::path& dir);

// Copies a file's bytes and mode to a path that must not exist yet ("File exists" otherwise, also
// for a link there). The target appears whole or not at all.
Result<void> copy_file_new(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates the target with its parents, then copies regular files (contents and mode) and folders
// of the source into it, skipping links and special files. Stops at the first error; what was
// copied stays.
Result<void> copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace ulmaro
