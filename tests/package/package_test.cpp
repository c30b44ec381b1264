// The Debian package of this build, end to end, inside a private pid + network + mount namespace
// over private copies of /usr, /etc and /var (tests/package/ns/package.sh): apt installs it, the
// installed application updates itself to a package one version up, apt removes it.
#include <gtest/gtest.h>

#include "support/namespace.hpp"
#include "support/temp_dir.hpp"

namespace ulmaro::testing {
namespace {

TEST(PackageInNamespace, InstallUpdateThroughTheApplicationRemove) {
  if (!namespaces_allowed()) GTEST_SKIP() << "private pid and network namespaces are not permitted here";
  TempDir work;
  auto r = run_in_namespace(ULMARO_SOURCE_DIR "/tests/package/ns/package.sh",
                            {work.path.string(), ULMARO_CMD, ULMARO_SOURCE_DIR});
  ASSERT_EQ(r.status, 0) << r.out << r.err << read_text(work / "driver.err");
  if (r.out.find("SKIP: ") != std::string::npos) GTEST_SKIP() << r.out;
  EXPECT_NE(r.out.find("ok"), std::string::npos) << r.out << r.err;
}

}  // namespace
}  // namespace ulmaro::testing
