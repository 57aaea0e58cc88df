/*
 * Assembles the system's update installer for an execution role from build-time trust values and
 * system-backed parts.
 */
#include "core/update/SystemNativeUpdateInstaller.h"

#include <memory>

#include "core/platform/LibsecretSecretStore.h"
#include "core/update/DittoNativeUpdateArchiveExtractor.h"
#include "core/update/KeychainNativeUpdateLedgerAnchorStore.h"
#include "core/update/SystemNativeAppReleaseVerifier.h"
#include "core/update/SystemNativeUpdateCommandRunner.h"
#include "core/update/VintrelUpdateTrust.h"

namespace vintrel {

NativeUpdateInstaller makeSystemNativeUpdateInstaller(NativeUpdateInstallerExecutionRole role) {
    const auto& trust = VintrelUpdateTrust::buildTime();
    // One runner is shared by the archive extractor and the release verifier, so both launch their
    // tools the same way.
    const auto runner = std::make_shared<SystemNativeUpdateCommandRunner>();
    // The verifier gets runningBundleCodesignTool as a locator rather than a fixed path, so the
    // tool is found anew at each verify call. The clock is passed as a function pointer, not a
    // value.
    return NativeUpdateInstaller(
        trust.nativeAppReleaseIdentity, std::make_shared<DittoNativeUpdateArchiveExtractor>(runner),
        std::make_shared<SystemNativeAppReleaseVerifier>(
            runner, std::function<std::filesystem::path()>(&runningBundleCodesignTool)),
        std::make_shared<SystemNativeUpdateHealthChecker>(),
        std::make_shared<SystemNativeUpdateApplicationVersionFloorCommitter>(),
        std::make_shared<KeychainNativeUpdateLedgerAnchorStore>(std::make_shared<LibsecretSecretStore>(),
                                                                KeychainNativeUpdateLedgerAnchorStore::defaultService(),
                                                                KeychainNativeUpdateLedgerAnchorStore::kDefaultAccount),
        trust.emergencyRollbackEd25519PublicKeyBase64, &NativeUpdateInstaller::systemClock, role);
}

}  // namespace vintrel
