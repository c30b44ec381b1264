// Runs one test body (a script in tests/supervisor/ns/) inside a private pid + network + mount
// namespace, skipping where such namespaces are not permitted. Bodies are script files: a sweep by
// command line must never match the test's own shell.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/build_paths.hpp"
#include "support/namespace.hpp"
#include "support/temp_dir.hpp"

namespace ulmaro::testing {

inline void run_body(const std::string& body) {
  run_ok_body(std::string(ULMARO_SOURCE_DIR) + "/tests/supervisor/ns/" + body,
              {ENSURE_GATEWAY_PROBE, ULMARO_CMD, ULMARO_SOURCE_DIR});
}

}  // namespace ulmaro::testing
