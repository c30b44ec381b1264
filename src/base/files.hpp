// File helpers with the system's error texts ("... (os error N)"), shared by every subsystem.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ulmaro {

// Files that may hold keys, tokens or passwords are created owner-only.
inline constexpr mode_t kPrivateFileMode = 0600;

// The user's home directory: HOME when set and not empty, else the account entry's directory.
std::optional<std::filesystem::path> user_home_dir();

// The whole file as bytes. `missing` is set (and the result an error) when it does not exist.
struct FileBytes {
  bool missing = false;
  int err = 0;  // errno of the failure, 0 on success
  std::string bytes;
};
FileBytes read_file(const std::filesystem::path& path);

// Creates or truncates the file and writes the bytes. An existing file keeps its inode and mode;
// a new one gets `create_mode` as reduced by the umask.
Result<void> write_file_in_place(const std::filesystem::path& path, std::string_view bytes,
                                 mode_t create_mode = 0666);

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
