#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/update/NativeAppReleaseVerifying.h"
#include "core/update/NativeUpdateCommandRunning.h"

namespace vintrel {

// Checks a bundle with the release sealing tool: the bundle's own metadata and tree first, then the
// deep seal against the designated requirement, the signer's team and hardened runtime, the update
// helper's seal, the staple and the release assessment, stopping at the first failure.
class SystemNativeAppReleaseVerifier final : public NativeAppReleaseVerifying {
public:
    // codesignTool is the vintrel-codesign program, which answers all three tool roles (seal
    // checks, staple validation and assessment) and is told them apart by its arguments.
    SystemNativeAppReleaseVerifier(std::shared_ptr<const NativeUpdateCommandRunning> runner,
                                   std::filesystem::path codesignTool);
    // As above, with the tool's path asked for anew at each verification: the update helper's own
    // bundle is moved while it runs, and its tool must be found wherever the bundle lies then.
    SystemNativeAppReleaseVerifier(std::shared_ptr<const NativeUpdateCommandRunning> runner,
                                   std::function<std::filesystem::path()> codesignToolLocator);

    void verify(const std::filesystem::path& appAt, const std::string& expectedVersion,
                const NativeAppReleaseIdentity& releaseIdentity) const override;

    // The code-signing identifier the update helper is sealed with: "<bundle identifier>.update-helper".
    static std::string helperIdentifier();
    // The requirement the embedded update helper's seal must satisfy for teamIdentifier.
    static std::string helperRequirement(const std::string& teamIdentifier);

    // True when a line of the tool's display output has "flags=0x" followed directly by
    // hexadecimal digits whose value has the hardened-runtime bit 0x10000 set.
    static bool hasHardenedRuntimeFlag(std::string_view output);

private:
    std::shared_ptr<const NativeUpdateCommandRunning> commandRunner_;
    std::function<std::filesystem::path()> codesignTool_;
};

// The sealing tool of the running bundle: <bundle>/Contents/Helpers/vintrel-codesign, where the
// bundle is the one whose Contents/MacOS or Contents/Helpers holds this program (/proc/self/exe).
// Outside a bundle, vintrel-codesign beside this program. Existence is not checked. The kernel
// follows renames of the running program, so the answer is where its bundle lies at the call.
std::filesystem::path runningBundleCodesignTool();

}  // namespace vintrel
