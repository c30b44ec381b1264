// The update and repair screens of the real application, as a new user reaches them: the update dialog at
// start when a version is published, the version and repair sections of the settings dialog, and the
// gateway indicator in the header.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "shell/screen.hpp"
#include "support/picture.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro::testing;

namespace {

bool dark(const guchar* p) { return std::max({p[0], p[1], p[2]}) <= 100; }
// Even a dimmed (disabled) button is clearly coloured; the page's greys are not.
bool coloured(const guchar* p) { return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) >= 48; }
bool yellow(const guchar* p) { return p[0] >= 200 && p[1] >= 150 && p[2] <= 80; }
bool green(const guchar* p) { return p[1] >= 150 && p[0] <= 100 && p[2] <= 120; }

/** How many separate blocks, each `min_height` rows tall, have `min_run` pixels per row that `pick` takes. */
template <typename Pick>
int blocks_in(const Picture& shot, Box area, Pick pick, int min_run, int min_height) {
  int blocks = 0, height = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    height = shot.count({area.left, y, area.right, y + 1}, pick) >= min_run ? height + 1 : 0;
    if (height == min_height) ++blocks;
  }
  return blocks;
}

}  // namespace

TEST(UpdatesWindow, ANewUserReachesAndReadsTheUpdateDialogVersionAndRepairPagesAndTheGatewayIndicator) {
  if (auto why = window_scripts_unavailable(); !why.empty()) GTEST_SKIP() << why;
  WindowRun w;
  ASSERT_NO_FATAL_FAILURE(
      run_signed_in_window(w, "updates_window.sh", 540, {"standin", "update_service", "published"}));
  auto& r = w.r;
  auto& v = w.v;
  EXPECT_EQ(v["checked"], "yes") << "the application never asked the update service";
  EXPECT_EQ(v["dialog_closed"], "yes") << r.out;
  EXPECT_EQ(v["restored"], "yes") << r.out;
  EXPECT_EQ(v["frame_shown"], "yes") << r.out;
  EXPECT_EQ(v["settings_shown"], "yes") << r.out;
  // Each picture waited for its page's own colour (and the version page for its version text).
  for (const char* name : {"dialog", "version", "troubleshoot", "header"})
    EXPECT_FALSE(v[std::string("shot_") + name].empty())
        << "the " << name << " screen never painted: " << r.out;

  {
    // The dialog is the white card in the middle, over the sign-in screen, with its texts.
    Picture shot(w.dir.path / "dialog.png");
    ASSERT_NE(shot.pixbuf, nullptr);
    EXPECT_EQ(shot.width(), 1120);
    EXPECT_EQ(shot.height(), 600);
    Box card = shot.area_of(colour(0xffffff), 200);
    ASSERT_FALSE(card.empty());
    EXPECT_NEAR(card.width(), 448, 4);
    EXPECT_LE(std::abs(2 * card.centre_x() - shot.width()), 8) << "the dialog is off the middle";
    EXPECT_FALSE(shot.bounds({card.left, card.top, card.right, card.top + 60}, dark).empty())
        << "no title at the top of the dialog";
  }
  {
    // The running version is written in the VERSION box as text of a version's width, not "v..." or "v?".
    Picture shot(w.dir.path / "version.png");
    ASSERT_NE(shot.pixbuf, nullptr);
    Box version_box = shot.area_of(colour(0x1e1f22), 60);
    ASSERT_FALSE(version_box.empty()) << "no VERSION box";
    EXPECT_GE(version_box.left, 560) << "the VERSION box sits at the right of the version card";
    Box text = shot.bounds(version_box, bright);
    ASSERT_FALSE(text.empty());
    EXPECT_GE(text.width(), 55);
  }
  {
    // Without repair scripts the warning shows, and the repairs are listed with their buttons.
    Picture shot(w.dir.path / "troubleshoot.png");
    ASSERT_NE(shot.pixbuf, nullptr);
    Box warning = shot.area_of(colour(0x463e32), 200);
    ASSERT_FALSE(warning.empty());
    Box buttons{warning.right - 100, warning.bottom, warning.right, shot.height()};
    EXPECT_GE(blocks_in(shot, buttons, coloured, 40, 20), 3) << "fewer than three repair buttons in view";
  }
  {
    // The indicator at the right of the header: yellow for a link on its way up, green for the sign-in.
    Picture shot(w.dir.path / "header.png");
    ASSERT_NE(shot.pixbuf, nullptr);
    Box header{shot.width() / 2, 32, shot.width(), 80};
    EXPECT_FALSE(shot.bounds(header, yellow).empty()) << "no yellow dot of the gateway part";
    EXPECT_FALSE(shot.bounds(header, green).empty()) << "no green dot of the sign-in part";
  }
}
