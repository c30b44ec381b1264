// The stored web pages: a read-only table built into the executable, each file kept Brotli
// compressed and expanded when served.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ulmaro::shell {

struct StoredFile {
  std::string_view path;  // "/assets/index.js"
  std::string_view mime;
  const unsigned char* data;
  std::size_t size;        // stored bytes
  std::size_t plain_size;  // bytes once expanded
  bool compressed;
};

struct StoredTable {
  const StoredFile* files;  // sorted by path
  std::size_t count;
};

// The file serving `path` (already percent-decoded): a path ending in "/" gets "index.html"; then
// P, P + ".html", P + "/index.html", and finally "/index.html". Null only when the table has no
// "/index.html".
const StoredFile* find_page(const StoredTable& table, std::string_view path);

// The window icon (PNG), the only entry of ulmaro_icon.
std::string_view icon_png();

// The file's content; false when the stored bytes do not expand to the recorded size.
bool expand(const StoredFile& file, std::string& out);

}  // namespace ulmaro::shell

// Generated tables: the pages the window shows, and the window icon (PNG, stored plain).
extern const ulmaro::shell::StoredTable ulmaro_pages;
extern const ulmaro::shell::StoredTable ulmaro_icon;
