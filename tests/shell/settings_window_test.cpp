// The user's settings pages in the real application: signed in against the stand-in service, the
// settings dialog shows "外观", through the dialog's own avatar "个人资料", and "系统权限" with its
// heading and the status the real status query gave, each drawn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "shell/screen.hpp"
#include "support/picture.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro::testing;

namespace {

// The page column of the dialog is #313338; its heading is white text on it.
bool page_colour(const guchar* p) { return p[0] == 0x31 && p[1] == 0x33 && p[2] == 0x38; }
bool light(const guchar* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }

}  // namespace

TEST(SettingsWindow, ProfileAndAppearanceReachedFromTheDialogShowTheirHeadings) {
  if (auto why = window_scripts_unavailable(); !why.empty()) GTEST_SKIP() << why;
  WindowRun w;
  ASSERT_NO_FATAL_FAILURE(run_signed_in_window(w, "settings_window.sh", 540, {"standin"}));
  auto& r = w.r;
  auto& v = w.v;
  EXPECT_EQ(v["restored"], "yes") << r.out;
  // The dialog opened on the profile, which loads the profile; the avatar brought it back and it loaded
  // again.
  EXPECT_EQ(v["profile_loaded"], "yes") << r.out;
  EXPECT_EQ(v["profile_reloaded"], "yes") << r.out;

  EXPECT_EQ(v["dialog_shown"], "yes") << r.out;

  // The pictures in the window's coordinates: the dialog's page column starts at x 272, its heading's
  // line at y 80 and, on the profile, the avatar circle below it at (304, 129) with a diameter of 80.
  const int heading_x = 300, heading_y = 72;
  for (const char* key : {"shot_appearance", "shot_profile", "shot_sysperm"}) {
    ASSERT_FALSE(v[key].empty()) << key << "\n" << r.out;
    Picture shot(v[key]);
    ASSERT_NE(shot.pixbuf, nullptr) << v[key];
    EXPECT_EQ(shot.width(), 1120);
    EXPECT_EQ(shot.height(), 600);
    // Not a blank or black window: much of the page column is its own colour ...
    EXPECT_GT(shot.count({280, 60, 1060, 540}, page_colour), 40000) << v[key];
    // ... and the heading's line holds light text.
    EXPECT_GE(shot.count({heading_x, heading_y, heading_x + 160, heading_y + 36}, light), 40) << v[key];
  }
  // The avatar (the stand-in's picture, a saturated colour) is drawn on the profile, not on the appearance
  // page.
  auto avatar_pixels = [&](const char* key) {
    Picture shot(v[key]);
    return shot.pixbuf ? shot.count({310, 135, 378, 203}, saturated) : -1;
  };
  EXPECT_GT(avatar_pixels("shot_profile"), 2000) << v["shot_profile"];
  EXPECT_LT(avatar_pixels("shot_appearance"), 1000) << v["shot_appearance"];

  // The permission page: below the heading, the status box the answered query draws (#2B2D31 across the
  // page column; the dialog's own list of that colour is 224 wide) with its first line, "未授权" in
  // white, and nothing asked for root to get there.
  Picture sysperm(v["shot_sysperm"]);
  ASSERT_NE(sysperm.pixbuf, nullptr) << v["shot_sysperm"];
  auto list_colour = [](const guchar* p) { return p[0] == 0x2b && p[1] == 0x2d && p[2] == 0x31; };
  Box status = sysperm.area_of(list_colour, 500);
  ASSERT_FALSE(status.empty()) << v["shot_sysperm"];
  EXPECT_GT(status.top, heading_y + 36) << v["shot_sysperm"];
  EXPECT_GE(
      sysperm.count({status.left, status.top, status.left + 200, std::min(status.top + 50, status.bottom)},
                    light),
      30)
      << v["shot_sysperm"];
  EXPECT_EQ(v["pkexec_called"], "no") << r.out;
}
