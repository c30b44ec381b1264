// A screenshot of the real window, read with gdk-pixbuf, for tests that look at the pixels a user sees.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

namespace ulmaro::testing {

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  bool empty() const { return right <= left || bottom <= top; }
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  int centre_x() const { return (left + right) / 2; }
};

struct PixbufUnref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};

/** A PNG read with gdk-pixbuf; `pixbuf` is null when the file could not be read. */
struct Picture {
  std::unique_ptr<GdkPixbuf, PixbufUnref> pixbuf;
  explicit Picture(const std::string& path) : pixbuf(gdk_pixbuf_new_from_file(path.c_str(), nullptr)) {}

  const guchar* at(int x, int y) const {
    return gdk_pixbuf_read_pixels(pixbuf.get()) + y * gdk_pixbuf_get_rowstride(pixbuf.get()) +
           x * gdk_pixbuf_get_n_channels(pixbuf.get());
  }
  int width() const { return gdk_pixbuf_get_width(pixbuf.get()); }
  int height() const { return gdk_pixbuf_get_height(pixbuf.get()); }
  Box whole() const { return {0, 0, width(), height()}; }

  /** The smallest box around the stretches of at least `min_run` pixels of one row that `pick` accepts. */
  template <typename Pick>
  Box area_of(Pick pick, int min_run) const {
    Box b{width(), height(), 0, 0};
    for (int y = 0; y < height(); ++y)
      for (int x = 0, run = 0; x < width(); ++x) {
        run = pick(at(x, y)) ? run + 1 : 0;
        if (run >= min_run)
          b = {std::min(b.left, x + 1 - run), std::min(b.top, y), std::max(b.right, x + 1),
               std::max(b.bottom, y + 1)};
      }
    return b;
  }

  /** The smallest box around the pixels within `area` that `pick` accepts. */
  template <typename Pick>
  Box bounds(Box area, Pick pick) const {
    Box b{area.right, area.bottom, area.left, area.top};
    for (int y = area.top; y < area.bottom; ++y)
      for (int x = area.left; x < area.right; ++x)
        if (pick(at(x, y)))
          b = {std::min(b.left, x), std::min(b.top, y), std::max(b.right, x + 1), std::max(b.bottom, y + 1)};
    return b;
  }

  /** How many pixels within `area` (clipped to the picture) `pick` accepts. */
  template <typename Pick>
  int count(Box area, Pick pick) const {
    int n = 0;
    for (int y = std::max(area.top, 0); y < std::min(area.bottom, height()); ++y)
      for (int x = std::max(area.left, 0); x < std::min(area.right, width()); ++x)
        n += pick(at(x, y)) ? 1 : 0;
    return n;
  }

  /** The distinct colours within `area`: text and avatars bring many, an empty column one or two. */
  size_t colours(Box area) const {
    std::set<unsigned> seen;
    for (int y = std::max(area.top, 0); y < std::min(area.bottom, height()); ++y)
      for (int x = std::max(area.left, 0); x < std::min(area.right, width()); ++x) {
        const guchar* p = at(x, y);
        seen.insert(unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2]);
      }
    return seen.size();
  }
};

/** A colour far from grey: a glyph of a colour emoji, an image, an accent. */
inline bool saturated(const guchar* p) {
  int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
  return hi - lo >= 96;
}

}  // namespace ulmaro::testing
