/*
 * Checks how the package kind is chosen from whether the dpkg and rpm tool paths exist, and that
 * get_platform reports that kind. It also checks that sudo is required for every kind except
 * appimage and that the platform answer keeps a fixed key order.
 */
#include <gtest/gtest.h>

#include "gateway/updates/updates.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
namespace fs = std::filesystem;

// dpkg wins over rpm, and appimage is the fallback. Links are followed, so a dangling link counts
// as absent, while a directory counts as present.
TEST(PackageKind, DpkgThenRpmThenAppImageWithLinksFollowed) {
  struct Case {
    const char* dpkg;  // what lies at the dpkg path: "file", "dir", "link", "dangling" or ""
    const char* rpm;
    const char* kind;
  };
  const Case cases[] = {
      {"file", "file", "deb"}, {"file", "", "deb"}, {"", "file", "rpm"},          {"", "", "appimage"},
      {"dir", "", "deb"},      {"link", "", "deb"}, {"dangling", "", "appimage"}, {"dangling", "link", "rpm"},
  };
  for (const auto& c : cases) {
    TempDir t;
    auto place = [&](const fs::path& p, std::string_view what) {
      if (what == "file") write_text(p, "");
      if (what == "dir") fs::create_directories(p);
      if (what == "link") {
        write_text(t / "real-tool", "");
        fs::create_symlink(t / "real-tool", p);
      }
      if (what == "dangling") fs::create_symlink(t / "missing-tool", p);
    };
    UpdateSettings s{t / "dpkg", t / "rpm"};
    place(s.dpkg, c.dpkg);
    place(s.rpm, c.rpm);
    SCOPED_TRACE(std::string(c.dpkg) + "/" + c.rpm);
    EXPECT_EQ(probe_package_kind(s), c.kind);
    auto info = get_platform(s);
    EXPECT_EQ(info.platform, "linux");
    EXPECT_EQ(info.package_type, c.kind);
    EXPECT_EQ(info.need_sudo, std::string_view(c.kind) != "appimage");
  }
}

// The keys must come out in declaration order, not sorted.
TEST(PackageKind, AnswerKeepsItsKeyOrder) {
  EXPECT_EQ(encode_platform_info({"linux", "appimage", false}).dump(),
            R"({"platform":"linux","package_type":"appimage","need_sudo":false})");
}
