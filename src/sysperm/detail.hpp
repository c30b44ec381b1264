// Pieces shared by the files of this room only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ulmaro::sysperm_detail {

// Whole seconds since 1970; 0 when the clock reads earlier.
std::int64_t now_seconds();

// The two per-user files in app_data_dir().
std::filesystem::path state_path();
std::filesystem::path grant_log_path();

// "%Y-%m-%d %H:%M:%S" of the seconds in local time (TZ honoured), or in UTC followed by " UTC";
// "@<seconds>" when the time cannot be broken down.
std::string time_text(std::int64_t seconds, bool utc);

// The lines of a text: split at "\n", a "\r" before it removed, no empty line after a final "\n".
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace ulmaro::sysperm_detail
