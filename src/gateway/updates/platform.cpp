#include <sys/stat.h>

#include "gateway/updates/updates.hpp"

namespace ulmaro {

namespace {

// stat, not lstat: a tool reached through a link counts, a dangling link does not.
bool status_readable(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

std::string probe_package_kind(const UpdateSettings& settings) {
  if (status_readable(settings.dpkg)) return "deb";
  if (status_readable(settings.rpm)) return "rpm";
  return "appimage";
}

PlatformInfo get_platform(const UpdateSettings& settings) {
  auto kind = probe_package_kind(settings);
  bool sudo = kind != "appimage";
  return {"linux", std::move(kind), sudo};
}

nlohmann::ordered_json encode_platform_info(const PlatformInfo& info) {
  nlohmann::ordered_json j;
  j["platform"] = info.platform;
  j["package_type"] = info.package_type;
  j["need_sudo"] = info.need_sudo;
  return j;
}

}  // namespace ulmaro
