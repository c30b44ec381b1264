// Test bodies that kill processes, sweep ports or mount run as script files inside a private pid +
// network + mount namespace, as its first process; anything left running dies with it. A body is a
// script file so that a sweep by command line never matches the test's own shell.
#pragma once

#include <string>
#include <vector>

#include "support/run.hpp"

namespace ulmaro::testing {

inline bool namespaces_allowed() {
  static const bool allowed =
      run({"/usr/bin/unshare", "--pid", "--net", "--fork", "--mount-proc", "--kill-child", "/bin/true"})
          .status == 0;
  return allowed;
}

// bash SCRIPT ARGS... inside a new private namespace. Callers skip first when !namespaces_allowed().
inline RunResult run_in_namespace(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/unshare", "--pid",        "--net",     "--fork",
                                   "--mount-proc",     "--kill-child", "/bin/bash", script};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

}  // namespace ulmaro::testing
