/* Saves what the X screen shows under one window (or the whole screen) as a PNG, so the real-window tests
 * can look at the pixels a user sees. The screen is read rather than the window, because a web view that
 * draws through GL may hand back an empty buffer of its own.
 *   xshot OUT.png [WINDOW-ID [RRGGBB [MIN-RUN[-MAX-RUN] [X,Y,W,H:MIN[:KIND]...]]]]
 *   xshot OUT.png WINDOW-ID -RRGGBB
 * With a colour, the picture is taken once the page has painted: the colour fills a stretch of at least
 * MIN-RUN (default 200) pixels of a row (an area such as a card, not a stray pixel of smoothed text), and of at
 * most MAX-RUN when given, which tells one control from a wider one of the same colour; and two
 * takes a quarter second apart differ in fewer than one pixel in 200, which a small looping animation such as
 * a bouncing icon may (up to 60 s; the last take is saved either way, exit 1 on time-out). A web view shows a
 * blank window for a while after the page reports itself ready.
 * With a box as well (window coordinates), light text (every channel at least 200) must also span at least
 * MIN columns inside it: a value the page writes in after its first paint. A still window alone does not show
 * that the answer is in, since the window also stands still while the application is busy. With several
 * boxes, one take must show text in each: a loaded machine paints the window's regions apart. KIND asks
 * for other pixels to span the MIN columns: "dark" (every channel at most 100: text on a light card) or
 * "colour" (channels 96 or more apart: a picture, a colour glyph, a status dot, coloured text).
 * With a colour after "-", the picture is of a screen shown only briefly before one with that colour: the
 * screen is read as often as possible, and once it shows something (not one flat colour) but no stretch of
 * the colour, takes follow for up to 0.2 s until two in a row agree, so the page can finish painting without
 * the picture catching the next screen coming in. Exit 1 when the colour came first.
 * After "-", the wall-clock time of that first painted take (milliseconds since 1970) goes to standard output,
 * for telling a screen that never showed from one a slow machine painted too late to see; with a colour to
 * wait for, the time of the saved take does, for placing the picture before or after a peer's message.
 */
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { DEFAULT_RUN = 200 };

static int min_run = DEFAULT_RUN, max_run = 0;

