// Runs one namespace body that drives ulmaro-cmd against the stand-in gateway (a script sourcing
// tests/support/ns/driver_env.sh) inside a private pid + network + mount namespace, skipping where
// such namespaces are not permitted. The body gets WORK ULMARO_CMD SOURCE_DIR and prints "ok".
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/namespace.hpp"
#include "support/temp_dir.hpp"

namespace ulmaro::testing {

inline void run_driver_body(const std::string& script_in_tests) {
  if (!namespaces_allowed()) GTEST_SKIP() << "private pid and network namespaces are not permitted here";
  TempDir work;
  auto r = run_in_namespace(ULMARO_SOURCE_DIR "/tests/" + script_in_tests,
                            {work.path.string(), ULMARO_CMD, ULMARO_SOURCE_DIR});
  EXPECT_EQ(r.status, 0) << r.out << r.err << read_text(work / "driver.err");
  EXPECT_NE(r.out.find("ok"), std::string::npos) << r.out << r.err;
}

}  // namespace ulmaro::testing
