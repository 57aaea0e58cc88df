#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/update/KeychainNativeUpdateLedgerAnchorStore.h"
#include "core/update/NativeUpdateInstallPaths.h"
#include "core/update/NativeUpdateLedgerError.h"
#include "core/update/NativeUpdateVersionLedger.h"
#include "support/InMemorySecretStore.h"
#include "support/LedgerForge.h"
#include "support/TemporaryDirectory.h"
#include "support/TestSigningKey.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;
using LedgerCode = NativeUpdateLedgerError::Code;
using test::digestOf;
using test::LedgerForge;

// The installer's item names.
using test::kLedgerAccount;
using test::kLedgerService;

// A ledger of four lines written by the ledger itself (baseline, two upgrades, one rollback), then
// changed behind its back. Every change must be refused by an operation that would append, and
// leave the file and the anchor exactly as the change left them.
class NativeUpdateVersionLedgerTamperTest : public ::testing::Test {
protected:
    struct Place {
        fs::path file;
        std::shared_ptr<test::InMemorySecretStore> secrets = std::make_shared<test::InMemorySecretStore>();
        NativeUpdateVersionLedger ledger() const {
            return NativeUpdateVersionLedger(
                file, std::make_shared<KeychainNativeUpdateLedgerAnchorStore>(secrets, kLedgerService, kLedgerAccount),
                [] { return std::int64_t{1'800'000'000}; });
        }
        Bytes anchor() const { return secrets->item(kLedgerService, kLedgerAccount).value(); }
    };

    void SetUp() override {
        for (const auto* folder : {"state", "other"}) {
            fs::create_directory(temp / folder);
            fs::permissions(temp / folder, fs::perms::owner_all);
        }
        writeFourLines(real);
        writeFourLines(other);
        bytes = LedgerForge::readFile(real.file);
        anchor = real.anchor();
        // The line boundaries, for the structural changes.
        for (std::size_t start = 0; start < bytes.size();) {
            const std::size_t end = bytes.find('\n', start) + 1;
            lines.push_back(bytes.substr(start, end - start));
            start = end;
        }
        ASSERT_EQ(lines.size(), 4u);
    }

    void writeFourLines(const Place& place) {
        auto l = place.ledger();
        l.initializeBaselineIfNeeded("1.0.0");
        l.recordInstalled(l.authorize("1.1.0", digestOf('a'), std::nullopt, std::nullopt));
        if (&place == &real) {
            olderCopy = LedgerForge::readFile(place.file);
            olderAnchor = place.anchor();
        }
        l.recordInstalled(l.authorize("1.2.0", digestOf('b'), std::nullopt, std::nullopt));
        const auto rollback = key.signRollback(
            {1, "1.1.5", digestOf('c'), 1'800'000'000 - 60, 1'800'000'000 + 60, "rollback-nonce-0001", "incident", ""});
        l.recordInstalled(l.authorize("1.1.5", digestOf('c'), rollback, key.publicKeyBase64()));
    }

    // Changes one byte of the ledger file in place (a rewrite of the whole file would make the file
    // system flush it each time).
    void putByte(std::size_t position, char value) {
        std::fstream file(real.file, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(position));
        file.put(value);
        ASSERT_TRUE(file.good());
    }

    // Puts fileBytes and anchorBytes in place, tries to append, and checks that nothing changed.
    // With arrangeInPlace, fileBytes are already in the file.
    std::optional<LedgerCode> appendAfter(const std::string& fileBytes, const Bytes& anchorBytes,
                                          bool arrangedInPlace = false) {
        if (!arrangedInPlace) LedgerForge::writeFile(real.file, fileBytes);
        real.secrets->put(kLedgerService, kLedgerAccount, anchorBytes);
        std::optional<LedgerCode> error;
        try {
            real.ledger().recordInstalled(
                {"1.9.0", digestOf('9'), AuthorizedNativeUpdateTransition::Kind::ordinaryUpgrade, std::nullopt, 4});
        } catch (const NativeUpdateLedgerError& failure) {
            error = failure.code();
        }
        if (error) {
            EXPECT_EQ(LedgerForge::readFile(real.file), fileBytes) << "the file was changed";
            EXPECT_EQ(real.anchor(), anchorBytes) << "the anchor was changed";
        }
        return error;
    }

    test::TemporaryDirectory temp;
    test::TestSigningKey key;
    Place real{NativeUpdateInstallPaths::ledgerURL(temp / "state")};
    Place other{NativeUpdateInstallPaths::ledgerURL(temp / "other")};
    std::string bytes;
    Bytes anchor;
    std::string olderCopy;
    Bytes olderAnchor;
    std::vector<std::string> lines;
};

TEST_F(NativeUpdateVersionLedgerTamperTest, EverySingleByteChangeIsRefused) {
    // Per byte: a flipped low bit (another digit, letter or character), and for letters a flipped
    // case (an uppercase MAC or digest must fail too); a line feed where a line has none.
    std::size_t refusals = 0;
    for (std::size_t position = 0; position < bytes.size(); ++position) {
        const char original = bytes[position];
        std::vector<char> replacements = {static_cast<char>(original ^ 0x01)};
        if (std::isalpha(static_cast<unsigned char>(original))) replacements.push_back(static_cast<char>(original ^ 0x20));
        if (position % 16 == 0 && original != '\n') replacements.push_back('\n');
        for (const char replacement : replacements) {
            std::string changed = bytes;
            changed[position] = replacement;
            putByte(position, replacement);
            // Only the last line feed, when changed, leaves the last line unfinished: the file then
            // ends behind its anchor. Every other change breaks the chain.
            const LedgerCode expected =
                position == bytes.size() - 1 ? LedgerCode::ledgerTruncated : LedgerCode::ledgerAuthenticationFailed;
            const auto error = appendAfter(changed, anchor, true);
            putByte(position, original);
            ASSERT_EQ(error, expected) << "byte " << position << " changed from '" << original << "' to "
                                       << static_cast<int>(replacement);
            ++refusals;
        }
    }
    EXPECT_GT(refusals, bytes.size() + bytes.size() / 2);
    // The untouched ledger still takes the append.
    EXPECT_EQ(appendAfter(bytes, anchor), std::nullopt);
    EXPECT_EQ(real.ledger().status().sequence, 5);
}

TEST_F(NativeUpdateVersionLedgerTamperTest, DeletedSwappedReplayedAndForeignStatesAreRefused) {
    struct Case {
        std::string name;
        std::string fileBytes;
        Bytes anchorBytes;
        LedgerCode error;
    };
    std::vector<Case> cases;
    for (std::size_t deleted = 0; deleted < lines.size(); ++deleted) {
        std::string without;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i != deleted) without += lines[i];
        }
        cases.push_back(
            {"line " + std::to_string(deleted + 1) + " deleted", without, anchor,
             deleted + 1 == lines.size() ? LedgerCode::ledgerTruncated : LedgerCode::ledgerAuthenticationFailed});
    }
    for (std::size_t first = 0; first + 1 < lines.size(); ++first) {
        auto swapped = lines;
        std::swap(swapped[first], swapped[first + 1]);
        std::string joined;
        for (const auto& line : swapped) joined += line;
        cases.push_back({"lines " + std::to_string(first + 1) + " and " + std::to_string(first + 2) + " swapped",
                         joined, anchor, LedgerCode::ledgerAuthenticationFailed});
    }
    cases.push_back({"an older copy of the file replayed", olderCopy, anchor, LedgerCode::ledgerTruncated});
    cases.push_back({"an older anchor replayed", bytes, olderAnchor, LedgerCode::ledgerAnchorDiverged});
    cases.push_back({"the anchor of another ledger", bytes, other.anchor(), LedgerCode::ledgerAuthenticationFailed});
    cases.push_back({"the file of another ledger", LedgerForge::readFile(other.file), anchor,
                     LedgerCode::ledgerAuthenticationFailed});
    cases.push_back({"an empty file", "", anchor, LedgerCode::ledgerTruncated});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(appendAfter(c.fileBytes, c.anchorBytes), c.error);
    }

