/*
 * Encodes, decodes and authenticates the lines of the installed-version ledger, a chain in which
 * each entry's HMAC-SHA256 covers a fixed canonical text that includes the previous entry's MAC.
 * ChainSoFar holds the verified prefix (head MAC, highest ordinary version, nonces used), so each
 * new line is checked against state already built instead of rescanning earlier lines.
 * verifyNativeUpdateLedgerEntry replays given prior entries into a fresh chain and tests one
 * candidate. parseNativeUpdateLedger walks a file line by line, then reconciles the verified count
 * and head with the stored anchor, accepting a torn tail exactly at the anchor and rolling the
 * anchor forward by at most one line.
 */
#include "core/update/NativeUpdateLedgerEntry.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "core/platform/BoundedJson.h"
#include "core/platform/Crypto.h"
#include "core/platform/Unicode.h"
#include "core/update/JsonMembers.h"
#include "core/update/NativeUpdateLedgerError.h"
#include "core/update/SemanticVersion.h"

namespace vintrel {

namespace {

using Code = NativeUpdateLedgerError::Code;

// Control (Cc) and format (Cf) characters, line feeds among them, could forge or hide a line of
// the canonical text; ill-formed UTF-8 is just as ambiguous.
bool isAmbiguous(std::string_view text) {
    // Ill-formed bytes are refused before scalars are decoded, so the control and format scan only
    // ever sees well-formed text.
    if (!unicode::isValidUtf8(text)) return true;
    const auto scalars = unicode::scalars(text);
    return std::any_of(scalars.begin(), scalars.end(), unicode::isControlOrFormat);
}

// The chain as far as it has been verified, kept incrementally so that verifying a whole file stays
// linear in its length.
class ChainSoFar {
public:
    // The key is held by reference, so a chain must not outlive the key it was built with.
    explicit ChainSoFar(const Bytes& key) : key_(key) {}

    // Verifies entry as the next link; on success it becomes part of the chain.
    bool extend(NativeUpdateLedgerEntry entry) {
        // Only an admitted entry changes any state; a refused one leaves head, highest version,
        // nonces and entries as they were, which lets parseNativeUpdateLedger compare the verified
        // prefix with the anchor after a bad line.
        auto version = admittedVersion(entry);
        if (!version) return false;
        head_ = entry.mac;
        // Rollbacks may lower the version, so highest_ keeps the maximum rather than the latest:
        // after 2.0.0 and then a rollback to 1.5.0 it stays 2.0.0, and the next ordinary entry
        // must exceed 2.0.0.
        if (!highest_ || *highest_ < *version) highest_ = std::move(version);
        // Remembered so that a later entry reusing the same nonce is refused.
        if (entry.rollbackNonce) nonces_.insert(*entry.rollbackNonce);
        entries_.push_back(std::move(entry));
        return true;
    }

    // The entry's parsed version when it may come next in the chain; nothing otherwise.
    std::optional<SemanticVersion> admittedVersion(const NativeUpdateLedgerEntry& entry) const {
        // The sequence must be the count so far plus one (after three verified lines only 4 is
        // admitted), previousMAC must equal the current head, and the time stamp must be at least
        // 1.
        if (entry.schemaVersion != 1 || entry.sequence != static_cast<std::int64_t>(entries_.size()) + 1 ||
            entry.previousMAC != head_ || entry.recordedAtUnixSeconds < 1) {
            return std::nullopt;
        }
        auto version = SemanticVersion::parse(entry.version);
        if (!version || !crypto::isDigestText(entry.artifactSHA256)) return std::nullopt;
        // A rollback entry skips the version order but needs an unused nonce of 16 to 128
        // characters; an ordinary entry must be strictly newer than every earlier version, so an
        // equal version is refused.
        if (entry.rollbackNonce) {
            const auto& nonce = *entry.rollbackNonce;
            if (nonce.size() < 16 || nonce.size() > 128 || nonces_.count(nonce) != 0) return std::nullopt;
        } else if (highest_ && !(*highest_ < *version)) {
            return std::nullopt;
        }
        std::string expected;
        // canonicalText throws on ambiguous text; that is turned into a plain refusal so callers
        // get a yes or no rather than an exception.
        try {
            expected = entry.computeMAC(key_);
        } catch (const NativeUpdateLedgerError&) {
            return std::nullopt;
        }
        // Compared in constant time so the time taken does not reveal how many leading characters
        // of the MAC matched.
        if (!crypto::constantTimeEqual(expected, entry.mac)) return std::nullopt;
        return version;
    }

