// The migration's repair step that never ends, killed at its time limit (lowered to 30 s) inside a private
// namespace: waits it out.
#include <gtest/gtest.h>

#include "supervisor/ns_body.hpp"

using namespace ulmaro::testing;

TEST(GatewayMigrationSlow, HangingDoctorIsKilledAtTheLimit) { run_body("migration_doctor_hangs.sh"); }
