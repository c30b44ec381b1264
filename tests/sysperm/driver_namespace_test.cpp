// The four permission commands through the headless driver, with the generated scripts run for real
// on throwaway mounts inside a private pid + network + mount namespace.
#include <gtest/gtest.h>

#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro::testing;

TEST(SysPermThroughTheDriver, GrantRevokeStatusAndAuditOnRealTools) {
  if (run({"/usr/bin/unshare", "--pid", "--net", "--fork", "--mount-proc", "--kill-child", "/bin/true"})
          .status != 0)
    GTEST_SKIP() << "private pid, network and mount namespaces are not permitted here";
  TempDir work;
  auto r = run({"/usr/bin/unshare", "--pid", "--net", "--fork", "--mount-proc", "--kill-child", "/bin/bash",
                ULMARO_SOURCE_DIR "/tests/sysperm/ns/sysperm.sh", work.path.string(), ULMARO_CMD,
                ULMARO_SOURCE_DIR});
  EXPECT_EQ(r.status, 0) << r.out << r.err << read_text(work / "driver.err");
  EXPECT_NE(r.out.find("ok"), std::string::npos) << r.out << r.err;
}
