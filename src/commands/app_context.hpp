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
// The page's own background (0xRRGGBB): the window shows it from its first frame, before the page paints.
inline constexpr unsigned window_background = 0x1E1F22;
// Smaller than this the frame's columns no longer fit; a smaller screen gets its work area instead.
inline constexpr int window_min_width = 640;
inline constexpr int window_min_height = 480;

}  // namespace ulmaro::app_context
