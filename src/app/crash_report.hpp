// The crash report: "PANIC: <what> Backtrace: <frames>" on standard error and, with the local time,
// appended to "panic.log" in the log directory. Covers explicit panics, exceptions that escape to
// std::terminate and fatal signals (segmentation faults, aborts, ...).
#pragma once

#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

namespace ulmaro {

// Installs the report, remembering where "panic.log" goes (the directory is not created). Replaces
// the runtime's own terminate message. Safe to call again with another directory.
void install_crash_report(const std::filesystem::path& log_dir);

// Reports "panicked at file:line:column:\n<message>" and ends the process with code 101.
[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

// The report text for a description and a backtrace, as written to standard error.
std::string crash_report_text(std::string_view description, std::string_view backtrace);

}  // namespace ulmaro
