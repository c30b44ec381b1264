// The window around the page in the real application: dark from its first frame rather than white
// while WebKit starts, and on a small screen within the screen with the page's close button
// reachable, resizable by its edge down to its minimum.
#include <gtest/gtest.h>

#include <regex>

#include "shell/screen.hpp"
#include "support/picture.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro::testing;

namespace {

struct Geometry {
  int width = 0, height = 0, x = -1, y = -1;
};

// xwininfo's "WxH+X+Y".
Geometry geometry_of(const std::string& text) {
  std::smatch m;
  if (!std::regex_match(text, m, std::regex(R"((\d+)x(\d+)\+(-?\d+)\+(-?\d+))"))) return {};
  return {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

bool dark(const guchar* p) { return p[0] < 0x40 && p[1] < 0x40 && p[2] < 0x40; }
bool light(const guchar* p) { return p[0] >= 200 && p[1] >= 200 && p[2] >= 200; }

}  // namespace

TEST(WindowFrame, DarkFromTheFirstFrameAndFitsASmallScreen) {
  if (auto why = window_scripts_unavailable(); !why.empty()) GTEST_SKIP() << why;
  WindowRun w;
  ASSERT_NO_FATAL_FAILURE(run_window(w, "window_frame.sh", window_args(), 400));
  auto& r = w.r;
  auto& v = w.v;

  // 300 ms after mapping, whether or not the page has painted yet: the page's dark colour, no white frame.
  ASSERT_EQ(v["first_mapped"], "yes") << r.out;
  ASSERT_FALSE(v["first_shot"].empty()) << r.out;
  Picture first(v["first_shot"]);
  ASSERT_NE(first.pixbuf, nullptr);
  EXPECT_EQ(first.width(), 1120);
  EXPECT_EQ(first.height(), 600);
  for (auto [x, y] : {std::pair{4, 4},
                      {first.width() - 5, 4},
                      {4, first.height() - 5},
                      {first.width() - 5, first.height() - 5},
                      {first.width() / 2, first.height() - 5}})
    EXPECT_TRUE(dark(first.at(x, y))) << "not dark at " << x << "," << y << " in " << v["first_shot"];
  EXPECT_LT(first.count(first.whole(), light), first.width() * first.height() / 20)
      << "a light window in " << v["first_shot"];

  // On 800x600 the window takes the screen rather than its usual 1120x600.
  ASSERT_EQ(v["window"], "yes") << r.out;
  Geometry small = geometry_of(v["small_geometry"]);
  EXPECT_EQ(small.width, 800) << v["small_geometry"];
  EXPECT_EQ(small.height, 600) << v["small_geometry"];
  EXPECT_EQ(small.x, 0) << v["small_geometry"];
  EXPECT_EQ(small.y, 0) << v["small_geometry"];

  // Signed in, the title bar's three buttons (40 px each at the right) are drawn inside the window.
  ASSERT_EQ(v["signed_in"], "yes") << r.out;
  ASSERT_FALSE(v["small_shot"].empty()) << r.out;
  Picture shot(v["small_shot"]);
  ASSERT_NE(shot.pixbuf, nullptr);
  ASSERT_EQ(shot.width(), 800);
  for (int button = 1; button <= 3; ++button) {
    Box cell{shot.width() - 40 * button, 0, shot.width() - 40 * (button - 1), 32};
    EXPECT_GT(shot.count(cell, [](const guchar* p) { return p[0] >= 100 && p[1] >= 100 && p[2] >= 100; }), 4)
        << "no glyph in title-bar button " << button << " from the right in " << v["small_shot"];
  }

  // The page's close button, at the top right of the screen, hides the window.
  EXPECT_EQ(v["closed"], "yes") << r.out;
  ASSERT_EQ(v["shown_again"], "yes") << r.out;

  // The right edge resizes the window, and no further than its minimum width.
  Geometry dragged = geometry_of(v["dragged_geometry"]);
  EXPECT_EQ(dragged.width, 640) << v["dragged_geometry"];
  EXPECT_EQ(dragged.height, 600) << v["dragged_geometry"];
  EXPECT_EQ(dragged.x, 0) << v["dragged_geometry"];
}
