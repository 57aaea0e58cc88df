/*
 * Checks KeychainNativeUpdateLedgerAnchorStore, which keeps an update-ledger anchor as JSON in one
 * secret item. The anchor holds an authentication key, a sequence and a head MAC. encode and
 * decode are checked on their own, then load and save against an in-memory secret store. The tests
 * also show how bad data and keyring statuses become a NativeUpdateLedgerError.
 */
#include "core/update/KeychainNativeUpdateLedgerAnchorStore.h"

#include <gtest/gtest.h>

#include "core/update/NativeUpdateLedgerError.h"
#include "support/ErrorCodeOf.h"
#include "support/FileContents.h"
#include "support/InMemorySecretStore.h"

namespace vintrel {
namespace {

using LedgerCode = NativeUpdateLedgerError::Code;

using test::bytesOf;
using test::textOf;

TEST(KeychainNativeUpdateLedgerAnchorStoreTest, StoresSortedCompactJsonWithEscapedSlashes) {
    // The fields are key, sequence and head MAC, in that order; the key holds slashes so their
    // escaping shows.
    const NativeUpdateLedgerAnchor anchor{"ab/c+d/ef==", 12, std::string(64, 'e')};
    // Keys come out sorted with no spaces, and each slash in the key is written as backslash
    // slash.
    EXPECT_EQ(textOf(KeychainNativeUpdateLedgerAnchorStore::encode(anchor)),
              "{\"authenticationKeyBase64\":\"ab\\/c+d\\/ef==\",\"headMAC\":\"" + std::string(64, 'e') +
                  "\",\"sequence\":12}");

    auto secrets = std::make_shared<test::InMemorySecretStore>();
    // The names every installer uses.
    const KeychainNativeUpdateLedgerAnchorStore store(secrets, KeychainNativeUpdateLedgerAnchorStore::defaultService(),
                                                      KeychainNativeUpdateLedgerAnchorStore::kDefaultAccount);
    // An empty store loads as nullopt, not as an error.
    EXPECT_EQ(store.load(), std::nullopt);
    store.save(anchor);
    // The stored bytes are exactly what encode produces, under the default service and account
    // names.
    EXPECT_EQ(secrets->item("com.vintrel.host.update-ledger", "version-floor-anchor-v1"),
              KeychainNativeUpdateLedgerAnchorStore::encode(anchor));
    EXPECT_EQ(store.load(), anchor);
    auto next = anchor;
    next.sequence = 13;
    store.save(next);
    EXPECT_EQ(store.load(), next);
    // Saving a newer sequence replaces the item instead of adding a second one.
    EXPECT_EQ(secrets->count(), 1u);
}

TEST(KeychainNativeUpdateLedgerAnchorStoreTest, DecodesAnyFormattingButRequiresEveryMemberAndType) {
    struct Case {
        const char* json;
        bool decodes;
    };
    const Case cases[] = {
        {R"({ "sequence" : 1, "headMAC":"h", "authenticationKeyBase64":"k\/k", "extra": true })", true},
        {R"({"headMAC":"h","sequence":1})", false},
        {R"({"authenticationKeyBase64":"k","sequence":1})", false},
        {R"({"authenticationKeyBase64":"k","headMAC":"h"})", false},
        {R"({"authenticationKeyBase64":"k","headMAC":"h","sequence":"1"})", false},
        {R"({"authenticationKeyBase64":"k","headMAC":"h","sequence":1.5})", false},
        {R"({"authenticationKeyBase64":"k","headMAC":"h","sequence":18446744073709551615})", false},
        {R"({"authenticationKeyBase64":1,"headMAC":"h","sequence":1})", false},
        {R"([1,2,3])", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto decoded = KeychainNativeUpdateLedgerAnchorStore::decode(bytesOf(c.json));
        EXPECT_EQ(decoded.has_value(), c.decodes);
    }
    // The escaped slash decodes to a plain slash in the key.
    EXPECT_EQ(KeychainNativeUpdateLedgerAnchorStore::decode(bytesOf(cases[0].json)),
              (NativeUpdateLedgerAnchor{"k/k", 1, "h"}));
}

TEST(KeychainNativeUpdateLedgerAnchorStoreTest, KeyringStatusesBecomeKeychainFailuresAndBadDataIsInvalid) {
    auto secrets = std::make_shared<test::InMemorySecretStore>();
    const KeychainNativeUpdateLedgerAnchorStore store(secrets, "s", "a");
    // Text that is not JSON makes load throw invalidLedgerAnchor rather than return nullopt.
    secrets->put("s", "a", bytesOf("not json"));
    EXPECT_EQ(test::errorCodeOf<NativeUpdateLedgerError>([&] { store.load(); }), LedgerCode::invalidLedgerAnchor);
    // These are the keyring statuses that KeychainErrorTest words. Here they pass unchanged into
    // keychainFailure for both load and save.
    for (const int status : {-99101, -99102, -99103, -99104, -99105}) {
        SCOPED_TRACE(status);
        secrets->setFailureStatus(status);
        EXPECT_EQ(test::errorOf<NativeUpdateLedgerError>([&] { store.load(); }),
                  NativeUpdateLedgerError::keychainFailure(status));
        EXPECT_EQ(test::errorOf<NativeUpdateLedgerError>([&] { store.save({"k", 0, "h"}); }),
                  NativeUpdateLedgerError::keychainFailure(status));
    }
}

}  // namespace
}  // namespace vintrel
