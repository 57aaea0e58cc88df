/*
 * Keeps the ledger anchor as one secret in a SecretStore, keyed by service and account. save
 * encodes the anchor to compact JSON and stores it. load looks the item up, returns nothing for a
 * missing item and throws keychainFailure for any other failure, then decodes it. decode accepts
 * only an object with the three typed members; load turns a decode failure into
 * invalidLedgerAnchor.
 */
#include "core/update/KeychainNativeUpdateLedgerAnchorStore.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "core/platform/BoundedJson.h"
#include "core/platform/BundleLayout.h"
#include "core/update/JsonMembers.h"
#include "core/update/NativeUpdateLedgerError.h"

namespace vintrel {

std::string KeychainNativeUpdateLedgerAnchorStore::defaultService() {
    return BundleLayout::qualifiedName("update-ledger");
}

KeychainNativeUpdateLedgerAnchorStore::KeychainNativeUpdateLedgerAnchorStore(std::shared_ptr<SecretStore> store,
                                                                             std::string service, std::string account)
    : store_(std::move(store)), service_(std::move(service)), account_(std::move(account)) {}

std::optional<NativeUpdateLedgerAnchor> KeychainNativeUpdateLedgerAnchorStore::load() const {
    const SecretLookup found = store_->lookup(service_, account_);
    // Not-found is tested before the generic success test, so it alone yields nothing.
    if (found.status == kSecretItemNotFound) return std::nullopt;
    if (found.status != kSecretSuccess) throw NativeUpdateLedgerError::keychainFailure(found.status);
    auto anchor = decode(found.secret);
    if (!anchor) throw NativeUpdateLedgerError(NativeUpdateLedgerError::Code::invalidLedgerAnchor);
    return anchor;
}

void KeychainNativeUpdateLedgerAnchorStore::save(const NativeUpdateLedgerAnchor& anchor) const {
    // The secret service has no accessibility classes: the item lives in the user's default
    // collection, which is readable only while that collection is unlocked.
    const int status = store_->store(service_, account_, encode(anchor));
    if (status != kSecretSuccess) throw NativeUpdateLedgerError::keychainFailure(status);
}

Bytes KeychainNativeUpdateLedgerAnchorStore::encode(const NativeUpdateLedgerAnchor& anchor) {
    // nlohmann::json sorts members by key and writes compactly, but leaves "/" alone.
    const nlohmann::json object = {
        {"authenticationKeyBase64", anchor.authenticationKeyBase64},
        {"headMAC", anchor.headMAC},
        {"sequence", anchor.sequence},
    };
    // With no indent argument, dump() writes no whitespace between tokens.
    const std::string compact = object.dump();
    Bytes bytes;
    // Eight bytes of room for escaped slashes; the vector grows if there are more.
    bytes.reserve(compact.size() + 8);
    for (const char c : compact) {
        // A "/" can only occur inside a string, where "\/" is its escaped form.
        if (c == '/') bytes.push_back('\\');
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    return bytes;
}

std::optional<NativeUpdateLedgerAnchor> KeychainNativeUpdateLedgerAnchorStore::decode(const Bytes& json) {
    const auto object = bounded_json::parse(json);
    // Any value other than an object, an array for example, yields nothing.
    if (!object.is_object()) return std::nullopt;
    auto key = json_members::string(object, "authenticationKeyBase64");
    auto head = json_members::string(object, "headMAC");
    const auto sequence = json_members::int64(object, "sequence");
    if (!key || !head || !sequence) return std::nullopt;
    // The aggregate's order is key, sequence, head, which differs from the sorted JSON order.
    return NativeUpdateLedgerAnchor{std::move(*key), *sequence, std::move(*head)};
}

}  // namespace vintrel
