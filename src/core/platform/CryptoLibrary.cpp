#include "core/platform/CryptoLibrary.h"

#include "core/platform/SharedLibrary.h"

namespace vintrel {

CryptoLibrary CryptoLibrary::load(const char* soname) {
    const SharedLibrary library(soname, "openssl", 0, "The cryptography library");
    CryptoLibrary table;
#define VINTREL_LIBCRYPTO_RESOLVE(name) library.resolve(#name, table.name);
    VINTREL_LIBCRYPTO_FUNCTIONS(VINTREL_LIBCRYPTO_RESOLVE)
#undef VINTREL_LIBCRYPTO_RESOLVE
    return table;
}

const CryptoLibrary& CryptoLibrary::shared() {
    // A throwing initialiser leaves the static uninitialised, so the next call tries again.
    static const CryptoLibrary library = load("libcrypto.so.3");
    return library;
}

}  // namespace vintrel
