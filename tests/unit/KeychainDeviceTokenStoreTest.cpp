/*
 * Checks KeychainDeviceTokenStore, which keeps the provider's device token as one secret item
 * under a service name and a fixed account. An in-memory secret store stands in for the keyring.
 * The tests cover saving, loading and removing, refusing text that is not a device token, and
 * bytes that are not UTF-8. They also cover how keyring failure statuses reach the caller as a
 * KeychainError with a worded message.
 */
#include "core/connectivity/KeychainDeviceTokenStore.h"

#include <gtest/gtest.h>

#include "support/ErrorCodeOf.h"
#include "support/FileContents.h"
#include "support/InMemorySecretStore.h"

namespace vintrel {
namespace {

using test::InMemorySecretStore;

using test::bytesOf;

class KeychainDeviceTokenStoreTest : public ::testing::Test {
protected:
    // Shared with the store under test, so the fixture can inspect items, plant raw bytes and
    // inject failures behind the store's back.
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    // Declared after secrets because members are built in declaration order and the store needs
    // the pointer already set.
    KeychainDeviceTokenStore store{"com.vintrel.test", secrets};

    // Reads the raw item the store wrote, without going through the store's own decoding.
    std::optional<Bytes> stored() const { return secrets->item("com.vintrel.test", "provider-device-token"); }
};

TEST_F(KeychainDeviceTokenStoreTest, MissingItemLoadsAsNothingAndRemovesWithoutError) {
    EXPECT_EQ(store.load(), std::nullopt);
    // Removing an item that does not exist is not an error and creates nothing.
    EXPECT_NO_THROW(store.remove());
    EXPECT_EQ(secrets->count(), 0u);
}

TEST_F(KeychainDeviceTokenStoreTest, SavesExactlyTheTokenBytesUnderTheFixedAccount) {
    store.save("vt_device_abc");
    EXPECT_EQ(stored(), bytesOf("vt_device_abc"));
    // 13 is the length of vt_device_abc, so no terminator or line feed is stored.
    EXPECT_EQ(stored()->size(), 13u);
    EXPECT_EQ(store.load(), "vt_device_abc");
}

TEST_F(KeychainDeviceTokenStoreTest, TheHostsStoreUsesTheBundleIdentifierAsItsService) {
    // kDefaultService is the service name the host uses; the token must land under it with the
    // usual account.
    KeychainDeviceTokenStore(KeychainDeviceTokenStore::kDefaultService, secrets).save("vt_device_host");
    EXPECT_EQ(secrets->item("com.vintrel.host", "provider-device-token"), bytesOf("vt_device_host"));
}

TEST_F(KeychainDeviceTokenStoreTest, SavingAgainReplacesTheOneItem) {
    store.save("vt_device_first");
    // The trailing space stays, since only the vt_device_ prefix is checked.
    store.save("vt_device_second ");
    EXPECT_EQ(secrets->count(), 1u);
    EXPECT_EQ(store.load(), "vt_device_second ");  // stored as passed, not trimmed
}

TEST_F(KeychainDeviceTokenStoreTest, RefusesWhatIsNotADeviceTokenAndKeepsThePreviousItem) {
    store.save("vt_device_kept");
    // Upper case, a leading space, empty text, a cut-short prefix and a different vt_ prefix are
    // all refused with invalidToken.
    for (const std::string token : {"VT_DEVICE_abc", " vt_device_abc", "", "vt_devic", "vt_pair_abcdefghijklmnop"}) {
        SCOPED_TRACE(token);
        // errorOf yields the thrown KeychainError, or nothing if the call did not throw, which is
        // why the description is read through a conditional.
        const auto error = test::errorOf<KeychainError>([&] { store.save(token); });
        EXPECT_EQ(error, KeychainError::invalidToken());
        EXPECT_EQ(error ? error->localizedDescription() : "", "The provider token is not a Vintrel device token.");
        // Each refused save must leave the earlier item untouched.
        EXPECT_EQ(stored(), bytesOf("vt_device_kept"));
    }
}

// An item whose bytes are not text exists: it is not "nothing stored", and says so.
TEST_F(KeychainDeviceTokenStoreTest, BytesThatAreNotUtf8AreAnItemThatHoldsNoText) {
    // Each sequence breaks UTF-8 in a different way. All must give notText instead of nullopt,
    // since an item does exist.
    const std::vector<Bytes> cases = {
        {0x76, 0x74, 0xFF},        // invalid byte
        {0xC0, 0xAF},              // overlong slash
        {0xED, 0xA0, 0x80},        // surrogate
        {0xE2, 0x82},              // truncated sequence
        {0xF4, 0x90, 0x80, 0x80},  // above U+10FFFF
    };
    for (const Bytes& bytes : cases) {
        secrets->put("com.vintrel.test", "provider-device-token", bytes);
        EXPECT_EQ(test::errorOf<KeychainError>([&] { store.load(); }), KeychainError::notText());
    }
    // Well-formed multi-byte UTF-8 after the prefix loads back byte for byte.
    secrets->put("com.vintrel.test", "provider-device-token", bytesOf("vt_device_\xC3\xA9\xF0\x9F\x94\x91"));
    EXPECT_EQ(store.load(), "vt_device_\xC3\xA9\xF0\x9F\x94\x91");
}

TEST_F(KeychainDeviceTokenStoreTest, KeyringFailuresSurfaceWithTheirExactStatus) {
    store.save("vt_device_kept");
    for (const int status : {kSecretKeyringLocked, kSecretNoService, kSecretNoSessionBus, kSecretAccessDenied}) {
        // From here on, load, save and remove on the store fail with this status until it is
        // cleared.
        secrets->setFailureStatus(status);
        const auto expectStatus = [&](const std::function<void()>& call) {
            const auto error = test::errorOf<KeychainError>(call);
            EXPECT_EQ(error, KeychainError::status(status));
            const auto text = error ? error->localizedDescription() : "";
            // Said in words, with the status kept at the end.
            EXPECT_TRUE(text.ends_with(" (status " + std::to_string(status) + ").")) << text;
            // These statuses have their own wording, so the generic sentence used for other
            // statuses must not appear.
            EXPECT_FALSE(text.starts_with("Keyring operation failed")) << text;
        };
        expectStatus([&] { (void)store.load(); });
        expectStatus([&] { store.save("vt_device_new"); });
        expectStatus([&] { store.remove(); });
    }
    // Once failures are cleared, the earlier token is still there, so the failed saves wrote
    // nothing.
    secrets->setFailureStatus(std::nullopt);
    EXPECT_EQ(store.load(), "vt_device_kept");
}

TEST(KeychainErrorTest, KeyringFailuresAreSaidInWordsWithTheirStatus) {
    // Each known status gets its own wording, naming a next step where one applies, with the
    // decimal status at the end. The numbers in the texts are the values of these constants.
    const std::pair<int, const char*> cases[] = {
        {kSecretKeyringLocked,
         "The keyring is locked. Unlock it (log in again, or unlock it in the keyring manager), then try again "
         "(status -99103)."},
        {kSecretNotResponding, "The keyring service is not answering. Try again in a moment (status -99106)."},
        {kSecretNoService,
         "No keyring service is running in this session. Install or start one, such as GNOME Keyring, then try "
         "again (status -99102)."},
        {kSecretNoSessionBus,
         "The keyring cannot be reached: this session has no D-Bus session bus (status -99101)."},
        {kSecretAccessDenied, "The keyring refused access to this item (status -99104)."},
        {kSecretOtherFailure, "The keyring reported an unexpected error (status -99105)."},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(KeychainError::status(status).localizedDescription(), text);
}

TEST(KeychainErrorTest, MessagesCarryTheDecimalStatus) {
    // Statuses without their own wording, including 0, fall back to a generic sentence with the
    // status in decimal.
    EXPECT_EQ(KeychainError::status(0).localizedDescription(), "Keyring operation failed (status 0).");
    EXPECT_EQ(KeychainError::status(-25300).localizedDescription(), "Keyring operation failed (status -25300).");
    EXPECT_EQ(KeychainError::status(42).localizedDescription(), "Keyring operation failed (status 42).");
    // what() gives the same text for invalidToken as localizedDescription does.
    EXPECT_STREQ(KeychainError::invalidToken().what(), "The provider token is not a Vintrel device token.");
}

TEST(DeviceTokenPrefixTest, ComparesCaseSensitivelyAtTheStart) {
    // The bare prefix alone already counts as a device token; anything shorter, shifted or
    // differently cased does not.
    EXPECT_TRUE(isDeviceToken("vt_device_"));
    EXPECT_TRUE(isDeviceToken("vt_device_x"));
    EXPECT_FALSE(isDeviceToken("Vt_device_x"));
    EXPECT_FALSE(isDeviceToken("xvt_device_"));
    EXPECT_FALSE(isDeviceToken("vt_device"));
    EXPECT_FALSE(isDeviceToken(""));
}

}  // namespace
}  // namespace vintrel
