#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vintrel {

// What the keyring vouches for: the ledger's HMAC key and the head of its chain.
struct NativeUpdateLedgerAnchor {
    std::string authenticationKeyBase64;  // 32 random bytes, standard Base64 with padding
    std::int64_t sequence = 0;            // entries vouched for; 0 for an empty ledger
    std::string headMAC;                  // mac of the last vouched entry, or the zero head

    friend bool operator==(const NativeUpdateLedgerAnchor&, const NativeUpdateLedgerAnchor&) = default;
};

// Where the ledger's anchor is kept. Implementations throw NativeUpdateLedgerError.
class NativeUpdateLedgerAnchoring {
public:
    virtual ~NativeUpdateLedgerAnchoring() = default;
    // The stored anchor, or nothing when none was ever saved.
    virtual std::optional<NativeUpdateLedgerAnchor> load() const = 0;
    // Creates or replaces the stored anchor.
    virtual void save(const NativeUpdateLedgerAnchor& anchor) const = 0;
};

}  // namespace vintrel
