// Environment overrides for one scope, and a temporary home: the one place tests point HOME and the
// gateway's home somewhere of their own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace ulmaro::testing {

// Sets an environment variable for one scope and puts the old value back.
struct ScopedEnv {
  std::string name;
  std::string old;
  bool had;
  ScopedEnv(std::string n, const char* value) : name(std::move(n)) {
    const char* o = std::getenv(name.c_str());
    had = o != nullptr;
    if (had) old = o;
    if (value)
      ::setenv(name.c_str(), value, 1);
    else
      ::unsetenv(name.c_str());
  }
  ~ScopedEnv() {
    if (had)
      ::setenv(name.c_str(), old.c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
};

// Where a TempHome points the two homes.
struct HomeLayout {
  const char* home = "";            // HOME = path / home
  bool openclaw_home_here = false;  // OPENCLAW_HOME = path (else unset: ~/.openclaw)
};

// A fresh folder that stands in for the user's home while it lives: HOME points at it (or at a
// sub-folder of it) and the gateway's home is either the default one under HOME or the folder
// itself; the old values come back afterwards. `path` and `/` name the folder, like TempDir.
struct TempHome {
  explicit TempHome(HomeLayout layout = {})
      : home_env("HOME", (*layout.home ? dir.path / layout.home : dir.path).c_str()),
        openclaw_env("OPENCLAW_HOME", layout.openclaw_home_here ? dir.path.c_str() : nullptr) {}

  std::filesystem::path operator/(const std::string& rel) const { return path / rel; }

  TempDir dir;
  std::filesystem::path path = dir.path;
  ScopedEnv home_env, openclaw_env;
};

}  // namespace ulmaro::testing
