#pragma once

#include "core/update/NativeUpdateInstaller.h"

namespace vintrel {

// The installer the system builds for role: the build-time release identity and emergency-rollback
// key, bsdtar extraction, the release verifier with the running bundle's vintrel-codesign, the
// launch-mode health checker and version-floor committer, the ledger anchor in the user's keyring
// (KeychainNativeUpdateLedgerAnchorStore's default service and account) and the wall clock.
NativeUpdateInstaller makeSystemNativeUpdateInstaller(NativeUpdateInstallerExecutionRole role);

}  // namespace vintrel
