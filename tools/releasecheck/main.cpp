// vintrel-release-check: the release tooling's view of a release as a client sees it, built from
// the same sources and build settings as the application it checks releases of.
//   vintrel-release-check identifiers
//       prints the bundle's signing identifier and the update helper's, one a line
//   vintrel-release-check archive <zip> <version> <vintrel-codesign>
//       checks the ZIP as a client's installer stages it (archive pre-check, extraction, tree check,
//       release verification with the given sealing tool, candidate copy), in a private folder of
//       the temporary folder that is removed afterwards
// Exit status 0 on success, 64 for a bad command line, 1 when a client would refuse the release;
// a refusal prints the client's reason on standard error.
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/BundleLayout.h"
#include "core/platform/Error.h"
#include "core/update/DittoNativeUpdateArchiveExtractor.h"
#include "core/update/SystemNativeAppReleaseVerifier.h"
#include "core/update/SystemNativeUpdateCommandRunner.h"
#include "core/update/VintrelUpdateTrust.h"
#include "releasecheck/ReleaseArchiveCheck.h"

namespace {

using namespace vintrel;

constexpr int kRefused = 1;
constexpr int kUsage = 64;

int usage() {
    std::cerr << "usage: vintrel-release-check identifiers\n"
                 "       vintrel-release-check archive <zip> <version> <vintrel-codesign>\n";
    return kUsage;
}

int checkArchive(const std::filesystem::path& archive, const std::string& version,
                 const std::filesystem::path& codesignTool) {
    const auto& identity = VintrelUpdateTrust::buildTime().nativeAppReleaseIdentity;
    if (!identity) {
        std::cerr << "vintrel-release-check: this build has no release identity, so no client built like it "
                     "installs an update\n";
        return kRefused;
    }
    try {
        const auto runner = std::make_shared<SystemNativeUpdateCommandRunner>();
        const release::ReleaseArchiveCheck check(
            std::make_shared<DittoNativeUpdateArchiveExtractor>(runner),
            std::make_shared<SystemNativeAppReleaseVerifier>(runner, codesignTool), *identity);
        check.check(std::filesystem::absolute(archive), version, std::filesystem::temp_directory_path());
    } catch (...) {
        std::cerr << "vintrel-release-check: a client refuses " << archive.string() << ": "
                  << describeFailure(std::current_exception(), "unknown failure") << "\n";
        return kRefused;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && arguments[0] == "identifiers") {
        std::cout << BundleLayout::bundleIdentifier << "\n"
                  << SystemNativeAppReleaseVerifier::helperIdentifier() << "\n";
        return std::cout.flush() ? 0 : kRefused;
    }
    if (arguments.size() == 4 && arguments[0] == "archive") {
        return checkArchive(arguments[1], arguments[2], arguments[3]);
    }
    return usage();
}
