// Local agents through the headless driver against the stand-in gateway, inside a private pid +
// network + mount namespace.
#include <gtest/gtest.h>

#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro::testing;

TEST(AgentsWithStandin, RegistrationFilesSkillsAndDeletion) {
  if (run({"/usr/bin/unshare", "--pid", "--net", "--fork", "--mount-proc", "--kill-child", "/bin/true"})
          .status != 0)
    GTEST_SKIP() << "private pid and network namespaces are not permitted here";
  TempDir work;
  auto r = run({"/usr/bin/unshare", "--pid", "--net", "--fork", "--mount-proc", "--kill-child", "/bin/bash",
                ULMARO_SOURCE_DIR "/tests/agent_bridge/ns/agents.sh", work.path.string(), ULMARO_CMD,
                ULMARO_SOURCE_DIR});
  EXPECT_EQ(r.status, 0) << r.out << r.err << read_text(work / "driver.err");
  EXPECT_NE(r.out.find("ok"), std::string::npos) << r.out << r.err;
}
