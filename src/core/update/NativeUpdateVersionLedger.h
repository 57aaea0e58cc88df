#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/update/AuthorizedNativeUpdateTransition.h"
#include "core/update/EmergencyRollbackAuthorization.h"
#include "core/update/NativeUpdateLedgerAnchoring.h"

namespace vintrel {

// What the ledger holds, as read by status().
struct NativeUpdateVersionFloorStatus {
    std::int64_t sequence = 0;
    std::optional<std::string> currentVersion;
    std::optional<std::string> currentArtifactSHA256;
    std::optional<std::string> highestInstalledVersion;
    std::set<std::string> installedArtifactSHA256s;
    std::set<std::string> consumedRollbackNonces;

    friend bool operator==(const NativeUpdateVersionFloorStatus&, const NativeUpdateVersionFloorStatus&) = default;
};

// The authenticated, append-only record of installed versions (NativeUpdateInstallPaths::ledgerURL), anchored in
// the keyring. Holds no state between calls: each call re-reads the anchor and the file under the
// ledger's own file lock. Every operation throws NativeUpdateLedgerError or a system error.
class NativeUpdateVersionLedger {
public:
    using Clock = std::function<std::int64_t()>;

    // Touches no file; the lock file (NativeUpdateInstallPaths::ledgerLockURL) sits beside fileURL.
    NativeUpdateVersionLedger(std::filesystem::path fileURL, std::shared_ptr<const NativeUpdateLedgerAnchoring> anchorStore,
                              Clock clock);

    // Appends the baseline entry for the installed version when the ledger has no entries.
    void initializeBaselineIfNeeded(const std::string& version);
    // Decides whether version (from the artifact with artifactSHA256) may be installed; writes no entry.
    AuthorizedNativeUpdateTransition authorize(const std::string& version, const std::string& artifactSHA256,
                                               const std::optional<EmergencyRollbackAuthorization>& rollbackAuthorization,
                                               const std::optional<std::string>& trustedRollbackEd25519PublicKeyBase64);
    // Appends the entry for transition once the ledger has not moved and it is still admissible.
    void recordInstalled(const AuthorizedNativeUpdateTransition& transition);
    // The state of the loaded (and, where needed, repaired) ledger.
    NativeUpdateVersionFloorStatus status();

    const std::filesystem::path& fileURL() const noexcept { return fileURL_; }
    const std::filesystem::path& lockURL() const noexcept { return lockURL_; }

private:
    std::filesystem::path fileURL_;
    std::filesystem::path lockURL_;
    std::shared_ptr<const NativeUpdateLedgerAnchoring> anchorStore_;
    Clock clock_;
};

}  // namespace vintrel
