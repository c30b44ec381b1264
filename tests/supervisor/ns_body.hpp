// Runs one test body (a script in tests/supervisor/ns/) inside a private pid + network + mount
// namespace, skipping where such namespaces are not permitted. Bodies are script files: a sweep by
// command line must never match the test's own shell.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/namespace.hpp"
#include "support/temp_dir.hpp"

namespace ulmaro::testing {

inline void run_body(const std::string& body) {
  if (!namespaces_allowed()) GTEST_SKIP() << "private pid and network namespaces are not permitted here";
  TempDir work;
  auto r = run_in_namespace(ULMARO_SOURCE_DIR "/tests/supervisor/ns/" + body,
                            {work.path.string(), ENSURE_GATEWAY_PROBE, ULMARO_CMD, ULMARO_SOURCE_DIR});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("ok"), std::string::npos) << r.out << r.err;
}

}  // namespace ulmaro::testing
