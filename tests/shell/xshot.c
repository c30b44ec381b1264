/* Saves what the X screen shows under one window (or the whole screen) as a PNG, so the real-window tests
 * can look at the pixels a user sees. The screen is read rather than the window, because a web view that
 * draws through GL may hand back an empty buffer of its own.
 *   xshot OUT.png [WINDOW-ID [RRGGBB [X,Y,W,H:MIN]]]
 * With a colour, the picture is taken once the page has painted: the colour fills a stretch of at least
 * 200 pixels of a row (an area such as a card, not a stray pixel of smoothed text) and two takes a quarter
 * second apart are the same (up to 60 s; the last take is saved either way, exit 1 on time-out). A web view
 * shows a blank window for a while after the page reports itself ready.
 * With a box as well (window coordinates), light text (every channel at least 200) must also span at least
 * MIN columns inside it: a value the page writes in after its first paint. A still window alone does not
 * show that the answer is in, since the window also stands still while the application is busy.
 */
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { MIN_RUN = 200 };

static gboolean shows(GdkPixbuf* p, guint32 rgb) {
  int n = gdk_pixbuf_get_n_channels(p), stride = gdk_pixbuf_get_rowstride(p);
  const guchar* px = gdk_pixbuf_read_pixels(p);
  for (int y = 0; y < gdk_pixbuf_get_height(p); ++y) {
    int run = 0;
    for (int x = 0; x < gdk_pixbuf_get_width(p); ++x) {
      const guchar* c = px + y * stride + x * n;
      run = ((guint32)c[0] << 16 | (guint32)c[1] << 8 | c[2]) == rgb ? run + 1 : 0;
      if (run >= MIN_RUN) return TRUE;
    }
  }
  return FALSE;
}

typedef struct {
  int x, y, w, h, min;
} TextBox;

static gboolean has_text(GdkPixbuf* p, const TextBox* box) {
  if (box == NULL) return TRUE;
  int n = gdk_pixbuf_get_n_channels(p), stride = gdk_pixbuf_get_rowstride(p);
  int right = MIN(box->x + box->w, gdk_pixbuf_get_width(p)),
      bottom = MIN(box->y + box->h, gdk_pixbuf_get_height(p));
  const guchar* px = gdk_pixbuf_read_pixels(p);
  int first = -1, last = -1;
  for (int y = MAX(box->y, 0); y < bottom; ++y)
    for (int x = MAX(box->x, 0); x < right; ++x) {
      const guchar* c = px + y * stride + x * n;
      if (c[0] >= 200 && c[1] >= 200 && c[2] >= 200) {
        if (first < 0 || x < first) first = x;
        if (x > last) last = x;
      }
    }
  return first >= 0 && last - first + 1 >= box->min;
}

static gboolean same(GdkPixbuf* a, GdkPixbuf* b) {
  int stride = gdk_pixbuf_get_rowstride(a), h = gdk_pixbuf_get_height(a);
  return stride == gdk_pixbuf_get_rowstride(b) && h == gdk_pixbuf_get_height(b) &&
         memcmp(gdk_pixbuf_read_pixels(a), gdk_pixbuf_read_pixels(b), (size_t)stride * (size_t)h) == 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: xshot OUT.png [WINDOW-ID [RRGGBB [X,Y,W,H:MIN]]]\n");
    return 2;
  }
  const char* out = argv[1];
  const char* id = argc > 2 ? argv[2] : NULL;
  const char* colour = argc > 3 ? argv[3] : NULL;
  TextBox text_box;
  const TextBox* box = NULL;
  if (argc > 4) {
    if (sscanf(argv[4], "%d,%d,%d,%d:%d", &text_box.x, &text_box.y, &text_box.w, &text_box.h,
               &text_box.min) != 5) {
      fprintf(stderr, "xshot: a box is X,Y,W,H:MIN, not %s\n", argv[4]);
      return 2;
    }
    box = &text_box;
  }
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
  if (!ready) {
    guint32 rgb = (guint32)strtoul(colour, NULL, 16);
    for (int i = 0; i < 240 && shot != NULL && !ready; ++i) {
      g_usleep(250 * 1000);
      GdkPixbuf* next = gdk_pixbuf_get_from_window(root, x, y, w, h);
      ready = next != NULL && shows(next, rgb) && same(shot, next) && has_text(next, box);
      g_object_unref(shot);
      shot = next;
    }
  }
  GError* err = NULL;
  if (shot == NULL || !gdk_pixbuf_save(shot, out, "png", &err, NULL)) {
    fprintf(stderr, "xshot: %s\n", err != NULL ? err->message : "could not read the screen");
    return 1;
  }
  g_object_unref(shot);
  if (!ready) fprintf(stderr, "xshot: the window did not settle with colour %s\n", colour);
  return ready ? 0 : 1;
}
