// Runs one namespace body that drives ulmaro-cmd against the stand-in gateway (a script sourcing
// tests/support/ns/driver_env.sh) inside a private pid + network + mount namespace, skipping where
// such namespaces are not permitted. The body gets WORK ULMARO_CMD SOURCE_DIR and prints "ok".
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/build_paths.hpp"
#include "support/namespace.hpp"
#include "support/temp_dir.hpp"

namespace ulmaro::testing {

inline void run_driver_body(const std::string& script_in_tests) {
  run_ok_body(std::string(ULMARO_SOURCE_DIR) + "/tests/" + script_in_tests, {ULMARO_CMD, ULMARO_SOURCE_DIR},
              [](const std::filesystem::path& work) { return read_text(work / "driver.err"); });
}

}  // namespace ulmaro::testing