    const std::string& head() const noexcept { return head_; }
    std::vector<NativeUpdateLedgerEntry>& entries() noexcept { return entries_; }

private:
    const Bytes& key_;
    // The MAC of the last admitted entry; the zero digest while the chain is empty, which is what
    // the first line's previousMAC must equal.
    std::string head_ = NativeUpdateLedgerEntry::zeroDigest();
    std::optional<SemanticVersion> highest_;
    std::set<std::string> nonces_;
    std::vector<NativeUpdateLedgerEntry> entries_;
};

[[noreturn]] void authenticationFailed() { throw NativeUpdateLedgerError(Code::ledgerAuthenticationFailed); }

}  // namespace

const std::string& NativeUpdateLedgerEntry::zeroDigest() {
    // Built once on first use; callers hold references to this one string.
    static const std::string zeros(64, '0');
    return zeros;
}

std::string NativeUpdateLedgerEntry::canonicalText() const {
    // Checked before the text is built: a line feed inside, for example, the version could
    // otherwise shift text into what reads as a following key=value line.
    if (isAmbiguous(version) || isAmbiguous(artifactSHA256) || isAmbiguous(previousMAC) ||
        isAmbiguous(rollbackNonce.value_or(""))) {
        authenticationFailed();
    }
    // Fields come in a fixed order, one key=value per line, each ending in a line feed; an absent
    // nonce gives an empty rollback_nonce line, so the text always has the same eight lines after
    // the header.
    std::string text;
    text += "vintrel-installed-version-ledger-v1\n";
    text += "schema_version=" + std::to_string(schemaVersion) + "\n";
    text += "sequence=" + std::to_string(sequence) + "\n";
    text += "version=" + version + "\n";
    text += "artifact_sha256=" + artifactSHA256 + "\n";
    text += "recorded_at_unix_seconds=" + std::to_string(recordedAtUnixSeconds) + "\n";
    text += "previous_mac=" + previousMAC + "\n";
    text += "rollback_nonce=" + rollbackNonce.value_or("") + "\n";
    return text;
}

std::string NativeUpdateLedgerEntry::computeMAC(const Bytes& key) const {
    const std::string text = canonicalText();
    // The digest is rendered as lowercase hexadecimal so it compares directly with the mac strings
    // stored in lines and anchors.
    return crypto::hexLower(crypto::hmacSha256(key, Bytes(text.begin(), text.end())));
}

std::string NativeUpdateLedgerEntry::encodedLine() const {
    // nlohmann::json sorts members by key, writes compactly and never escapes "/".
    nlohmann::json object = {
        {"schema_version", schemaVersion},
        {"sequence", sequence},
        {"version", version},
        {"artifact_sha256", artifactSHA256},
        {"recorded_at_unix_seconds", recordedAtUnixSeconds},
        {"previous_mac", previousMAC},
        {"mac", mac},
    };
    // Added only when present, so ordinary entries carry no rollback_nonce key at all.
    if (rollbackNonce) object["rollback_nonce"] = *rollbackNonce;
    return object.dump();
}

std::optional<NativeUpdateLedgerEntry> NativeUpdateLedgerEntry::decodeLine(std::string_view line) {
    const auto object = bounded_json::parse(line);
    // A parse result that is not a JSON object, such as an array or a bare value, yields nothing.
    if (!object.is_object()) return std::nullopt;
    const auto schemaVersion = json_members::int64(object, "schema_version");
    const auto sequence = json_members::int64(object, "sequence");
    auto version = json_members::string(object, "version");
    auto artifact = json_members::string(object, "artifact_sha256");
    const auto recordedAt = json_members::int64(object, "recorded_at_unix_seconds");
    auto previousMAC = json_members::string(object, "previous_mac");
    auto mac = json_members::string(object, "mac");
    // One missing or mistyped required member refuses the whole line; mac is only read here, never
    // checked.
    if (!schemaVersion || !sequence || !version || !artifact || !recordedAt || !previousMAC || !mac) {
        return std::nullopt;
    }
    std::optional<std::string> nonce;
    // A null rollback_nonce is read as no nonce, the same as an absent member; any other
    // non-string type refuses the line.
    if (const auto member = object.find("rollback_nonce"); member != object.end() && !member->is_null()) {
        if (!member->is_string()) return std::nullopt;
        nonce = member->get<std::string>();
    }
    return NativeUpdateLedgerEntry{*schemaVersion,      *sequence,          std::move(*version), std::move(*artifact),
                                   *recordedAt,         std::move(*previousMAC), std::move(nonce), std::move(*mac)};
}

bool verifyNativeUpdateLedgerEntry(const NativeUpdateLedgerEntry& entry, const Bytes& key,
                                   const std::vector<NativeUpdateLedgerEntry>& priorEntries) {
    // Prior entries are replayed through a fresh chain on every call, so the cost is linear in
    // their count, and a prior list that does not verify as a chain makes the answer false.
    ChainSoFar chain(key);
    for (const auto& prior : priorEntries) {
        if (!chain.extend(prior)) return false;
    }
    return chain.admittedVersion(entry).has_value();
}

ParsedNativeUpdateLedger parseNativeUpdateLedger(std::string_view bytes, const Bytes& key,
                                                 const NativeUpdateLedgerAnchor& anchor) {
    ChainSoFar chain(key);
    std::size_t position = 0;
    while (position < bytes.size()) {
        const std::size_t lineFeed = bytes.find('\n', position);
        // Bytes after the last line feed are an unfinished line, never part of the ledger.
        if (lineFeed == std::string_view::npos) break;
        const auto line = bytes.substr(position, lineFeed - position);
        // Lines over maximumLineBytes are treated as undecodable without being handed to the
        // parser.
        auto entry = line.size() <= NativeUpdateLedgerEntry::maximumLineBytes ? NativeUpdateLedgerEntry::decodeLine(line)
                                                                               : std::nullopt;
        // A bad line is tolerated only when the verified prefix matches the anchor in both count
        // and head: that line and all after it are dropped and position stays before it. Anywhere
        // else a bad line is an authentication failure.
        if (!entry || !chain.extend(std::move(*entry))) {
            const bool atAnchor = static_cast<std::int64_t>(chain.entries().size()) == anchor.sequence &&
                                  chain.head() == anchor.headMAC;
            if (atAnchor) break;
            authenticationFailed();
        }
        position = lineFeed + 1;
    }

    ParsedNativeUpdateLedger parsed;
    // The offset just past the last accepted line feed, so the caller can truncate the file to
    // exactly the verified lines.
    parsed.validByteCount = position;
    parsed.entries = std::move(chain.entries());
    const auto count = static_cast<std::int64_t>(parsed.entries.size());
    // Equal counts need equal heads. One entry more than the anchor is what a line appended before
    // its anchor was saved looks like: e.g. anchor sequence 2 with 3 entries checks entries[1].mac
    // against headMAC and yields sequence 3 with entries[2].mac.
    if (count == anchor.sequence) {
        const std::string& head = parsed.entries.empty() ? NativeUpdateLedgerEntry::zeroDigest() : parsed.entries.back().mac;
        if (head != anchor.headMAC) authenticationFailed();
        parsed.recoveredAnchor = anchor;
    } else if (count >= 1 && count - 1 == anchor.sequence) {
        const std::string& vouched = anchor.sequence == 0
                                         ? NativeUpdateLedgerEntry::zeroDigest()
                                         : parsed.entries[static_cast<std::size_t>(anchor.sequence) - 1].mac;
        if (vouched != anchor.headMAC) authenticationFailed();
        parsed.recoveredAnchor = {anchor.authenticationKeyBase64, count, parsed.entries.back().mac};
    } else if (count > anchor.sequence) {
        throw NativeUpdateLedgerError(Code::ledgerAnchorDiverged);
    } else {
        throw NativeUpdateLedgerError(Code::ledgerTruncated);
    }
    return parsed;
}

}  // namespace vintrel
