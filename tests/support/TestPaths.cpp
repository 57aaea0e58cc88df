/*
 * Returns the source-tree and build-tree locations the tests need, each taken from a macro
 * compiled into this one file. Whether a location exists is never checked.
 */
#include "support/TestPaths.h"

#include <string>

namespace vintrel::test {

std::filesystem::path fixturesDir() { return VINTREL_TEST_FIXTURES_DIR; }

std::filesystem::path binaryDir() { return VINTREL_TEST_BINARY_DIR; }

// For example, "update_launch_mode_app" gives <binaryDir>/fixtures/update_launch_mode_app.
std::filesystem::path fixtureProgram(std::string_view name) { return binaryDir() / "fixtures" / std::string(name); }

std::filesystem::path signingDir() { return VINTREL_TEST_SIGNING_DIR; }

std::filesystem::path codesignTool() { return VINTREL_TEST_CODESIGN_TOOL; }

std::filesystem::path crashShim() { return VINTREL_CRASH_SHIM_PATH; }

std::filesystem::path artifactsDir() { return VINTREL_TEST_ARTIFACTS_DIR; }

std::filesystem::path hostExecutable() { return VINTREL_HOST_EXECUTABLE; }

std::filesystem::path agentKeeper() { return VINTREL_AGENT_KEEPER; }

}  // namespace vintrel::test
