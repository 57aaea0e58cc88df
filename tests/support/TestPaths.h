#pragma once

#include <filesystem>
#include <string_view>

// Where the tests find what the build made for them. The folders belong to one checkout and one
// build tree, so they are compiled into a single source file: every other test source stays the
// same from one clone to the next and the compiler cache can answer it.
namespace vintrel::test {

// The source tree's fixture files (tests/fixtures).
std::filesystem::path fixturesDir();
// The build's test folder (build/<preset>/tests).
std::filesystem::path binaryDir();
// A fixture program built from tests/fixtures/programs/<name>.cpp.
std::filesystem::path fixtureProgram(std::string_view name);
// The code-signing identities made at build time (<name>.pem and <name>.key).
std::filesystem::path signingDir();
// The build of vintrel-codesign that trusts the test anchor.
std::filesystem::path codesignTool();
// The crash-injection shim that tests preload into the programs they start.
std::filesystem::path crashShim();
// Where tests leave screenshots for people to look at (tests/artifacts in the source tree).
std::filesystem::path artifactsDir();
// The build's agent keeper (vintrel-agent-keeper), through which the tests start their agents.
std::filesystem::path agentKeeper();
// The built application's executable inside its bundle; empty when the build has no application.
std::filesystem::path hostExecutable();

}  // namespace vintrel::test
