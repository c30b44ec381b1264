// The picture tool's waits over a scripted run of screens and a clock that moves only when the tool pauses,
// so the order of what it sees is fixed whatever the machine's load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#define XSHOT_NO_MAIN
#include "shell/xshot.c"

namespace {

constexpr guint32 kCard = 0x313338, kNext = 0x2b2d31, kText = 0xf0f0f0, kBackdrop = 0x2a2f5a;

// A 400 × 100 screen of one colour, with a stretch of `mark` along row `row` when given (a card's content:
// text that moves from take to take, or the next screen's panel).
GdkPixbuf* screen_of(guint32 fill, guint32 mark = 0, int row = -1, int from = 0, int length = 0) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 400, 100);
  gdk_pixbuf_fill(p, fill << 8 | 0xff);
  int n = gdk_pixbuf_get_n_channels(p), stride = gdk_pixbuf_get_rowstride(p);
  guchar* px = gdk_pixbuf_get_pixels(p);
  for (int x = from; row >= 0 && x < from + length; ++x)
    for (int y = row; y < row + 10; ++y) {
      guchar* c = px + y * stride + x * n;
      c[0] = mark >> 16 & 0xff, c[1] = mark >> 8 & 0xff, c[2] = mark & 0xff;
    }
  return p;
}

struct Script {
  std::vector<GdkPixbuf*> screens;  // one per take; the last repeats
  size_t next = 0;
  gint64 clock = 0;
  ~Script() {
    for (auto* p : screens) g_object_unref(p);
  }
  XshotScreen screen() {
    return {[](void* c) -> GdkPixbuf* {
              auto* s = static_cast<Script*>(c);
              GdkPixbuf* p = s->screens[std::min(s->next, s->screens.size() - 1)];
              ++s->next;
              return GDK_PIXBUF(g_object_ref(p));
            },
            [](void* c) { return static_cast<Script*>(c)->clock; },
            [](void* c) { return 1'000'000'000 + static_cast<Script*>(c)->clock; },
            [](void* c, gint64 us) { static_cast<Script*>(c)->clock += us; }, this};
  }
  // Which screen of the script a picture is.
  int which(GdkPixbuf* shot) const {
    for (size_t i = 0; i < screens.size(); ++i)
      if (shot == screens[i]) return int(i);
    return -1;
  }
};

struct BeforeCase {
  const char* name;
  std::vector<GdkPixbuf*> screens;
  bool caught;
  int kept;  // which screen the picture is, when caught
};

TEST(Xshot, BeforeKeepsTheLastTakeOfTheBriefScreen) {
  const gint64 limit = 2'000'000;
  GdkPixbuf* blank = screen_of(kCard);
  std::vector<BeforeCase> cases = {
      {"a still screen",
       {g_object_ref(blank), screen_of(kCard, kText, 10, 0, 40), screen_of(kCard, kText, 10, 0, 40)},
       true,
       2},
      // Its text still moving when the next screen comes within the settling: the take before it is kept.
      {"the next screen within the settling",
       {g_object_ref(blank), screen_of(kCard, kText, 10, 0, 40), screen_of(kCard, kText, 30, 0, 80),
        screen_of(kCard, kNext, 50, 0, 300)},
       true,
       2},
      {"a blank take after it",
       {g_object_ref(blank), screen_of(kCard, kText, 10, 0, 40), g_object_ref(blank)},
       true,
       1},
      {"the colour first", {g_object_ref(blank), screen_of(kCard, kNext, 50, 0, 300)}, false, -1},
      {"nothing painted", {g_object_ref(blank)}, false, -1},
      // A backdrop that stands still before the screen's text is painted over it is not the screen yet.
      {"a still backdrop before the text",
       {g_object_ref(blank), screen_of(kCard, kBackdrop, 60, 0, 100), screen_of(kCard, kBackdrop, 60, 0, 100),
        screen_of(kCard, kText, 10, 0, 40), screen_of(kCard, kText, 10, 0, 40)},
       true,
       4},
      {"the backdrop, then the colour",
       {screen_of(kCard, kBackdrop, 60, 0, 100), screen_of(kCard, kNext, 50, 0, 300)},
       false,
       -1},
  };
  // The screen's text, in the top band.
  XshotWant text{};
  text.boxes[0] = {0, 0, 400, 50, 30, XSHOT_LIGHT};
  text.n_boxes = 1;
  g_object_unref(blank);
  for (auto& c : cases) {
    Script script{c.screens};
    XshotScreen s = script.screen();
    gboolean ready = FALSE;
    gint64 painted = 0;
    GdkPixbuf* shot = xshot_catch_before(&s, kNext, XSHOT_DEFAULT_RUN, &text, limit, &ready, &painted);
    EXPECT_EQ(bool(ready), c.caught) << c.name;
    if (c.caught) {
      EXPECT_EQ(script.which(shot), c.kept) << c.name;
    }
    if (shot != nullptr) g_object_unref(shot);
  }
}

TEST(Xshot, WaitsForTheColourStillAndEveryBoxInOneTake) {
  XshotWant want{};
  want.colour_set = TRUE;
  want.colour = kNext;
  want.min_run = 200;
  want.boxes[0] = {0, 0, 400, 20, 30, XSHOT_LIGHT};
  want.n_boxes = 1;
  auto panel = [] { return screen_of(kCard, kNext, 50, 0, 300); };
  auto with_text = [] {
    GdkPixbuf* p = screen_of(kCard, kNext, 50, 0, 300);
    GdkPixbuf* text = screen_of(kCard, kText, 5, 0, 40);
    gdk_pixbuf_copy_area(text, 0, 5, 40, 10, p, 0, 5);
    g_object_unref(text);
    return p;
  };
  // The panel without its text, then the text painted (moving once), then still: the still take is the one.
  Script script{{screen_of(kCard), panel(), panel(), with_text(), with_text()}};
  XshotScreen s = script.screen();
  gboolean ready = FALSE;
  gint64 taken = 0;
  GdkPixbuf* shot = xshot_wait_shown(&s, &want, 60'000'000, &ready, &taken);
  EXPECT_TRUE(ready);
  EXPECT_EQ(script.which(shot), 4);
  EXPECT_EQ(taken, (1'000'000'000 + 4 * 250'000) / 1000);
  g_object_unref(shot);

  // A screen that never shows the text: the last take, not ready, once the time is up.
  Script never{{panel()}};
  s = never.screen();
  shot = xshot_wait_shown(&s, &want, 10'000'000, &ready, &taken);
  EXPECT_FALSE(ready);
  EXPECT_GE(never.clock, 10'000'000);
  g_object_unref(shot);
}

}  // namespace
