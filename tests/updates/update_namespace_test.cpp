// The update commands through the headless driver, end to end, inside a private pid + network +
// mount namespace (tests/updates/ns/update.sh): stubs stand in for sudo and the process tools.
#include "support/driver_body.hpp"

TEST(UpdatesInNamespace, PlatformCheckDownloadInstallAndRestart) {
  ulmaro::testing::run_driver_body("updates/ns/update.sh");
}
