/*
 * Looks up and unpacks stored files. exact binary-searches the path-sorted table, and find_page
 * tries its candidate paths against it, falling back to /index.html. expand restores a file's
 * content and checks the result against the recorded plain size.
 */
#include "shell/pages.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace ulmaro::shell {

namespace {

const StoredFile* exact(const StoredTable& t, std::string_view path) {
  auto end = t.files + t.count;
  auto it = std::lower_bound(t.files, end, path,
                             [](const StoredFile& f, std::string_view p) { return f.path < p; });
  return it != end && it->path == path ? it : nullptr;
}

}  // namespace

const StoredFile* find_page(const StoredTable& table, std::string_view path) {
  std::string p(path);
  if (p.empty() || p[0] != '/') p.insert(p.begin(), '/');
  // Example: "docs" becomes "/docs" and is tried as "/docs", "/docs.html" and "/docs/index.html";
  // "/" becomes "/index.html".
  if (p.back() == '/') p += "index.html";
  for (const std::string& candidate : {p, p + ".html", p + "/index.html"})
    if (auto f = exact(table, candidate)) return f;
  return exact(table, "/index.html");
}

bool expand(const StoredFile& file, std::string& out) {
  out.resize(file.plain_size);
  if (!file.compressed) {
    if (file.size != file.plain_size) return false;
    if (file.size) std::memcpy(out.data(), file.data, file.size);
    return true;
  }
  // n goes in as the buffer size and comes back as the bytes written; output of any other length
  // counts as failure.
  size_t n = out.size();
  auto rc = BrotliDecoderDecompress(file.size, file.data, &n, reinterpret_cast<uint8_t*>(out.data()));
  return rc == BROTLI_DECODER_RESULT_SUCCESS && n == file.plain_size;
}

std::string_view icon_png() {
  if (ulmaro_icon.count == 0 || !ulmaro_icon.files[0].data) return {};
  const StoredFile& f = ulmaro_icon.files[0];
  return {reinterpret_cast<const char*>(f.data), f.size};
}

}  // namespace ulmaro::shell
