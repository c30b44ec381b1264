// The community sidebar of the real application: after a sign-in with the remembered account the window
// shows the rail and the channel tree loaded from the service.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "shell/screen.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro::testing;

namespace {

struct Unref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};

/** The distinct colours of the pixels left of `right`. */
std::set<guint32> colours_left_of(GdkPixbuf* p, int right) {
  std::set<guint32> out;
  const guchar* px = gdk_pixbuf_read_pixels(p);
  int n = gdk_pixbuf_get_n_channels(p), stride = gdk_pixbuf_get_rowstride(p);
  for (int y = 0; y < gdk_pixbuf_get_height(p); ++y)
    for (int x = 0; x < std::min(right, gdk_pixbuf_get_width(p)); ++x) {
      const guchar* c = px + y * stride + x * n;
      out.insert(guint32(c[0]) << 16 | guint32(c[1]) << 8 | c[2]);
    }
  return out;
}

}  // namespace

TEST(CommunityWindow, SignedInWindowShowsTheRailAndTheChannelTreeFromTheService) {
  if (auto why = window_scripts_unavailable(); !why.empty()) GTEST_SKIP() << why;
  WindowRun w;
  ASSERT_NO_FATAL_FAILURE(run_window(w, "community_window.sh", window_args(), 300));
  auto& r = w.r;
  auto& v = w.v;
  EXPECT_EQ(v["restored"], "yes") << "the service address never reached the page: " << r.out;
  EXPECT_EQ(v["remembered"], "yes") << r.out;
  // The real page asked the stand-in for the first community's tree.
  EXPECT_EQ(v["channels_loaded"], "yes") << r.out;

  ASSERT_FALSE(v["screenshot"].empty()) << r.out;
  std::unique_ptr<GdkPixbuf, Unref> shot(gdk_pixbuf_new_from_file(v["screenshot"].c_str(), nullptr));
  ASSERT_NE(shot, nullptr) << v["screenshot"];
  EXPECT_EQ(gdk_pixbuf_get_width(shot.get()), 1120);
  EXPECT_EQ(gdk_pixbuf_get_height(shot.get()), 600);
  EXPECT_GT(colours_left_of(shot.get(), 1120).size(), 1u) << "blank window in " << v["screenshot"];
  // The rail, the panel, the channel names and the bottom bar: text and icons bring many shades.
  EXPECT_GT(colours_left_of(shot.get(), 312).size(), 12u) << "the sidebar is empty in " << v["screenshot"];
}
