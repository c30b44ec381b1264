// Runs a program with arguments, optional input and environment, and captures its output.
#pragma once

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

}  // namespace ulmaro::testing
