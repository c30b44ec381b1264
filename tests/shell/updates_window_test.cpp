// The update and repair screens of the real application, as a new user reaches them: the update dialog at
// start when a version is published, the version and repair sections of the settings dialog, and the
// gateway indicator in the header.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "shell/window_check.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro::testing;

namespace {

auto colour(unsigned rgb) {
  return [rgb](const guchar* p) {
    return p[0] == (rgb >> 16 & 0xff) && p[1] == (rgb >> 8 & 0xff) && p[2] == (rgb & 0xff);
  };
}

bool light(const guchar* p) { return std::min({p[0], p[1], p[2]}) >= 200; }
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
    int count = 0;
    for (int x = area.left; x < area.right; ++x) count += pick(shot.at(x, y)) ? 1 : 0;
    height = count >= min_run ? height + 1 : 0;
    if (height == min_height) ++blocks;
  }
  return blocks;
}

}  // namespace

TEST(UpdatesWindow, ANewUserReachesAndReadsTheUpdateDialogVersionAndRepairPagesAndTheGatewayIndicator) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for private namespaces";
  TempDir t;
  auto r = run({"/usr/bin/timeout", "600", "/usr/bin/unshare", "--pid", "--net", "--fork", "--mount-proc",
                std::string(ULMARO_SOURCE_DIR) + "/tests/shell/updates_window.sh", ULMARO_SOURCE_DIR,
                ULMARO_BIN, ULMARO_XSHOT, t.path.string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto v = key_values(r.out);
  for (const char* run : {"dialog", "version", "troubleshoot", "header"}) {
    std::string name(run);
    EXPECT_EQ(v["window_" + name], "yes") << r.out;
    EXPECT_EQ(v.count("restored_" + name), 0u) << "the remembered account was not restored: " << r.out;
    EXPECT_EQ(v.count("web_view_gone_" + name), 0u) << r.out;
    // Each picture waited for its page's own colour (and the version page for its version text).
    EXPECT_FALSE(v["shot_" + name].empty()) << "the " << name << " screen never painted: " << r.out;
  }
  EXPECT_EQ(v["checked"], "yes") << "the application never asked the update service";
  EXPECT_EQ(v["stored_version"], "True,version");
  EXPECT_EQ(v["stored_troubleshoot"], "True,troubleshoot");

  {
    // The dialog is the white card in the middle, over the sign-in screen, with its texts.
    Picture shot(t.path / "dialog.png");
    ASSERT_NE(shot.pixbuf, nullptr);
    EXPECT_EQ(shot.width(), 1120);
    EXPECT_EQ(shot.height(), 600);
    Box card = shot.area_of(colour(0xffffff), 200);
    ASSERT_FALSE(card.empty());
    EXPECT_NEAR(card.width(), 448, 4);
    EXPECT_LE(std::abs((card.left + card.right) - shot.width()) / 2, 4) << "the dialog is off the middle";
    Box title{card.left, card.top, card.right, card.top + 60};
    EXPECT_FALSE(shot.bounds(title, dark).empty()) << "no title text at the top of the dialog";
  }
  {
    // The running version is written in the VERSION box as text of a version's width, not "v..." or "v?".
    Picture shot(t.path / "version.png");
    ASSERT_NE(shot.pixbuf, nullptr);
    Box version_box = shot.area_of(colour(0x1e1f22), 60);
    ASSERT_FALSE(version_box.empty()) << "no VERSION box";
    EXPECT_GE(version_box.left, 560) << "the VERSION box sits at the right of the version card";
    Box text = shot.bounds(version_box, light);
    ASSERT_FALSE(text.empty());
    EXPECT_GE(text.width(), 55);
    EXPECT_FALSE(shot.area_of(colour(0x36384c), 200).empty()) << "no note above the version card";
  }
  {
    // Without repair scripts the warning shows, and the repairs are listed with their buttons.
    Picture shot(t.path / "troubleshoot.png");
    ASSERT_NE(shot.pixbuf, nullptr);
    Box warning = shot.area_of(colour(0x463e32), 200);
    ASSERT_FALSE(warning.empty());
    Box buttons{warning.right - 100, warning.bottom, warning.right, shot.height()};
    EXPECT_GE(blocks_in(shot, buttons, coloured, 40, 20), 3) << "fewer than three repair buttons in view";
  }
  {
    // The indicator at the right of the header: yellow for a link on its way up, green for the sign-in.
    Picture shot(t.path / "header.png");
    ASSERT_NE(shot.pixbuf, nullptr);
    Box header{shot.width() / 2, 32, shot.width(), 80};
    EXPECT_FALSE(shot.bounds(header, yellow).empty()) << "no yellow dot of the gateway part";
    EXPECT_FALSE(shot.bounds(header, green).empty()) << "no green dot of the sign-in part";
  }
}
