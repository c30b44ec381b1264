// The sign-in screen of the real application: a remembered account survives a restart, a password
// left in "credentials" by an older version moves to the desktop keyring, and the screen's emoji are
// drawn as glyphs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

#include "shell/screen.hpp"
#include "support/build_paths.hpp"
#include "support/picture.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro::testing;

TEST(SignInWindow, RememberedAccountSurvivesARestartWithThePasswordInTheKeyring) {
  if (auto why = window_scripts_unavailable(); !why.empty()) GTEST_SKIP() << why;
  WindowRun w;
  ASSERT_NO_FATAL_FAILURE(
      run_window(w, "signin_window.sh", {ULMARO_BIN, ULMARO_CMD, ULMARO_XSHOT, kRunDir}, 300));
  auto& r = w.r;
  auto& v = w.v;
  for (const char* n : {"1", "2"}) {
    std::string k(n);
    EXPECT_EQ(v["window" + k], "yes") << r.out;
    // The form is filled from "credentials" and the keyring at both starts.
    EXPECT_EQ(v["restored" + k], "Remembered account restored (password: yes)") << r.out;
    EXPECT_EQ(v["file" + k], R"({"remember":true,"username":"100001"})") << r.out;
    EXPECT_EQ(v["mode" + k], "600");
    EXPECT_EQ(v["keyring" + k], R"({"ok":true,"value":"old-pass"})");
    // The page stored the gateway token it read through the bridge in its own settings.
    EXPECT_EQ(v["gateway_token" + k], "yes") << r.out;
    EXPECT_EQ(v["gateway_mode" + k], "600") << "the file holds the gateway token";

    // The wave above "欢迎回来" is a colour glyph: in the band of the card above the heading, a block of
    // saturated pixels near the middle, where a missing emoji font leaves an empty box.
    ASSERT_FALSE(v["screenshot" + k].empty()) << r.out;
    Picture shot(v["screenshot" + k]);
    ASSERT_NE(shot.pixbuf, nullptr) << v["screenshot" + k];
    EXPECT_EQ(shot.width(), 1120);
    EXPECT_EQ(shot.height(), 600);
    Box card = shot.area_of(card_colour, 200);
    ASSERT_FALSE(card.empty()) << "no sign-in card in " << v["screenshot" + k];
    EXPECT_GE(card.top, 40) << "the card starts under the drag strip";
    Box band{card.left, card.top, card.right, std::min(card.bottom, card.top + 80)};
    Box wave = shot.bounds(band, saturated);
    ASSERT_FALSE(wave.empty()) << "no coloured glyph at the top of the card in " << v["screenshot" + k];
    EXPECT_GE(wave.width(), 20);
    EXPECT_GE(wave.height(), 20);
    EXPECT_LE(std::abs((wave.left + wave.right) - (card.left + card.right)) / 2, 12)
        << "the wave is off the middle";
  }
}