    // A copy of the last line after it is one the anchor does not vouch for and that does not
    // follow the chain: a torn tail, dropped before the new line is appended.
    EXPECT_EQ(appendAfter(bytes + lines.back(), anchor), std::nullopt);
    const std::string repaired = LedgerForge::readFile(real.file);
    EXPECT_EQ(repaired.substr(0, bytes.size()), bytes);
    EXPECT_EQ(repaired.find(lines.back(), bytes.size()), std::string::npos);
    EXPECT_EQ(real.ledger().status().currentVersion, "1.9.0");
}

TEST_F(NativeUpdateVersionLedgerTamperTest, AFreshEmptyAnchorTreatsTheWholeFileAsATornTail) {
    // An empty anchor vouches for nothing, so the first line that fails under its key is where
    // the ledger ends: the unvouched lines are dropped, as after a crash in the first append.
    const auto emptyAnchor =
        KeychainNativeUpdateLedgerAnchorStore::encode({LedgerForge(Bytes(32, 3)).keyBase64(), 0, std::string(64, '0')});
    LedgerForge::writeFile(real.file, bytes);
    real.secrets->put(kLedgerService, kLedgerAccount, emptyAnchor);
    EXPECT_EQ(real.ledger().status().sequence, 0);
    EXPECT_EQ(LedgerForge::readFile(real.file), "");
}

}  // namespace
}  // namespace vintrel
