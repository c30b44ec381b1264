// System permissions: time-limited sudo grants through an elevated root script.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace ulmaro {

// The elevation program every root script goes through.
inline const std::filesystem::path kPkexecPath = "/usr/bin/pkexec";

// Runs the script text as root: `pkexec /bin/sh -c <script>`, blocking while the password dialog
// is open. Nothing on exit status 0; otherwise an error text that begins with "SYSPERM_NO_AGENT"
// (127), "SYSPERM_CANCELLED" (126) or "SYSPERM_FAILED" (anything else, -1 for a signal), followed by
// the exit status and the script's trimmed error and standard output. `pkexec` is a parameter only
// so tests can put a recording stand-in in its place.
Result<void> run_as_root(const std::string& script, const std::filesystem::path& pkexec = kPkexecPath);

}  // namespace ulmaro
