#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/platform/SecretStore.h"
#include "core/update/NativeUpdateLedgerAnchoring.h"

namespace vintrel {

// The ledger's anchor as one keyring item (service, account) holding the anchor's JSON. Keyring
// failures, a locked keyring or a missing secret service among them, are keychainFailure with the
// keyring's status, never "no anchor": reading a locked keyring as empty would start a second ledger.
//
// What the anchor protects, and what it cannot: the Secret Service on Linux grants every program of
// the session's user the same access, with no per-application rule. The anchor (its HMAC key
// included) therefore keeps the ledger safe from another user account (neither the private file nor
// the keyring is theirs), from the ledger file being edited, truncated or deleted on its own, and
// from an older copy of the file replayed against the current anchor. It cannot stop a program
// running as the same user, which can read the key, forge a lower floor, store a matching anchor
// and so make an already recorded release acceptable again; closing that needs a privileged
// component this host does not have.
class KeychainNativeUpdateLedgerAnchorStore final : public NativeUpdateLedgerAnchoring {
public:
    // The names every installer uses: the service "<bundle identifier>.update-ledger" and the account.
    static std::string defaultService();
    static constexpr const char* kDefaultAccount = "version-floor-anchor-v1";

    KeychainNativeUpdateLedgerAnchorStore(std::shared_ptr<SecretStore> store, std::string service, std::string account);

    // Nothing when the item does not exist; invalidLedgerAnchor when its data is not an anchor.
    std::optional<NativeUpdateLedgerAnchor> load() const override;
    // Updates the item, adding it when there is none.
    void save(const NativeUpdateLedgerAnchor& anchor) const override;

    // The stored form: compact JSON, members sorted by key, "/" written as "\/".
    static Bytes encode(const NativeUpdateLedgerAnchor& anchor);
    // The anchor of JSON holding all three members with their types; nothing otherwise.
    static std::optional<NativeUpdateLedgerAnchor> decode(const Bytes& json);

    const std::string& service() const noexcept { return service_; }
    const std::string& account() const noexcept { return account_; }

private:
    std::shared_ptr<SecretStore> store_;
    std::string service_;
    std::string account_;
};

}  // namespace vintrel
