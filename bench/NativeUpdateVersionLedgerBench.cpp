// What re-verifying the whole installed-version ledger on every call costs: status() on a ledger of
// 10,000 entries (file read, every line decoded and its MAC recomputed, under the lock), the parse
// alone, and next to them one HMAC-SHA256 over the same bytes, the floor of any authentication.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/platform/Base64.h"
#include "core/platform/Crypto.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "core/update/NativeUpdateLedgerEntry.h"
#include "core/update/NativeUpdateVersionLedger.h"

namespace {

using namespace vintrel;

// Also the anchor's entry count, so the ledger file built below and its anchor agree on length.
constexpr int kEntries = 10000;

// The anchor kept in memory, as the keyring would keep it.
class MemoryAnchor final : public NativeUpdateLedgerAnchoring {
public:
    explicit MemoryAnchor(NativeUpdateLedgerAnchor anchor) : anchor_(std::move(anchor)) {}
    // load() returns a copy of the held anchor and save() replaces it, both under one mutex; the
    // mutable members let these const overrides change state.
    std::optional<NativeUpdateLedgerAnchor> load() const override {
        std::lock_guard lock(mutex_);
        return anchor_;
    }
    void save(const NativeUpdateLedgerAnchor& anchor) const override {
        std::lock_guard lock(mutex_);
        anchor_ = anchor;
    }

private:
    mutable std::mutex mutex_;
    mutable NativeUpdateLedgerAnchor anchor_;
};

// A private folder holding a ledger of kEntries ordinary upgrades, removed at the end.
class LargeLedger {
public:
    // Builds a hash chain starting from zeroDigest(): each entry's previousMAC is the MAC of the
    // entry before it, and the last MAC becomes the anchor's head. If mkdtemp fails, folder_ stays
    // empty and no file is written.
    LargeLedger() {
        std::string folder = (std::filesystem::temp_directory_path() / "vintrel-ledger-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) return;
        folder_ = folder;
        std::string head = NativeUpdateLedgerEntry::zeroDigest();
        for (int i = 1; i <= kEntries; ++i) {
            NativeUpdateLedgerEntry entry;
            entry.sequence = i;
            // i=1234 gives "1.1.234" and i=5 gives "1.0.5".
            entry.version = "1." + std::to_string(i / 1000) + "." + std::to_string(i % 1000);
            entry.artifactSHA256 = crypto::hexLower(crypto::sha256(std::to_string(i)));
            // Timestamps rise by one second per entry, so the last is 1,700,010,000.
            entry.recordedAtUnixSeconds = 1'700'000'000 + i;
            entry.previousMAC = head;
            entry.mac = entry.computeMAC(key_);
            head = entry.mac;
            bytes_ += entry.encodedLine() + "\n";
        }
        // The anchor holds the base64 key, the count kEntries and the final MAC.
        anchor_ = {base64::encode(key_), kEntries, head};
        std::ofstream(file(), std::ios::binary) << bytes_;
        // Leaves the file readable and writable by its owner only.
        std::filesystem::permissions(file(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    ~LargeLedger() {
        std::error_code ignored;
        // Nothing is removed when mkdtemp failed, because folder_ was never set.
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

    std::filesystem::path file() const { return NativeUpdateInstallPaths::ledgerURL(folder_); }
    const std::string& bytes() const { return bytes_; }
    const Bytes& key() const { return key_; }
    const NativeUpdateLedgerAnchor& anchor() const { return anchor_; }

private:
    std::filesystem::path folder_;
    // One fixed 32-byte key serves building, parsing and the bare HMAC, so all three benchmarks
    // authenticate the same bytes.
    Bytes key_ = Bytes(32, 0x5a);
    std::string bytes_;
    NativeUpdateLedgerAnchor anchor_;
};

// A function-local static, built on first use and shared by every benchmark here, so building the
// ledger stays outside the timed loops.
const LargeLedger& largeLedger() {
    static const LargeLedger ledger;
    return ledger;
}

void BM_LedgerStatusOf10000Entries(benchmark::State& state) {
    const auto& large = largeLedger();
    NativeUpdateVersionLedger ledger(large.file(), std::make_shared<MemoryAnchor>(large.anchor()),
                                     [] { return std::int64_t{1'800'000'000}; });
    for (auto _ : state) benchmark::DoNotOptimize(ledger.status());
    // Bytes processed are iterations times the ledger file's size.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(large.bytes().size()));
}
BENCHMARK(BM_LedgerStatusOf10000Entries)->Unit(benchmark::kMillisecond);

void BM_LedgerParseOf10000Entries(benchmark::State& state) {
    const auto& large = largeLedger();
    // The same decoding and MAC checks, with no file read and no ledger lock.
    for (auto _ : state) benchmark::DoNotOptimize(parseNativeUpdateLedger(large.bytes(), large.key(), large.anchor()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(large.bytes().size()));
}
BENCHMARK(BM_LedgerParseOf10000Entries)->Unit(benchmark::kMillisecond);

void BM_BareHmacSha256OfTheSameBytes(benchmark::State& state) {
    const auto& large = largeLedger();
    // Copied into Bytes once, before the loop, so only the HMAC is timed.
    const Bytes message(large.bytes().begin(), large.bytes().end());
    for (auto _ : state) benchmark::DoNotOptimize(crypto::hmacSha256(large.key(), message));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(message.size()));
}
BENCHMARK(BM_BareHmacSha256OfTheSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace
