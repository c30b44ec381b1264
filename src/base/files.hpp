// File helpers with the system's error texts ("... (os error N)"), shared by every subsystem.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fd.hpp"
#include "base/result.hpp"

namespace ulmaro {

// Files that may hold keys, tokens or passwords are created owner-only.
inline constexpr mode_t kPrivateFileMode = 0600;

// The user's home directory: HOME when set and not empty, else the account entry's directory.
std::optional<std::filesystem::path> user_home_dir();

// The login name of the account this process runs as (the account entry of getuid()), never USER.
std::optional<std::string> account_login_name();

// What a final link in a path means where another program may have planted it.
enum class FinalLink {
  Follow,  // the file it names when that is a regular file (our own configuration kept elsewhere by the
           // user); a link to anything else is replaced itself, as with Never
  Never,   // a read refuses it; a replacing write puts a file in place of the link itself
};

// The file open for reading when it is a regular file, its status in `st`; else an empty Fd and
// errno (EISDIR for a folder, EINVAL for anything else, such as a FIFO or a device). Never blocks.
Fd open_regular_file(const std::filesystem::path& path, FinalLink link, struct stat& st);

// What read_file does with a FIFO, a socket or a device.
enum class OtherFiles {
  Refuse,              // "not a regular file": ours are regular files, anything else was planted
  ReadWithoutWaiting,  // what it holds right now (a FIFO without a writer: nothing), never waiting
};

// A file's bytes, or why not. `missing` is set (and the result an error) when it does not exist.
struct FileBytes {
  bool missing = false;
  int err = 0;        // errno of the failure (EFBIG past the limit, EINVAL a FIFO or device), 0 on success
  std::string error;  // the failure as text for messages, "" on success
  std::string bytes;
};
// The whole file when it holds at most `limit` bytes: never more than limit + 1 are read, whatever
// its size claims (/proc files, a growing file, /dev/zero). Opening and reading never wait: what
// is not a regular file is refused before anything is read, unless asked otherwise.
FileBytes read_file(const std::filesystem::path& path, std::size_t limit, FinalLink link = FinalLink::Follow,
                    OtherFiles others = OtherFiles::Refuse);

// Who may read a file that write_file_atomic replaces.
enum class FileAccess {
  KeepMode,   // an existing file keeps its permission bits; a new one gets 0666 less the umask
  OwnerOnly,  // 0600 whatever the file had: it holds keys, tokens or passwords
};

// Replaces the file whole so that a kill at any instant leaves either the old or the new bytes,
// and two processes writing at once never share a temporary file: a uniquely named hidden
// sibling, created exclusively and owner-only, is written, flushed to disk and renamed over the
// target, then the folder is flushed. A final link is followed to the regular file it names, or with
// FinalLink::Never (or naming anything else) replaced itself; the old file's owner is kept where the
// system allows it. A file we may
// not write (read-only) is refused as an in-place write would be. Siblings left by a writer killed half-way
// are removed by the next write of the same file; a failure here removes its own.
//
// `unchanged`, when given, is asked last, just before the rename: false (the file is no longer the one
// the bytes were made from) leaves the file as it is, sets `changed` and removes the sibling.
//
// `displaced`, when given as well, closes the gap between that look and the rename: the sibling is
// exchanged with the file instead, so that the sibling's path names exactly the file it displaced, and
// `displaced` is asked about that path. false (another writer's file stood there) exchanges the two
// back, puts a file yet another writer saved in between back in place, removes the sibling and sets
// `changed`. A file system that cannot exchange two files, or a path naming no regular file (none yet, a
// link whose file is missing), is renamed over.
struct AtomicWriteFailure {
  bool at_rename = false;      // the sibling was written; putting it in place failed
  bool changed = false;        // `unchanged` or `displaced` said no
  std::filesystem::path temp;  // the sibling (removed again), empty when none was named
};
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, FileAccess access,
                               FinalLink link = FinalLink::Follow, AtomicWriteFailure* failure = nullptr,
                               const std::function<bool()>& unchanged = {},
                               const std::function<bool(const std::filesystem::path&)>& displaced = {});

// Tests only: called with the file's path after `unchanged` said yes, right before the final rename or
// exchange of write_file_atomic, and with the sibling's path between an exchange and `displaced`.
enum class FinalStep { BeforeRename, AfterExchange };
void set_final_step_hook_for_tests(std::function<void(FinalStep, const std::filesystem::path&)> hook);

// A new file in the folder, named prefix + random hexadecimal digits + suffix, created
// exclusively (never through a link, never an existing file) with the mode, open for writing.
struct NewFile {
  Fd fd;
  std::filesystem::path path;
};
Result<NewFile> create_unique_file(const std::filesystem::path& dir, std::string_view prefix,
                                   std::string_view suffix, mode_t mode);

// An exclusive advisory lock (flock) on a file, created owner-only when missing, held until the
// value is destroyed. The system releases it when the process ends, however it ends; it orders
// processes, not threads of one process (each needs its own lock above it).
class FileLock {
 public:
  FileLock() = default;
  bool held() const { return fd_.valid(); }

 private:
  friend Result<FileLock> lock_file(const std::filesystem::path& path);
  explicit FileLock(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};
// Blocks until the lock is had; an error (the system's text) when the file cannot be opened.
Result<FileLock> lock_file(const std::filesystem::path& path);

// mkdir -p with mode 0777 before the umask. An existing directory is fine; an existing
// non-directory is "File exists".
Result<void> create_dirs(const std::filesystem::path& dir);

// Copies a file's bytes and mode (owner-only with FileAccess::OwnerOnly, whatever the source's) to a
// path that must not exist yet ("File exists" otherwise, also for a link there). The target
// appears whole or not at all. The source is opened as read_file opens it, never waiting: only a
// regular file of at most `limit` bytes is copied ("not a regular file", "file larger than N
// bytes"), and with FinalLink::Never a link in its place is refused.
Result<void> copy_file_new(const std::filesystem::path& from, const std::filesystem::path& to,
                           std::size_t limit, FileAccess access = FileAccess::KeepMode,
                           FinalLink link = FinalLink::Never);

// What open_folder_below does with a folder that is not there yet.
enum class MissingFolder { Fail, Create };
// An open folder, or why not.
struct HeldFolder {
  Fd fd;
  std::string error;  // the system's text, or the link's (below); "" when open
  bool link = false;  // refused because a link stands where a folder was wanted
  explicit operator bool() const { return fd.valid(); }
  // A path naming the open folder itself: paths built on it reach its entries without resolving
  // the names that led to it again, so a link planted on that way later is never followed. Valid
  // while the folder stays open.
  std::filesystem::path path() const;
};
// The folder base/names[0]/names[1]/... open, reached from `base` one name at a time without
// following a link in any of those names (`base` itself is taken as it resolves). A link there is
// refused ("<path>: a link stands in place of the folder and is not followed"); missing ones are
// made with mode 0777 before the umask when asked. Each name is one path component.
HeldFolder open_folder_below(const std::filesystem::path& base, const std::vector<std::string_view>& names,
                             MissingFolder missing);

// Creates the target with its parents, then copies regular files (contents and mode) and folders
// of the source into it, skipping links and special files. Stops at the first error; what was
// copied stays.
Result<void> copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace ulmaro
