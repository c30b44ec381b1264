// What the real-window tests read: the key=value lines of their scripts and screenshots (gdk-pixbuf).
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace ulmaro::testing {

/** The "key=value" lines of a script's output; other lines are skipped. */
inline std::map<std::string, std::string> key_values(const std::string& out) {
  std::map<std::string, std::string> v;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos) v[line.substr(0, eq)] = line.substr(eq + 1);
  return v;
}

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  bool empty() const { return right <= left || bottom <= top; }
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

struct Unref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};

/** A PNG read with gdk-pixbuf; `pixbuf` is null when the file could not be read. */
struct Picture {
  std::unique_ptr<GdkPixbuf, Unref> pixbuf;
  explicit Picture(const std::string& path) : pixbuf(gdk_pixbuf_new_from_file(path.c_str(), nullptr)) {}

  const guchar* at(int x, int y) const {
    return gdk_pixbuf_read_pixels(pixbuf.get()) + y * gdk_pixbuf_get_rowstride(pixbuf.get()) +
           x * gdk_pixbuf_get_n_channels(pixbuf.get());
  }
  int width() const { return gdk_pixbuf_get_width(pixbuf.get()); }
  int height() const { return gdk_pixbuf_get_height(pixbuf.get()); }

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
};

}  // namespace ulmaro::testing
