// The Debian package of this build, end to end, inside a private pid + network + mount namespace
// over private copies of /usr, /etc and /var (tests/package/ns/package.sh): apt installs it, the
// installed application updates itself to a package one version up, apt removes it.
#include "support/driver_body.hpp"

TEST(PackageInNamespace, InstallUpdateThroughTheApplicationRemove) {
  ulmaro::testing::run_driver_body("package/ns/package.sh");
}
