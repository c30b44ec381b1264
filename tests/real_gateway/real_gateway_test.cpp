// The headless driver against the real gateway of the pinned runtime (scripts/runtime), each body
// in a private pid + network + mount namespace with a loopback model stand-in. A body shares one
// gateway across the roads it drives: a start costs 20-60 s, the doctor's first run 25-35 s. The
// longest bodies come first: CTest starts tests of one cost in the order they are listed.
#include <unistd.h>

#include "support/build_paths.hpp"
#include "support/real_gateway_body.hpp"

// Then the real window on that home: the WeCom card, and the header's indicator once the runtime has lost
// the plugin. Its pictures stay in presets_wecom/ beside the test program.
TEST(RealGateway, EveryWizardProviderAndWecomAccountsOfflineFromOneFreshHome) {
  for (const char* tool :
       {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/gnome-keyring-daemon", "/usr/bin/python3"})
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
  ulmaro::testing::run_real_gateway_body("real_gateway/ns/presets_wecom.sh", {ULMARO_BIN, ULMARO_XSHOT});
}

TEST(RealGateway, WecomBindingToAMissingAgentRefusedAndThePluginPutBackTakenAtTheNextSave) {
  ulmaro::testing::run_real_gateway_body("real_gateway/ns/wecom_binding_plugin.sh");
}

TEST(RealGateway, ABotDeletedWithItsAgentSwitchesItsWecomAccountOffAlsoAfterTheNextStart) {
  ulmaro::testing::run_real_gateway_body("real_gateway/ns/bot_deleted_wecom.sh");
}

TEST(RealGateway, DriversKilledDuringTheDoctorThenANextStartWithOneGatewayAndSoundDatabases) {
  ulmaro::testing::run_real_gateway_body("real_gateway/ns/kill_rounds.sh");
}

// The real window from a fresh home: the wizard's custom entry, the sign-in, a bot from a template whose
// IDENTITY.md holds its identity, a mention answered by its agent, a failing model whose error is the
// bot's message, and the bot deleted with its agent and made again from the template under the same agent
// id, answering. Its pictures stay in window_walk/ beside the test program.
TEST(RealGateway, NewUsersWindowFromWizardToAFailingModelAndTheBotMadeAgainFromItsTemplate) {
  for (const char* tool :
       {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/gnome-keyring-daemon", "/usr/bin/python3"})
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
  ulmaro::testing::run_real_gateway_body("real_gateway/ns/window_walk.sh", {ULMARO_BIN, ULMARO_XSHOT});
}

// The real window on a configuration the gateway refuses, once the page has left it to the native side:
// mended through the settings, and in a second run by hand, each time linked again within a minute. Its
// pictures stay in refused_comeback/ beside the test program.
TEST(RealGateway, ARefusedConfigurationMendedInTheSettingsOrByHandIsLinkedAgainInTheSameRun) {
  for (const char* tool :
       {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/gnome-keyring-daemon", "/usr/bin/python3"})
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
  ulmaro::testing::run_real_gateway_body("real_gateway/ns/refused_comeback.sh", {ULMARO_BIN, ULMARO_XSHOT});
}

// Then the agent made again under its id (the gateway process that deleted it restarted first), and a home
// the gateway itself left with an empty agent database and a dead holder's lock of openclaw.json: it starts.
TEST(RealGateway, AgentsFilesSkillsChatAbortListDeleteMadeAgainAndABrokenHomeStartsWithAPresetProvider) {
  ulmaro::testing::run_real_gateway_body("real_gateway/ns/agents_chat.sh");
}

// The second start runs from the application's start-up with SHELL unset; through both the user's shell
// start-up files and the rest of the home stay as they were.
TEST(RealGateway, FirstStartWithDoctorCustomProviderTokensLoopbackMigrationAgainAndTheHomeLeftAlone) {
  ulmaro::testing::run_real_gateway_body("real_gateway/ns/first_start.sh");
}

// Start-ups keep the running gateway while it answers its health check; stopped (SIGSTOP), the next
// start-up replaces it and the connect links with the new one. Restarting itself in its own process, it is
// waited for by another process's connect; silent through a connect's whole start wait, it is stopped.
TEST(RealGateway, AStoppedGatewayIsReplacedARestartingOneWaitedForAndASilentOneStopped) {
  ulmaro::testing::run_real_gateway_body("real_gateway/ns/hung_gateway.sh");
}

// Four start-ups within two minutes keep the running gateway, and its WeCom account running; then the
// gateway killed three times (its restart-loop breaker tripped): the next link starts the account. Behind
// the breaker with a comment in openclaw.json, the real window's WeCom card shows each account as saved and
// why it does not run; its pictures stay in wecom_breaker/ beside the test program.
TEST(RealGateway, AWecomAccountRunsThroughFourStartUpsWithinTwoMinutes) {
  for (const char* tool :
       {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/gnome-keyring-daemon", "/usr/bin/python3"})
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
  ulmaro::testing::run_real_gateway_body("real_gateway/ns/wecom_breaker.sh", {ULMARO_BIN, ULMARO_XSHOT});
}
