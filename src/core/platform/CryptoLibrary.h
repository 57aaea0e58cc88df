#pragma once

// The headers give the types and constants only: every function is called through the table below.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

// The libcrypto functions Crypto calls, by their own names.
#define VINTREL_LIBCRYPTO_FUNCTIONS(X) \
    X(CRYPTO_memcmp)                   \
    X(ERR_clear_error)                 \
    X(ERR_error_string_n)              \
    X(ERR_get_error)                   \
    X(EVP_DigestFinal_ex)              \
    X(EVP_DigestInit_ex)               \
    X(EVP_DigestSign)                  \
    X(EVP_DigestSignInit)              \
    X(EVP_DigestUpdate)                \
    X(EVP_DigestVerify)                \
    X(EVP_DigestVerifyInit)            \
    X(EVP_MAC_CTX_free)                \
    X(EVP_MAC_CTX_new)                 \
    X(EVP_MAC_fetch)                   \
    X(EVP_MAC_final)                   \
    X(EVP_MAC_free)                    \
    X(EVP_MAC_init)                    \
    X(EVP_MAC_update)                  \
    X(EVP_MD_CTX_free)                 \
    X(EVP_MD_CTX_new)                  \
    X(EVP_PKEY_CTX_free)               \
    X(EVP_PKEY_CTX_new_id)             \
    X(EVP_PKEY_free)                   \
    X(EVP_PKEY_get_raw_private_key)    \
    X(EVP_PKEY_get_raw_public_key)     \
    X(EVP_PKEY_keygen)                 \
    X(EVP_PKEY_keygen_init)            \
    X(EVP_PKEY_new_raw_private_key)    \
    X(EVP_PKEY_new_raw_public_key)     \
    X(EVP_sha256)                      \
    X(OSSL_PARAM_construct_utf8_string)

namespace vintrel {

// libcrypto, resolved at run time. Only update checks, installs and the update ledger hash, sign or
// verify, yet a library linked at start writes its relocated tables (about 0.4 MiB of dirty pages)
// into every host at rest; it is mapped only when the first of those runs. Once loaded it stays
// loaded for the life of the process: the pointers are never invalidated.
class CryptoLibrary {
public:
    // libcrypto's functions of the same names; all set in a table that load() or shared() returned.
#define VINTREL_LIBCRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
    VINTREL_LIBCRYPTO_FUNCTIONS(VINTREL_LIBCRYPTO_MEMBER)
#undef VINTREL_LIBCRYPTO_MEMBER

    // The process's table of libcrypto.so.3, loaded on the first call; safe from any thread. Throws
    // SystemError("openssl", 0) when the library or one of its functions is missing, and tries again
    // on the next call.
    static const CryptoLibrary& shared();

    // Loads the library soname and resolves every function. Throws SystemError("openssl", 0) naming
    // soname and the loader's reason on failure.
    static CryptoLibrary load(const char* soname);
};

}  // namespace vintrel
