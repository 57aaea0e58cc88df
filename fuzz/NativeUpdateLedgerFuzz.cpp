// libFuzzer target: installed-version ledger files (lines, chain verification, torn tails and
// anchor comparison), fed arbitrary file contents under a fixed key.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/update/NativeUpdateLedgerEntry.h"
#include "core/update/NativeUpdateLedgerError.h"

namespace {

using namespace vintrel;

const Bytes kKey(32, 0x5a);

std::vector<NativeUpdateLedgerEntry> decodedLines(std::string_view bytes) {
    std::vector<NativeUpdateLedgerEntry> entries;
    std::size_t position = 0;
    while (position < bytes.size()) {
        const std::size_t lineFeed = bytes.find('\n', position);
        if (lineFeed == std::string_view::npos) break;
        if (auto entry = NativeUpdateLedgerEntry::decodeLine(bytes.substr(position, lineFeed - position))) {
            // Whatever decodes is written back as a line that decodes to the same entry.
            if (NativeUpdateLedgerEntry::decodeLine(entry->encodedLine()) != entry) std::abort();
            entries.push_back(std::move(*entry));
        }
        position = lineFeed + 1;
    }
    return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto decoded = decodedLines(bytes);

    // Against an empty anchor: only ledger errors, and at most the one line an empty anchor can roll forward to.
    const NativeUpdateLedgerAnchor empty{"", 0, NativeUpdateLedgerEntry::zeroDigest()};
    try {
        const auto parsed = parseNativeUpdateLedger(bytes, kKey, empty);
        if (parsed.validByteCount > size || parsed.entries.size() > 1 ||
            parsed.recoveredAnchor.sequence != static_cast<std::int64_t>(parsed.entries.size())) {
            std::abort();
        }
        if (parsed.validByteCount < size && parsed.validByteCount > 0 && bytes[parsed.validByteCount - 1] != '\n') {
            std::abort();
        }
    } catch (const NativeUpdateLedgerError&) {
    }

    // The decoded lines sealed into a chain: every entry the chain admits must survive a parse of
    // its own lines with the anchor that vouches for them.
    std::vector<NativeUpdateLedgerEntry> chain;
    for (auto entry : decoded) {
        entry.sequence = static_cast<std::int64_t>(chain.size()) + 1;
        entry.previousMAC = chain.empty() ? NativeUpdateLedgerEntry::zeroDigest() : chain.back().mac;
        try {
            entry.mac = entry.computeMAC(kKey);
        } catch (const NativeUpdateLedgerError&) {
            continue;
        }
        if (verifyNativeUpdateLedgerEntry(entry, kKey, chain)) chain.push_back(std::move(entry));
    }
    std::string lines;
    for (const auto& entry : chain) lines += entry.encodedLine() + "\n";
    const NativeUpdateLedgerAnchor anchor{"", static_cast<std::int64_t>(chain.size()),
                                          chain.empty() ? NativeUpdateLedgerEntry::zeroDigest() : chain.back().mac};
    const auto parsed = parseNativeUpdateLedger(lines, kKey, anchor);
    if (parsed.entries != chain || parsed.validByteCount != lines.size() || !(parsed.recoveredAnchor == anchor)) {
        std::abort();
    }
    return 0;
}
