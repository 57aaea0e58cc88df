/*
 * Checks how DeviceTokenRead::from turns what a KeychainDeviceTokenStore gets from a secret store
 * into a KeyringState, and the name and sentence each state carries. Each case fills a fresh
 * in-memory secret store under the store's default service and account. It may also set a failure
 * status for the store's calls, then reads through the store once. State names must map back to
 * their states one to one, and any other text maps to none.
 */
#include "core/connectivity/DeviceTokenRead.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/connectivity/KeychainDeviceTokenStore.h"
#include "core/connectivity/KeyringState.h"
#include "support/FileContents.h"
#include "support/InMemorySecretStore.h"

namespace vintrel {
namespace {

using test::bytesOf;

// Every answer the keyring can give to a read of the token, and what the host makes of it: the
// state, its name in the page's status and the sentence the views show. Only a keyring that
// answered "no item" reads as not paired.
TEST(DeviceTokenRead, EveryKeyringAnswerHasItsOwnStateNameAndSentence) {
    struct Case {
        const char* name;
        std::optional<Bytes> stored;
        std::optional<int> failure;
        KeyringState state;
        const char* wireName;
        const char* sentence;
    };
    const std::vector<Case> cases = {
        {"a device token", bytesOf("vt_device_abc"), std::nullopt, KeyringState::paired, "paired", "Paired."},
        {"no item", std::nullopt, std::nullopt, KeyringState::notPaired, "notPaired", "Not paired yet."},
        {"an item that is not UTF-8", Bytes{0xff, 0xfe}, std::nullopt, KeyringState::notText, "notText",
         "The keyring holds a credential that is not readable text. Pair this computer again."},
        {"another program's text", bytesOf("sk_live_other"), std::nullopt, KeyringState::notDeviceToken,
         "notDeviceToken",
         "The keyring holds a credential that is not a Vintrel device token. Pair this computer again."},
        {"a locked keyring", bytesOf("vt_device_abc"), kSecretKeyringLocked, KeyringState::locked, "locked",
         "The keyring is locked. Unlock it to use this computer's pairing."},
        {"a stopped keyring", bytesOf("vt_device_abc"), kSecretNotResponding, KeyringState::notAnswering,
         "notAnswering", "The keyring is not answering. The pairing shows here once it answers again."},
        {"no keyring service", std::nullopt, kSecretNoService, KeyringState::noService, "noService",
         "No keyring service is running in this session, so the pairing cannot be read."},
        {"no session bus", std::nullopt, kSecretNoSessionBus, KeyringState::noService, "noService",
         "No keyring service is running in this session, so the pairing cannot be read."},
        {"access refused", bytesOf("vt_device_abc"), kSecretAccessDenied, KeyringState::unreadable, "unreadable",
         "The keyring refused to read the pairing."},
        {"another failure", bytesOf("vt_device_abc"), kSecretOtherFailure, KeyringState::unreadable, "unreadable",
         "The keyring refused to read the pairing."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store per case keeps one case's item or failure status from leaking into the next.
        auto secrets = std::make_shared<test::InMemorySecretStore>();
        if (c.stored) secrets->put(KeychainDeviceTokenStore::kDefaultService, KeychainDeviceTokenStore::kAccount, *c.stored);
        secrets->setFailureStatus(c.failure);
        KeychainDeviceTokenStore store(KeychainDeviceTokenStore::kDefaultService, secrets);

        const DeviceTokenRead read = DeviceTokenRead::from(store);
        EXPECT_EQ(read.state, c.state);
        EXPECT_EQ(keyringStateName(read.state), c.wireName);
        // Reading the name back through keyringStateNamed gives the same state, so the mapping
        // works in both directions.
        EXPECT_EQ(keyringStateNamed(c.wireName), c.state);
        EXPECT_EQ(keyringStateSentence(read.state), c.sentence);
        // A failed read carries the keyring's own message and no token; an answer carries no failure.
        EXPECT_EQ(read.answered(), !c.failure.has_value());
        // The failing cases still hold a token, so the empty token below shows that a failure
        // hides the stored item rather than reading through it.
        if (c.failure) {
            EXPECT_EQ(read.token, std::nullopt);
            // The failure text must contain the status as the decimal digits std::to_string prints
            // for it.
            EXPECT_NE(read.failure.value_or("").find(std::to_string(*c.failure)), std::string::npos);
        }
    }
}

// Each state's name is compared with every earlier one, so any repeated name fails, and each must
// parse back to its own state. Parsing is exact: an empty string or a name in another case gives
// no state.
TEST(DeviceTokenRead, NamesOfStatesAreDistinctAndOtherNamesAreNone) {
    std::vector<std::string_view> names;
    for (const KeyringState state : kKeyringStates) {
        for (const auto& seen : names) EXPECT_NE(seen, keyringStateName(state));
        names.push_back(keyringStateName(state));
        EXPECT_EQ(keyringStateNamed(keyringStateName(state)), state);
    }
    EXPECT_EQ(keyringStateNamed(""), std::nullopt);
    EXPECT_EQ(keyringStateNamed("Locked"), std::nullopt);
    // reading is checked on its own because no keyring answer in the table above produces it.
    EXPECT_EQ(keyringStateName(KeyringState::reading), "reading");
    EXPECT_EQ(keyringStateSentence(KeyringState::reading), "Reading the pairing from the keyring\u2026");
}

}  // namespace
}  // namespace vintrel
