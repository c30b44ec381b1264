/* Saves what the X screen shows under one window (or the whole screen) as a PNG, so the real-window tests
 * can look at the pixels a user sees. The screen is read rather than the window, because a web view that
 * draws through GL may hand back an empty buffer of its own.
 *
 *   xshot OUT.png [--window ID] [--colour RRGGBB [--run MIN[-MAX]]] [--box X,Y,W,H:MIN[:KIND]]...
 *         [--within SECS]
 *   xshot OUT.png [--window ID] --before RRGGBB [--box X,Y,W,H:MIN[:KIND]]... [--within SECS]
 *
 * Without --colour, --box or --before, one take at once.
 *
 * --colour: the picture is taken once the page has painted: the colour fills a stretch of at least MIN
 * (--run, default 200) pixels of a row (an area such as a card, not a stray pixel of smoothed text), and of
 * at most MAX when given, which tells one control from a wider one of the same colour; and two takes a
 * quarter second apart differ in fewer than one pixel in 200, which a small looping animation such as a
 * bouncing icon may. A web view shows a blank window for a while after the page reports itself ready.
 * --box (window coordinates; repeated for several): light text (every channel at least 200) must also span at
 * least MIN columns inside it, in the same still take: a value the page writes in after its first paint. A
 * still window alone does not show that the answer is in, since the window also stands still while the
 * application is busy; and a loaded machine paints the window's regions apart. KIND asks for other pixels to
 * span the MIN columns: "dark" (every channel at most 100: text on a light card) or "colour" (channels 96 or
 * more apart: a picture, a colour glyph, a status dot, coloured text). Waiting ends after SECS seconds
 * (--within, default 180); the last take is saved either way, exit 1 when the screen never showed what was
 * asked. On success the wall-clock time of the saved take (milliseconds since 1970) goes to standard output,
 * for placing the picture before or after a peer's message.
 *
 * --before: the picture is of a screen shown only briefly before one with that colour: the screen is read as
 * often as possible, and once it shows something (not one flat colour, and with --box the text of every box)
 * but no stretch of the colour, takes follow for up to 0.2 s until two in a row agree, so the page can finish
 * painting; a take that shows the next screen coming in (blank, without a box's text, or with the colour)
 * ends that, keeping the one before it. A page paints its layers apart: a backdrop may stand still for a
 * while before the text over it comes, so the boxes name what the screen is. Exit 1 when the colour came
 * first. The wall-clock time of that first painted take goes to standard output, for telling a screen that
 * never showed from one a slow machine painted too late to see.
 */
#ifndef XSHOT_NO_MAIN
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#endif

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <string.h>

enum { XSHOT_DEFAULT_RUN = 200, XSHOT_MAX_BOXES = 8 };

typedef enum { XSHOT_LIGHT, XSHOT_DARK, XSHOT_COLOUR } XshotKind;

typedef struct {
  int x, y, w, h, min;
  XshotKind kind;
} XshotBox;

/* What a take must show. */
typedef struct {
  gboolean colour_set;
  guint32 colour;
  int min_run, max_run;
  XshotBox boxes[XSHOT_MAX_BOXES];
  int n_boxes;
} XshotWant;

/* Where takes come from, and the clocks the waits run on: the X screen, or a test's list of pictures. */
typedef struct {
  GdkPixbuf* (*take)(void* ctx); /* a new reference, or NULL when the screen cannot be read */
  gint64 (*now)(void* ctx);      /* monotonic, microseconds */
  gint64 (*wall)(void* ctx);     /* wall clock, microseconds since 1970 */
  void (*pause)(void* ctx, gint64 us);
  void* ctx;
} XshotScreen;

/* Whether a whole stretch of the colour along a row is as long as asked. */
static gboolean xshot_shows(GdkPixbuf* p, guint32 rgb, int min_run, int max_run) {
  int n = gdk_pixbuf_get_n_channels(p), stride = gdk_pixbuf_get_rowstride(p), w = gdk_pixbuf_get_width(p);
  const guchar* px = gdk_pixbuf_read_pixels(p);
  for (int y = 0; y < gdk_pixbuf_get_height(p); ++y) {
    int run = 0;
    for (int x = 0; x <= w; ++x) {
      const guchar* c = px + y * stride + x * n;
      if (x < w && ((guint32)c[0] << 16 | (guint32)c[1] << 8 | c[2]) == rgb) {
        ++run;
        continue;
      }
      if (run >= min_run && (max_run == 0 || run <= max_run)) return TRUE;
      run = 0;
    }
  }
  return FALSE;
}

