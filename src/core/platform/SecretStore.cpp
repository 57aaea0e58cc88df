#include "core/platform/SecretStore.h"

namespace vintrel {

int SecretStore::store(const std::string& service, const std::string& account, const Bytes& secret) {
    const int status = update(service, account, secret);
    if (status != kSecretItemNotFound) return status;
    return add(service, account, secret);
}

}  // namespace vintrel
