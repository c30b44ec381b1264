// Application updates: which package form this installation uses, whether the community service
// publishes a newer version, and the download, check and installation of a package that ends in a
// restart of the application.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace ulmaro {

// ---- Platform ----

// The two package tools whose presence names the package form. Tests point them elsewhere.
struct UpdateSettings {
  std::filesystem::path dpkg = "/usr/bin/dpkg";
  std::filesystem::path rpm = "/usr/bin/rpm";
};

// "deb" when dpkg's path exists (links followed, any kind of file), else "rpm" when rpm's does,
// else "appimage". A machine with both tools is a Debian machine.
std::string probe_package_kind(const UpdateSettings& settings = {});

// What get_platform answers.
struct PlatformInfo {
  std::string platform;      // always "linux"
  std::string package_type;  // probe_package_kind
  bool need_sudo = false;    // the package tools install through sudo; an AppImage replaces itself
};
PlatformInfo get_platform(const UpdateSettings& settings = {});
// {"platform", "package_type", "need_sudo"} in that order.
nlohmann::ordered_json encode_platform_info(const PlatformInfo& info);

}  // namespace ulmaro
