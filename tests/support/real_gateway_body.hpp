// Runs one namespace body that drives ulmaro-cmd against the real gateway (a script sourcing
// tests/support/ns/real_gateway_env.sh) inside a private pid + network + mount namespace, skipping
// where such namespaces are not permitted. The pinned runtime comes from scripts/runtime's cache,
// filled here, outside the namespace (the first time from the npm registry). The body gets WORK
// ULMARO_CMD SOURCE_DIR RUNTIME (then `more`) and prints "ok"; what it printed to stderr (timings
// among it) is shown with the result.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/build_paths.hpp"
#include "support/namespace.hpp"
#include "support/temp_dir.hpp"

namespace ulmaro::testing {

inline void run_real_gateway_body(const std::string& script_in_tests,
                                  const std::vector<std::string>& more = {}) {
  if (!namespaces_allowed()) GTEST_SKIP() << "private pid and network namespaces are not permitted here";
  auto rt = run({std::string(ULMARO_SOURCE_DIR) + "/scripts/runtime"});
  ASSERT_EQ(rt.status, 0) << rt.err;
  std::string runtime = rt.out.substr(0, rt.out.find('\n'));
  TempDir work;
  std::vector<std::string> args{work.path.string(), ULMARO_CMD, ULMARO_SOURCE_DIR, runtime};
  args.insert(args.end(), more.begin(), more.end());
  auto r = run_in_namespace(std::string(ULMARO_SOURCE_DIR) + "/tests/" + script_in_tests, args);
  // Pictures the body took stay beside the test program, for a look after the run.
  std::error_code ignored;
  if (std::filesystem::is_directory(work / "shots"))
    std::filesystem::copy(
        work / "shots", std::filesystem::path(script_in_tests).stem(),
        std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive,
        ignored);
  auto tail = [](const std::string& s) { return s.size() > 6000 ? s.substr(s.size() - 6000) : s; };
  std::cerr << r.err;
  EXPECT_EQ(r.status, 0) << r.out << "\n--- driver log (tail):\n"
                         << tail(read_text(work / "driver.err")) << "\n--- gateway log (tail):\n"
                         << tail(read_text(work / "home/.ulmaro/logs/gateway.log"));
  EXPECT_NE(r.out.find("ok"), std::string::npos) << r.out << r.err;
}

}  // namespace ulmaro::testing
