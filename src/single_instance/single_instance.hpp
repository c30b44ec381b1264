// One running instance per user: an exclusive lock on "ulmaro.lock" in the configuration directory,
// and the "ulmaro-show-window" file through which a later start asks the running one to show its
// window. acquire and signal_existing_instance run before logging exists and print nothing.
#pragma once

#include <filesystem>
#include <functional>

#include "base/result.hpp"

namespace ulmaro::single_instance {

// The folder both files live in: the configuration directory.
std::filesystem::path config_dir();

// True when another instance holds the lock. False when this process now holds it for the rest of
// its life, and also when the lock file cannot be opened (the check is then skipped).
bool acquire();
bool acquire_in(const std::filesystem::path& dir);

// Writes the show-window signal for the running instance; never fails.
void signal_existing_instance();
void signal_in(const std::filesystem::path& dir);

// Starts the thread that polls for the signal every 400 ms and calls `reveal` for each one (from
// that thread). An error only when the thread cannot be started.
Result<void> spawn_show_window_listener(std::function<void()> reveal);
Result<void> spawn_show_window_listener_in(std::function<void()> reveal, const std::filesystem::path& dir);

}  // namespace ulmaro::single_instance
