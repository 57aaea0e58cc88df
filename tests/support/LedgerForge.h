#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/UserDefaults.h"
#include "core/update/KeychainNativeUpdateLedgerAnchorStore.h"
#include "core/update/NativeUpdateLedgerAnchoring.h"
#include "core/update/NativeUpdateLedgerEntry.h"

namespace vintrel::test {

// Builds installed-version ledgers with correct MACs under a known key, so tests can lay down any
// file and anchor state directly.
class LedgerForge {
public:
    // One entry to forge: the version, its artifact digest and, for a rollback, its nonce.
    struct Install {
        std::string version;
        std::string artifactSHA256;
        std::optional<std::string> rollbackNonce = std::nullopt;
    };

    explicit LedgerForge(Bytes key = Bytes(32, 0x5a));

    const Bytes& key() const noexcept { return key_; }
    std::string keyBase64() const;

    // A chained list of entries for the installs, time stamps counting up from 1,700,000,000.
    std::vector<NativeUpdateLedgerEntry> chain(const std::vector<Install>& installs) const;
    // The entry with its MAC recomputed under the key (after a test changed a field).
    NativeUpdateLedgerEntry resealed(NativeUpdateLedgerEntry entry) const;
    // The file's bytes: each entry's line and a line feed.
    static std::string lines(const std::vector<NativeUpdateLedgerEntry>& entries);
    // The anchor vouching for the first count entries.
    NativeUpdateLedgerAnchor anchorFor(const std::vector<NativeUpdateLedgerEntry>& entries, std::size_t count) const;

    // Writes bytes to path with mode (exactly).
    static void writeFile(const std::filesystem::path& path, const std::string& bytes, unsigned mode = 0600);
    static std::string readFile(const std::filesystem::path& path);

private:
    Bytes key_;
};

// The keyring item the installers keep the ledger's anchor in: its service and its account.
inline constexpr const char* kLedgerService = "com.vintrel.host.update-ledger";
inline constexpr const char* kLedgerAccount = KeychainNativeUpdateLedgerAnchorStore::kDefaultAccount;

// A digest text made of one repeated hexadecimal digit.
inline std::string digestOf(char digit) { return std::string(64, digit); }

}  // namespace vintrel::test
