// Stand-in for the configuration directory until the configuration files land.
#include <cstdlib>
#include <filesystem>

namespace ulmaro {
std::filesystem::path corvel_config_dir() {
  const char* home = std::getenv("HOME");
  auto dir = std::filesystem::path(home ? home : "") / ".ulmaro";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}
}  // namespace ulmaro
