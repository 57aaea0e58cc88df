#pragma once

#include <atomic>
#include <filesystem>
#include <optional>

#include "core/update/NativeUpdateLedgerAnchoring.h"

namespace vintrel::test {

// The ledger's anchor kept in a private file, in the keyring item's own JSON, so that a test and
// the application processes it starts share one anchor without a keyring. Writes are atomic and
// durable. A test may make every call fail as a locked keyring would.
class FileLedgerAnchorStore final : public NativeUpdateLedgerAnchoring {
public:
    explicit FileLedgerAnchorStore(std::filesystem::path file);

    std::optional<NativeUpdateLedgerAnchor> load() const override;
    void save(const NativeUpdateLedgerAnchor& anchor) const override;

    // From now on every call throws keychainFailure(status), until succeed().
    void failWith(int status) { failureStatus_ = status; }
    void succeed() { failureStatus_ = 0; }

private:
    std::filesystem::path file_;
    std::atomic<int> failureStatus_{0};
};

}  // namespace vintrel::test