static gboolean xshot_of_kind(const guchar* c, XshotKind kind) {
  switch (kind) {
    case XSHOT_DARK:
      return c[0] <= 100 && c[1] <= 100 && c[2] <= 100;
    case XSHOT_COLOUR:
      return MAX(MAX(c[0], c[1]), c[2]) - MIN(MIN(c[0], c[1]), c[2]) >= 96;
    default:
      return c[0] >= 200 && c[1] >= 200 && c[2] >= 200;
  }
}

static gboolean xshot_has_text(GdkPixbuf* p, const XshotBox* box) {
  int n = gdk_pixbuf_get_n_channels(p), stride = gdk_pixbuf_get_rowstride(p);
  int right = MIN(box->x + box->w, gdk_pixbuf_get_width(p)),
      bottom = MIN(box->y + box->h, gdk_pixbuf_get_height(p));
  const guchar* px = gdk_pixbuf_read_pixels(p);
  int first = -1, last = -1;
  for (int y = MAX(box->y, 0); y < bottom; ++y)
    for (int x = MAX(box->x, 0); x < right; ++x) {
      const guchar* c = px + y * stride + x * n;
      if (xshot_of_kind(c, box->kind)) {
        if (first < 0 || x < first) first = x;
        if (x > last) last = x;
      }
    }
  return first >= 0 && last - first + 1 >= box->min;
}

/* A blank web view, or a page whose body has painted before its content: every pixel one colour. */
static gboolean xshot_flat(GdkPixbuf* p) {
  int n = gdk_pixbuf_get_n_channels(p), stride = gdk_pixbuf_get_rowstride(p);
  const guchar* px = gdk_pixbuf_read_pixels(p);
  for (int y = 0; y < gdk_pixbuf_get_height(p); ++y)
    for (int x = 0; x < gdk_pixbuf_get_width(p); ++x)
      if (memcmp(px + y * stride + x * n, px, 3) != 0) return FALSE;
  return TRUE;
}

/* Whether two takes differ in fewer than one pixel in `per`. */
static gboolean xshot_alike(GdkPixbuf* a, GdkPixbuf* b, long per) {
  int n = gdk_pixbuf_get_n_channels(a), stride = gdk_pixbuf_get_rowstride(a);
  int w = gdk_pixbuf_get_width(a), h = gdk_pixbuf_get_height(a);
  if (n != gdk_pixbuf_get_n_channels(b) || stride != gdk_pixbuf_get_rowstride(b) ||
      w != gdk_pixbuf_get_width(b) || h != gdk_pixbuf_get_height(b))
    return FALSE;
  const guchar *pa = gdk_pixbuf_read_pixels(a), *pb = gdk_pixbuf_read_pixels(b);
  long differ = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (memcmp(pa + y * stride + x * n, pb + y * stride + x * n, 3) != 0) ++differ;
  return differ * per < (long)w * h;
}

static gboolean xshot_shows_want(GdkPixbuf* p, const XshotWant* want) {
  if (want->colour_set && !xshot_shows(p, want->colour, want->min_run, want->max_run)) return FALSE;
  for (int b = 0; b < want->n_boxes; ++b)
    if (!xshot_has_text(p, &want->boxes[b])) return FALSE;
  return TRUE;
}

/* Takes a quarter second apart until one shows what is wanted and stands still since the one before, for up
 * to `limit_us`. Returns the last take (NULL when the screen could not be read); *ready says whether it is
 * the one wanted, *taken_ms when it was made. */
static GdkPixbuf* xshot_wait_shown(const XshotScreen* s, const XshotWant* want, gint64 limit_us,
                                   gboolean* ready, gint64* taken_ms) {
  gint64 end = s->now(s->ctx) + limit_us;
  *ready = FALSE;
  *taken_ms = s->wall(s->ctx) / 1000;
  GdkPixbuf* shot = s->take(s->ctx);
  while (shot != NULL && !*ready && s->now(s->ctx) < end) {
    s->pause(s->ctx, 250 * 1000);
    gint64 taken = s->wall(s->ctx) / 1000;
    GdkPixbuf* next = s->take(s->ctx);
    *ready = next != NULL && xshot_shows_want(next, want) && xshot_alike(shot, next, 200);
    g_object_unref(shot);
    shot = next;
    *taken_ms = taken;
  }
  return shot;
}

