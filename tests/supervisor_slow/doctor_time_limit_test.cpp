// The migration's repair step against its real time limit: waits three minutes.
#include <gtest/gtest.h>

#include "supervisor/ns_body.hpp"

using namespace ulmaro::testing;

TEST(GatewayMigrationSlow, HangingDoctorIsKilledAtTheLimit) { run_body("migration_doctor_hangs.sh"); }
