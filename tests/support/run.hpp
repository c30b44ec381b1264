// Runs a program with arguments, optional input and environment, and captures its output.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ulmaro::testing {

struct RunResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  std::string out, err;
};

// env entries are "NAME=value" added to (or replacing in) the current environment.
RunResult run(const std::vector<std::string>& argv, const std::string& input = {},
              const std::vector<std::string>& env = {}, const std::string& cwd = {});

// A stand-in server started in the background (argv[0] found through PATH), once it has printed
// its first line, which tells where it listens. The caller stops it (SIGTERM) and waits for it.
struct Started {
  pid_t pid = -1;
  std::string first_line;  // without the line feed; empty when it ended without one
};
Started start_with_first_line(const std::vector<std::string>& argv);

}  // namespace ulmaro::testing
