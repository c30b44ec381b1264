// The four permission commands through the headless driver, with the generated scripts run for real
// on throwaway mounts inside a private pid + network + mount namespace.
#include "support/driver_body.hpp"

TEST(SysPermThroughTheDriver, GrantRevokeStatusAndAuditOnRealTools) {
  ulmaro::testing::run_driver_body("sysperm/ns/sysperm.sh");
}
