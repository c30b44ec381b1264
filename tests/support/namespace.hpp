// Test bodies that kill processes, sweep ports or mount run as script files inside a private pid +
// network + mount namespace, as its first process; anything left running dies with it. A body is a
// script file so that a sweep by command line never matches the test's own shell.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/run.hpp"
#include "support/temp_dir.hpp"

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

// One namespace body as a whole test: skips where namespaces are not permitted, runs `script` with a fresh
// work folder before `args`, and expects it to end well having printed "ok". `left` adds what the body left
// in its folder to a failure's message.
inline void run_ok_body(const std::string& script, const std::vector<std::string>& args,
                        const std::function<std::string(const std::filesystem::path&)>& left = {}) {
  if (!namespaces_allowed()) GTEST_SKIP() << "private pid and network namespaces are not permitted here";
  TempDir work;
  std::vector<std::string> all{work.path.string()};
  all.insert(all.end(), args.begin(), args.end());
  auto r = run_in_namespace(script, all);
  EXPECT_EQ(r.status, 0) << r.out << r.err << (left ? left(work.path) : "");
  EXPECT_NE(r.out.find("ok"), std::string::npos) << r.out << r.err;
}

}  // namespace ulmaro::testing
