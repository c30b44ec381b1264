// Build-time tool: renders the application icon's SVG as square PNGs, one per size, through
// gdk-pixbuf's SVG loader (librsvg), so every size comes from the one drawing.
//
//   render-icon SVG SIZE OUT_PNG [SIZE OUT_PNG]...
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 4 || argc % 2 != 0) {
    std::fprintf(stderr, "usage: render-icon SVG SIZE OUT_PNG [SIZE OUT_PNG]...\n");
    return 2;
  }
  for (int i = 2; i + 1 < argc; i += 2) {
    const int size = std::atoi(argv[i]);
    if (size <= 0) {
      std::fprintf(stderr, "render-icon: bad size %s\n", argv[i]);
      return 2;
    }
    GError* err = nullptr;
    GdkPixbuf* icon = gdk_pixbuf_new_from_file_at_size(argv[1], size, size, &err);
    if (!icon || !gdk_pixbuf_save(icon, argv[i + 1], "png", &err, nullptr)) {
      std::fprintf(stderr, "render-icon: %s: %s\n", argv[i + 1], err ? err->message : "cannot render");
      return 1;
    }
    g_object_unref(icon);
  }
  return 0;
}
