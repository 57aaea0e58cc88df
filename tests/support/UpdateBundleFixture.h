#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vintrel::test {

// The Info.plist keys a test bundle is given; an empty text leaves that key out.
struct BundleInfo {
    std::string identifier = "com.vintrel.host";
    std::string version = "1.2.3";
    std::string executable = "VintrelHost";
};

// Writes <bundle>/Contents/Info.plist in the XML form with info's keys, creating folders as needed.
void writeInfoPlist(const std::filesystem::path& bundle, const BundleInfo& info);

// A bundle at path whose executable (named info.executable) is a copy of the launch-mode fixture
// program, which acts according to that name.
void makeLaunchModeBundle(const std::filesystem::path& bundle, const BundleInfo& info);

// Sets (or, with no value, unsets) an environment variable for the lifetime of this object, then
// restores it.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    bool hadValue_ = false;
    std::string previous_;
};

}  // namespace vintrel::test
