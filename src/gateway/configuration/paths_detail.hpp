// The path rules with their outside inputs passed in, so tests can give "no home" or a failing
// rename without changing the machine.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace ulmaro::config_detail {

// openclaw_home() for this value of OPENCLAW_HOME (nullptr when unset) and this home directory.
std::filesystem::path openclaw_home_from(const char* env_value,
                                         const std::optional<std::filesystem::path>& home);

// rename(2) stand-in: 0 on success, else an errno value.
using RenameFn = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;

// corvel_config_dir() for this home directory and this rename.
std::filesystem::path prepare_config_dir(const std::optional<std::filesystem::path>& home,
                                         const RenameFn& rename);

}  // namespace ulmaro::config_detail
