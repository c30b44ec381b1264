// The Debian packages of this build, end to end, inside a private pid + network + mount namespace
// over private copies of /usr, /etc and /var (tests/package/ns/package.sh): apt installs ulmaro and
// ulmaro-runtime, the installed driver gets the installed gateway's handshake, the installed window
// shows the first-start wizard, the installed application updates itself to a package one version
// up that needs one more package (refused while none can be had, the old version kept), apt removes
// it all. The runtime comes from scripts/runtime's cache, filled here, outside the namespace.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "support/build_paths.hpp"
#include "support/namespace.hpp"
#include "support/temp_dir.hpp"

namespace ulmaro::testing {
namespace {

TEST(PackageInNamespace, InstallBothStartTheGatewayAndTheWizardUpdateRemove) {
  if (!namespaces_allowed()) GTEST_SKIP() << "private pid and network namespaces are not permitted here";
  auto rt = run({std::string(ULMARO_SOURCE_DIR) + "/scripts/runtime"});
  ASSERT_EQ(rt.status, 0) << rt.err;
  const std::string runtime = rt.out.substr(0, rt.out.find('\n'));
  TempDir work;
  auto r = run_in_namespace(std::string(ULMARO_SOURCE_DIR) + "/tests/package/ns/package.sh",
                            {work.path.string(), ULMARO_CMD, ULMARO_SOURCE_DIR, runtime, ULMARO_XSHOT});
  std::cerr << r.err;  // the time of each step
  // The installed window's first screen, kept beside the test to be looked at.
  std::error_code ec;
  std::filesystem::copy_file(work / "package-wizard.png", "package-wizard.png",
                             std::filesystem::copy_options::overwrite_existing, ec);
  ASSERT_EQ(r.status, 0) << r.out << r.err << read_text(work / "driver.err");
  if (r.out.find("SKIP: ") != std::string::npos) GTEST_SKIP() << r.out;
  EXPECT_NE(r.out.find("ok"), std::string::npos) << r.out << r.err;
}

}  // namespace
}  // namespace ulmaro::testing
