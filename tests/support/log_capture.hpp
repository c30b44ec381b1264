// Captures what the log writes to the console while `f` runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "base/log.hpp"

namespace ulmaro::testing {

inline std::string captured_log(const std::function<void()>& f) {
  // Until the log is installed its lines are only held back; tests read them from stderr.
  static const bool installed = [] {
    log::install({.console = stderr});
    return true;
  }();
  (void)installed;
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  f();
  auto out = ::testing::internal::GetCapturedStdout();
  return ::testing::internal::GetCapturedStderr() + out;
}

}  // namespace ulmaro::testing
