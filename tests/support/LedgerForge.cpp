/*
 * Forges ledger entries by linking each entry's previousMAC to the prior entry's MAC and sealing
 * it with the held key, then turns entries into file bytes and anchors. A test typically calls
 * chain, may edit a field and call resealed, then writes lines with writeFile and stores the
 * anchor from anchorFor.
 */
#include "support/LedgerForge.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/platform/Base64.h"

namespace vintrel::test {

LedgerForge::LedgerForge(Bytes key) : key_(std::move(key)) {}

std::string LedgerForge::keyBase64() const { return base64::encode(key_); }

std::vector<NativeUpdateLedgerEntry> LedgerForge::chain(const std::vector<Install>& installs) const {
    std::vector<NativeUpdateLedgerEntry> entries;
    for (const auto& install : installs) {
        NativeUpdateLedgerEntry entry;
        // Sequences start at 1, so the third install gets sequence 3 and time stamp 1,700,000,003.
        entry.sequence = static_cast<std::int64_t>(entries.size()) + 1;
        entry.version = install.version;
        entry.artifactSHA256 = install.artifactSHA256;
        entry.recordedAtUnixSeconds = 1'700'000'000 + entry.sequence;
        // The first entry links to the zero digest; each later one links to the MAC just computed
        // for its predecessor.
        entry.previousMAC = entries.empty() ? NativeUpdateLedgerEntry::zeroDigest() : entries.back().mac;
        entry.rollbackNonce = install.rollbackNonce;
        entries.push_back(resealed(std::move(entry)));
    }
    return entries;
}

NativeUpdateLedgerEntry LedgerForge::resealed(NativeUpdateLedgerEntry entry) const {
    entry.mac = entry.computeMAC(key_);
    return entry;
}

std::string LedgerForge::lines(const std::vector<NativeUpdateLedgerEntry>& entries) {
    std::string bytes;
    for (const auto& entry : entries) bytes += entry.encodedLine() + "\n";
    return bytes;
}

NativeUpdateLedgerAnchor LedgerForge::anchorFor(const std::vector<NativeUpdateLedgerEntry>& entries,
                                                std::size_t count) const {
    // A count of 0 vouches for nothing and uses the zero digest; otherwise the anchor takes the
    // MAC of entry count-1, and at throws when count exceeds the entries.
    return {keyBase64(), static_cast<std::int64_t>(count),
            count == 0 ? NativeUpdateLedgerEntry::zeroDigest() : entries.at(count - 1).mac};
}

void LedgerForge::writeFile(const std::filesystem::path& path, const std::string& bytes, unsigned mode) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out) throw std::runtime_error("could not write " + path.string());
    }
    // chmod runs after writing so the mode is exact whatever the process umask is.
    if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("could not chmod " + path.string());
}

std::string LedgerForge::readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vintrel::test
