/*
 * Writes minimal app bundles for update tests: an XML Info.plist holding the identifier, version
 * and executable keys, plus, for a launch-mode bundle, a copy of the fixture program as the
 * executable. ScopedEnvironment sets or unsets one environment variable and puts back its earlier
 * state when it is destroyed.
 */
#include "support/UpdateBundleFixture.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include "support/TestPaths.h"

namespace vintrel::test {

void writeInfoPlist(const std::filesystem::path& bundle, const BundleInfo& info) {
    // Contents/MacOS is created here as well, so makeLaunchModeBundle can copy the executable into
    // it straight afterwards.
    std::filesystem::create_directories(bundle / "Contents" / "MacOS");
    std::ofstream out(bundle / "Contents" / "Info.plist", std::ios::binary | std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n";
    const auto entry = [&out](const char* key, const std::string& value) {
        // Values go into the XML exactly as given. An empty value drops the key, so an empty
        // executable leaves no CFBundleExecutable entry.
        if (!value.empty()) out << "  <key>" << key << "</key>\n  <string>" << value << "</string>\n";
    };
    entry("CFBundleIdentifier", info.identifier);
    entry("CFBundleShortVersionString", info.version);
    entry("CFBundleExecutable", info.executable);
    out << "</dict>\n</plist>\n";
    // The stream's failbit stays set, so this one check also reports any failed write above.
    if (!out.flush()) throw std::runtime_error("could not write Info.plist");
}

void makeLaunchModeBundle(const std::filesystem::path& bundle, const BundleInfo& info) {
    writeInfoPlist(bundle, info);
    // overwrite_existing lets a test build a bundle again at the same path.
    std::filesystem::copy_file(test::fixtureProgram("update_launch_mode_app"),
                               bundle / "Contents" / "MacOS" / info.executable,
                               std::filesystem::copy_options::overwrite_existing);
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    // Whether the variable existed is recorded separately, because an unset variable is restored
    // by unsetting it, not by setting it to an empty value.
    if (const char* previous = std::getenv(name_.c_str())) {
        hadValue_ = true;
        previous_ = previous;
    }
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    if (hadValue_) {
        ::setenv(name_.c_str(), previous_.c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

}  // namespace vintrel::test