/* Whether a whole stretch of the colour along a row is as long as asked. */
static gboolean shows(GdkPixbuf* p, guint32 rgb) {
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

typedef enum { LIGHT, DARK, COLOUR } Kind;

typedef struct {
  int x, y, w, h, min;
  Kind kind;
} TextBox;

static gboolean of_kind(const guchar* c, Kind kind) {
  switch (kind) {
    case DARK:
      return c[0] <= 100 && c[1] <= 100 && c[2] <= 100;
    case COLOUR:
      return MAX(MAX(c[0], c[1]), c[2]) - MIN(MIN(c[0], c[1]), c[2]) >= 96;
    default:
      return c[0] >= 200 && c[1] >= 200 && c[2] >= 200;
  }
}

static gboolean has_text(GdkPixbuf* p, const TextBox* box) {
  int n = gdk_pixbuf_get_n_channels(p), stride = gdk_pixbuf_get_rowstride(p);
  int right = MIN(box->x + box->w, gdk_pixbuf_get_width(p)),
      bottom = MIN(box->y + box->h, gdk_pixbuf_get_height(p));
  const guchar* px = gdk_pixbuf_read_pixels(p);
  int first = -1, last = -1;
  for (int y = MAX(box->y, 0); y < bottom; ++y)
    for (int x = MAX(box->x, 0); x < right; ++x) {
      const guchar* c = px + y * stride + x * n;
      if (of_kind(c, box->kind)) {
        if (first < 0 || x < first) first = x;
        if (x > last) last = x;
      }
    }
  return first >= 0 && last - first + 1 >= box->min;
}

/* A blank web view, or a page whose body has painted before its content: every pixel one colour. */
static gboolean flat(GdkPixbuf* p) {
  int n = gdk_pixbuf_get_n_channels(p), stride = gdk_pixbuf_get_rowstride(p);
  const guchar* px = gdk_pixbuf_read_pixels(p);
  for (int y = 0; y < gdk_pixbuf_get_height(p); ++y)
    for (int x = 0; x < gdk_pixbuf_get_width(p); ++x)
      if (memcmp(px + y * stride + x * n, px, 3) != 0) return FALSE;
  return TRUE;
}

/* Whether two takes differ in fewer than one pixel in `per`. */
static gboolean alike(GdkPixbuf* a, GdkPixbuf* b, long per) {
  int n = gdk_pixbuf_get_n_channels(a), stride = gdk_pixbuf_get_rowstride(a);
  int w = gdk_pixbuf_get_width(a), h = gdk_pixbuf_get_height(a);
  if (n != gdk_pixbuf_get_n_channels(b) || stride != gdk_pixbuf_get_rowstride(b) || w != gdk_pixbuf_get_width(b) ||
      h != gdk_pixbuf_get_height(b))
    return FALSE;
  const guchar *pa = gdk_pixbuf_read_pixels(a), *pb = gdk_pixbuf_read_pixels(b);
  long differ = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (memcmp(pa + y * stride + x * n, pb + y * stride + x * n, 3) != 0) ++differ;
  return differ * per < (long)w * h;
}

static gboolean settled(GdkPixbuf* a, GdkPixbuf* b) { return alike(a, b, 200); }

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: xshot OUT.png [WINDOW-ID [[-]RRGGBB [MIN-RUN[-MAX-RUN] [X,Y,W,H:MIN[:KIND]...]]]]\n");
    return 2;
  }
  const char* out = argv[1];
  const char* id = argc > 2 ? argv[2] : NULL;
  const char* colour = argc > 3 ? argv[3] : NULL;
  if (argc > 4) {
    char* end = NULL;
    min_run = (int)strtol(argv[4], &end, 10);
    if (*end == '-') max_run = atoi(end + 1);
  }
  enum { MAX_BOXES = 8 };
  TextBox boxes[MAX_BOXES];
  int n_boxes = 0;
  for (int i = 5; i < argc; ++i) {
    TextBox* b = &boxes[n_boxes];
    char kind[16] = "light";
    int fields = n_boxes == MAX_BOXES
                     ? 0
                     : sscanf(argv[i], "%d,%d,%d,%d:%d:%15s", &b->x, &b->y, &b->w, &b->h, &b->min, kind);
    b->kind = strcmp(kind, "dark") == 0 ? DARK : strcmp(kind, "colour") == 0 ? COLOUR : LIGHT;
    if (fields < 5 || (b->kind == LIGHT && strcmp(kind, "light") != 0)) {
      fprintf(stderr, "xshot: at most %d boxes, each X,Y,W,H:MIN[:light|dark|colour], not %s\n", MAX_BOXES,
              argv[i]);
      return 2;
    }
    ++n_boxes;
  }
  gboolean before = colour != NULL && colour[0] == '-';
  if (before) ++colour;
  if (min_run <= 0) min_run = DEFAULT_RUN;
  gdk_init(NULL, NULL);
  GdkWindow* root = gdk_get_default_root_window();
  int x = 0, y = 0, w = gdk_window_get_width(root), h = gdk_window_get_height(root);
  if (id != NULL) {
    GdkWindow* win =
        gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), (Window)strtoul(id, NULL, 0));
    if (win == NULL) {
      fprintf(stderr, "xshot: no window %s\n", id);
      return 1;
    }
    gdk_window_get_origin(win, &x, &y);
    w = gdk_window_get_width(win);
    h = gdk_window_get_height(win);
    g_object_unref(win);
  }

  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, x, y, w, h);
  gboolean ready = colour == NULL;
  if (before) {
    guint32 rgb = (guint32)strtoul(colour, NULL, 16);
    gint64 end = g_get_monotonic_time() + 60 * G_USEC_PER_SEC, taken = g_get_real_time();
    while (shot != NULL && g_get_monotonic_time() < end) {
      if (!flat(shot)) {
        printf("%lld\n", (long long)(taken / 1000));
        // The first painted take may still lack part of the page, so takes follow until two in a row
        // agree (a small animation aside) for up to 0.2 s. A brief screen may be gone by then: waiting
        // a fixed time could catch the next one coming in, before its colour shows.
        gint64 settle_end = g_get_monotonic_time() + 200 * 1000;
        ready = !shows(shot, rgb);
        while (ready && g_get_monotonic_time() < settle_end) {
          GdkPixbuf* next = gdk_pixbuf_get_from_window(root, x, y, w, h);
          if (next == NULL) break;
          gboolean same = alike(shot, next, 1000);
          ready = !flat(next) && !shows(next, rgb);
          if (ready) {
            g_object_unref(shot);
            shot = next;
          } else {
            g_object_unref(next);
          }
          if (same) break;
          g_usleep(20 * 1000);
        }
        break;
      }
      g_usleep(20 * 1000);
      g_object_unref(shot);
      taken = g_get_real_time();
      shot = gdk_pixbuf_get_from_window(root, x, y, w, h);
    }
  } else if (!ready) {
    guint32 rgb = (guint32)strtoul(colour, NULL, 16);
    gint64 taken = 0;
    for (int i = 0; i < 240 && shot != NULL && !ready; ++i) {
      g_usleep(250 * 1000);
      taken = g_get_real_time();
      GdkPixbuf* next = gdk_pixbuf_get_from_window(root, x, y, w, h);
      ready = next != NULL && shows(next, rgb) && settled(shot, next);
      for (int b = 0; ready && b < n_boxes; ++b) ready = has_text(next, &boxes[b]);
      g_object_unref(shot);
      shot = next;
    }
    if (ready) printf("%lld\n", (long long)(taken / 1000));
  }
  GError* err = NULL;
  if (shot == NULL || !gdk_pixbuf_save(shot, out, "png", &err, NULL)) {
    fprintf(stderr, "xshot: %s\n", err != NULL ? err->message : "could not read the screen");
    return 1;
  }
  g_object_unref(shot);
  if (!ready)
    fprintf(stderr, before ? "xshot: no screen came before colour %s\n" : "xshot: the window did not settle with colour %s\n",
            colour);
  return ready ? 0 : 1;
}
