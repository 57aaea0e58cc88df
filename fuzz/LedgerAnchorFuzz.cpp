// libFuzzer target: the version ledger's anchor as the keyring item holds it (any program of the
// user can write that item), fed arbitrary item data.
#include <cstdint>
#include <cstdlib>

#include "core/update/KeychainNativeUpdateLedgerAnchorStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vintrel::KeychainNativeUpdateLedgerAnchorStore;
    const vintrel::Bytes bytes(data, data + size);
    const auto anchor = KeychainNativeUpdateLedgerAnchorStore::decode(bytes);
    if (!anchor) return 0;
    // Whatever decodes is stored back as an item that decodes to the same anchor.
    const auto again = KeychainNativeUpdateLedgerAnchorStore::decode(KeychainNativeUpdateLedgerAnchorStore::encode(*anchor));
    if (!again || !(*again == *anchor)) std::abort();
    return 0;
}