/* The screen shown before one with colour `rgb` (see --before). Returns the take kept (NULL when the screen
 * could not be read); *ready is false when the colour came first or nothing painted within `limit_us`;
 * *painted_ms is when the first painted take was made. */
static gboolean xshot_painted(GdkPixbuf* p, const XshotWant* boxes) {
  if (xshot_flat(p)) return FALSE;
  for (int b = 0; boxes != NULL && b < boxes->n_boxes; ++b)
    if (!xshot_has_text(p, &boxes->boxes[b])) return FALSE;
  return TRUE;
}

/* `boxes` (may be NULL): only their text, in a take that is not flat, makes it a take of the screen wanted.
 */
static GdkPixbuf* xshot_catch_before(const XshotScreen* s, guint32 rgb, int min_run, const XshotWant* boxes,
                                     gint64 limit_us, gboolean* ready, gint64* painted_ms) {
  gint64 end = s->now(s->ctx) + limit_us;
  *ready = FALSE;
  *painted_ms = s->wall(s->ctx) / 1000;
  GdkPixbuf* shot = s->take(s->ctx);
  while (shot != NULL && !xshot_painted(shot, boxes) && !xshot_shows(shot, rgb, min_run, 0) &&
         s->now(s->ctx) < end) {
    s->pause(s->ctx, 20 * 1000);
    g_object_unref(shot);
    *painted_ms = s->wall(s->ctx) / 1000;
    shot = s->take(s->ctx);
  }
  if (shot == NULL || !xshot_painted(shot, boxes)) return shot;
  *ready = !xshot_shows(shot, rgb, min_run, 0);
  // The first painted take may still lack part of the page, so takes follow until two in a row agree (a small
  // animation aside) for up to 0.2 s. A brief screen may be gone by then: a take that shows the next one
  // coming in ends the settling, and the last take of this screen is the picture.
  gint64 settle_end = s->now(s->ctx) + 200 * 1000;
  while (*ready && s->now(s->ctx) < settle_end) {
    s->pause(s->ctx, 20 * 1000);
    GdkPixbuf* next = s->take(s->ctx);
    if (next == NULL) break;
    if (!xshot_painted(next, boxes) || xshot_shows(next, rgb, min_run, 0)) {
      g_object_unref(next);
      break;
    }
    gboolean same = xshot_alike(shot, next, 1000);
    g_object_unref(shot);
    shot = next;
    if (same) break;
  }
  return shot;
}

#ifndef XSHOT_NO_MAIN

typedef struct {
  GdkWindow* root;
  int x, y, w, h;
} XScreenArea;

static GdkPixbuf* take_area(void* ctx) {
  XScreenArea* a = (XScreenArea*)ctx;
  return gdk_pixbuf_get_from_window(a->root, a->x, a->y, a->w, a->h);
}
static gint64 monotonic(void* ctx) {
  (void)ctx;
  return g_get_monotonic_time();
}
static gint64 wall(void* ctx) {
  (void)ctx;
  return g_get_real_time();
}
static void pause_for(void* ctx, gint64 us) {
  (void)ctx;
  g_usleep((gulong)us);
}

static int usage(const char* why) {
  fprintf(
      stderr,
      "xshot: %s\nusage: xshot OUT.png [--window ID] [--colour RRGGBB [--run MIN[-MAX]]] "
      "[--box X,Y,W,H:MIN[:light|dark|colour]]... [--within SECS]\n"
      "       xshot OUT.png [--window ID] --before RRGGBB [--box X,Y,W,H:MIN[:KIND]]... [--within SECS]\n",
      why);
  return 2;
}

