// The application's identity and its one window, as the shell builds them.
#pragma once

#include <string_view>

namespace ulmaro::app_context {

inline constexpr std::string_view product_name = "ulmaro";
// The project version from CMakeLists.txt, which also names the package.
inline constexpr std::string_view version = ULMARO_APP_VERSION;
inline constexpr std::string_view identifier = "com.kelvane.corvel";

inline constexpr std::string_view window_label = "main";
inline constexpr std::string_view window_title = "乌玛罗";
inline constexpr std::string_view window_url = "index.html";
inline constexpr int window_width = 1120;
inline constexpr int window_height = 600;
inline constexpr bool window_decorations = false;

}  // namespace ulmaro::app_context
