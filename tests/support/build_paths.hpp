// Where this build's programs and its source tree lie, and the sanitizers it builds with. The values come
// from one file the build generates (gen/build_paths.cpp), not from each test's compile line: a checkout in
// another folder then compiles every test source as before, and the compiler cache takes them.
#pragma once

namespace ulmaro::testing::build {
extern const char* const kCmd;                 // ulmaro-cmd
extern const char* const kBin;                 // the application
extern const char* const kSourceDir;           // the source tree
extern const char* const kXshot;               // tests/shell/xshot.c
extern const char* const kXclose;              // tests/shell/xclose.c
extern const char* const kShellProbe;          // the shell's test build
extern const char* const kEnsureGatewayProbe;  // tests/supervisor/ensure_gateway_probe.cpp
extern const char* const kSanitize;            // -DULMARO_SANITIZE, empty for none
}  // namespace ulmaro::testing::build

#define ULMARO_CMD ::ulmaro::testing::build::kCmd
#define ULMARO_BIN ::ulmaro::testing::build::kBin
#define ULMARO_SOURCE_DIR ::ulmaro::testing::build::kSourceDir
#define ULMARO_XSHOT ::ulmaro::testing::build::kXshot
#define ULMARO_XCLOSE ::ulmaro::testing::build::kXclose
#define ULMARO_SHELL_PROBE ::ulmaro::testing::build::kShellProbe
#define ENSURE_GATEWAY_PROBE ::ulmaro::testing::build::kEnsureGatewayProbe