static gboolean read_colour(const char* text, guint32* rgb) {
  char* end = NULL;
  unsigned long v = strtoul(text, &end, 16);
  if (strlen(text) != 6 || *end != '\0') return FALSE;
  *rgb = (guint32)v;
  return TRUE;
}

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return usage("the picture's file comes first");
  const char* out = argv[1];
  const char* id = NULL;
  XshotWant want;
  memset(&want, 0, sizeof want);
  want.min_run = XSHOT_DEFAULT_RUN;
  gboolean before = FALSE, run_set = FALSE;
  guint32 before_rgb = 0;
  double within = 180;
  for (int i = 2; i < argc; ++i) {
    const char* opt = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : NULL;
    if (value == NULL) return usage("an option without its value");
    ++i;
    if (strcmp(opt, "--window") == 0) {
      id = value;
    } else if (strcmp(opt, "--colour") == 0) {
      if (!read_colour(value, &want.colour)) return usage("a colour is RRGGBB");
      want.colour_set = TRUE;
    } else if (strcmp(opt, "--before") == 0) {
      if (!read_colour(value, &before_rgb)) return usage("a colour is RRGGBB");
      before = TRUE;
    } else if (strcmp(opt, "--run") == 0) {
      char* end = NULL;
      want.min_run = (int)strtol(value, &end, 10);
      if (*end == '-') want.max_run = (int)strtol(end + 1, &end, 10);
      if (*end != '\0' || want.min_run <= 0 || want.max_run < 0)
        return usage("a run is MIN or MIN-MAX pixels");
      run_set = TRUE;
    } else if (strcmp(opt, "--box") == 0) {
      if (want.n_boxes == XSHOT_MAX_BOXES) return usage("too many boxes");
      XshotBox* b = &want.boxes[want.n_boxes];
      char kind[16] = "light";
      int fields = sscanf(value, "%d,%d,%d,%d:%d:%15s", &b->x, &b->y, &b->w, &b->h, &b->min, kind);
      b->kind = strcmp(kind, "dark") == 0     ? XSHOT_DARK
                : strcmp(kind, "colour") == 0 ? XSHOT_COLOUR
                                              : XSHOT_LIGHT;
      if (fields < 5 || (b->kind == XSHOT_LIGHT && strcmp(kind, "light") != 0))
        return usage("a box is X,Y,W,H:MIN[:light|dark|colour]");
      ++want.n_boxes;
    } else if (strcmp(opt, "--within") == 0) {
      char* end = NULL;
      within = strtod(value, &end);
      if (*end != '\0' || within <= 0) return usage("--within takes seconds");
    } else {
      return usage("an unknown option");
    }
  }
  if (before && (want.colour_set || run_set)) return usage("--before takes no --colour or --run");
  if (run_set && !want.colour_set) return usage("--run measures the --colour");

  gdk_init(NULL, NULL);
  XScreenArea area = {gdk_get_default_root_window(), 0, 0, 0, 0};
  area.w = gdk_window_get_width(area.root);
  area.h = gdk_window_get_height(area.root);
  if (id != NULL) {
    GdkWindow* win =
        gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), (Window)strtoul(id, NULL, 0));
    if (win == NULL) {
      fprintf(stderr, "xshot: no window %s\n", id);
      return 1;
    }
    gdk_window_get_origin(win, &area.x, &area.y);
    area.w = gdk_window_get_width(win);
    area.h = gdk_window_get_height(win);
    g_object_unref(win);
  }
  XshotScreen screen = {take_area, monotonic, wall, pause_for, &area};
  gint64 limit = (gint64)(within * G_USEC_PER_SEC), stamp = 0;
  gboolean ready = TRUE;
  GdkPixbuf* shot;
  if (before) {
    shot = xshot_catch_before(&screen, before_rgb, XSHOT_DEFAULT_RUN, &want, limit, &ready, &stamp);
    if (shot != NULL && xshot_painted(shot, &want)) printf("%lld\n", (long long)stamp);
  } else if (want.colour_set || want.n_boxes > 0) {
    shot = xshot_wait_shown(&screen, &want, limit, &ready, &stamp);
    if (ready) printf("%lld\n", (long long)stamp);
  } else {
    shot = take_area(&area);
  }
  GError* err = NULL;
  if (shot == NULL || !gdk_pixbuf_save(shot, out, "png", &err, NULL)) {
    fprintf(stderr, "xshot: %s\n", err != NULL ? err->message : "could not read the screen");
    return 1;
  }
  g_object_unref(shot);
  if (!ready)
    fprintf(stderr,
            before ? "xshot: no screen came before colour %06X\n"
                   : "xshot: the window did not show what was asked\n",
            (unsigned)before_rgb);
  return ready ? 0 : 1;
}

#endif
