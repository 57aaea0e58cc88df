#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/UserDefaults.h"
#include "core/update/NativeUpdateLedgerAnchoring.h"

namespace vintrel {

// One line of the installed-version ledger: an installed version, chained to the line before it by
// an HMAC-SHA256 under the anchor's key.
struct NativeUpdateLedgerEntry {
    // The longest line, line feed excluded, that is ever decoded: the fixed members take about 330
    // bytes and a nonce at most 128 (768 when every byte is escaped), which leaves room for any
    // version a release carries. A longer line is refused unread, as parsing it could cost far
    // more than its length; nothing longer is ever written.
    static constexpr std::size_t maximumLineBytes = 4096;

    std::int64_t schemaVersion = 1;
    std::int64_t sequence = 0;  // 1 for the first line, then +1 per line
    std::string version;
    std::string artifactSHA256;  // 64 zeros for the baseline
    std::int64_t recordedAtUnixSeconds = 0;
    std::string previousMAC;                   // the zero head for the first line
    std::optional<std::string> rollbackNonce;  // emergency rollbacks only
    std::string mac;

    friend bool operator==(const NativeUpdateLedgerEntry&, const NativeUpdateLedgerEntry&) = default;

    // 64 "0" characters: the previous MAC of the first entry, the head of an empty anchor and the
    // artifact digest of the baseline entry.
    static const std::string& zeroDigest();

    // The text the MAC covers. Throws NativeUpdateLedgerError ledgerAuthenticationFailed when the
    // version, digest, previous MAC or nonce holds a control or format character (or is not UTF-8).
    std::string canonicalText() const;

    // The HMAC-SHA256 of canonicalText() under key, as 64 lowercase hexadecimal digits.
    std::string computeMAC(const Bytes& key) const;

    // The line without its line feed: compact JSON, members sorted by key, "/" unescaped, no
    // rollback_nonce member without a nonce.
    std::string encodedLine() const;

    // The entry of one line (any member order and whitespace; unknown members ignored); nothing
    // when a required member is missing or mistyped.
    static std::optional<NativeUpdateLedgerEntry> decodeLine(std::string_view line);
};

// The outcome of parsing a ledger file against its anchor.
struct ParsedNativeUpdateLedger {
    std::vector<NativeUpdateLedgerEntry> entries;  // verified, in file order
    NativeUpdateLedgerAnchor recoveredAnchor;      // the anchor that vouches for exactly these entries
    std::size_t validByteCount = 0;                // leading bytes holding them, line feeds included
};

// Whether entry may follow priorEntries (a verified chain) under key: schema, sequence, link to the
// last MAC, time stamp, version and digest, nonce length and single use, version order of ordinary
// entries, and the MAC (compared in constant time).
bool verifyNativeUpdateLedgerEntry(const NativeUpdateLedgerEntry& entry, const Bytes& key,
                                   const std::vector<NativeUpdateLedgerEntry>& priorEntries);

// Reads the ledger's lines against anchor (whose key is key). An unfinished or unreadable line
// right where the anchor's chain ends is a torn tail and ends the ledger; one line beyond the anchor
// rolls the anchor forward. Throws NativeUpdateLedgerError ledgerAuthenticationFailed,
// ledgerAnchorDiverged or ledgerTruncated.
ParsedNativeUpdateLedger parseNativeUpdateLedger(std::string_view bytes, const Bytes& key,
                                                 const NativeUpdateLedgerAnchor& anchor);

}  // namespace vintrel
