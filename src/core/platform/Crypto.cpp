/*
 * Wraps libcrypto for SHA-256, HMAC-SHA256, Ed25519 keys and signatures, and hex text, calling
 * every function through the CryptoLibrary table that libcrypto() loads on first use. Library
 * objects sit in unique_ptr aliases whose deleters call the matching free function, so an early
 * throw still releases them. Failures go through throwOpenSsl, which reports the oldest queued
 * OpenSSL error and empties the queue; the yes-or-no checks clear the queue themselves, so a
 * rejected key or signature leaves nothing for a later report.
 */
#include "core/platform/Crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <memory>
#include <vector>
#include "core/platform/AsciiText.h"

#include "core/platform/CryptoLibrary.h"
#include "core/platform/Error.h"
#include "core/platform/SecureRandom.h"

namespace vintrel::crypto {

namespace {

// Loaded on the first use: a host at rest never hashes, signs or verifies.
const CryptoLibrary& libcrypto() {
    return CryptoLibrary::shared();
}

// The message is the context plus, when the queue held an error, its text; code & INT_MAX keeps
// the code a non-negative int for SystemError, and clearing the queue stops older entries from
// surfacing in a later failure.
[[noreturn]] void throwOpenSsl(const char* context) {
    const unsigned long code = libcrypto().ERR_get_error();
    std::string message = context;
    if (code != 0) {
        char text[256] = {};
        libcrypto().ERR_error_string_n(code, text, sizeof text);
        message += ": ";
        message += text;
    }
    libcrypto().ERR_clear_error();
    throw SystemError("openssl", static_cast<int>(code & INT_MAX), message);
}

struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { libcrypto().EVP_MD_CTX_free(context); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextDeleter>;

struct PKeyDeleter {
    void operator()(EVP_PKEY* key) const { libcrypto().EVP_PKEY_free(key); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyDeleter>;

struct PKeyContextDeleter {
    void operator()(EVP_PKEY_CTX* context) const { libcrypto().EVP_PKEY_CTX_free(context); }
};

// Returns null rather than throwing, both for a wrong length and for a key OpenSSL rejects; a
// rejection may leave an entry on the error queue, which every caller clears.
PKey ed25519FromPublic(const Bytes& raw) {
    if (raw.size() != kEd25519PublicKeyBytes) return nullptr;
    return PKey(libcrypto().EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
}

// Unlike the public loader, a bad private key is an error: a wrong length throws with code 0, and
// a rejected key throws with OpenSSL's queued reason.
PKey ed25519FromPrivate(const Bytes& raw) {
    if (raw.size() != kEd25519PrivateKeyBytes) {
        throw SystemError("openssl", 0, "An Ed25519 private key must be 32 bytes");
    }
    PKey key(libcrypto().EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
    if (!key) throwOpenSsl("Could not load the Ed25519 private key");
    return key;
}

// Owns an open descriptor and closes it on scope exit, so every throw in sha256OfFile after the
// open still closes the file; a negative value is held but never closed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);  // a close error after reading changes nothing
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

// finished marks a context whose digest was read; update and finish refuse it until restart
// reinitialises the context.
struct Sha256::State {
    MdContext context;
    bool finished = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->context.reset(libcrypto().EVP_MD_CTX_new());
    if (!state_->context ||
        libcrypto().EVP_DigestInit_ex(state_->context.get(), libcrypto().EVP_sha256(), nullptr) != 1) {
        throwOpenSsl("Could not start a SHA-256 digest");
    }
}

Sha256::~Sha256() = default;

// Reinitialises the same context, dropping anything fed so far, and clears finished only once that
// succeeded.
void Sha256::restart() {
    if (libcrypto().EVP_DigestInit_ex(state_->context.get(), libcrypto().EVP_sha256(), nullptr) != 1) {
        throwOpenSsl("Could not restart a SHA-256 digest");
    }
    state_->finished = false;
}

void Sha256::update(const std::uint8_t* data, std::size_t size) {
    if (state_->finished) throw SystemError("openssl", 0, "The SHA-256 digest was already finished");
    // Empty input skips the library call, so a null pointer with size 0 is never handed on.
    if (size == 0) return;
    if (libcrypto().EVP_DigestUpdate(state_->context.get(), data, size) != 1)
        throwOpenSsl("Could not update a SHA-256 digest");
}

void Sha256::update(std::string_view text) {
    update(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

Sha256Digest Sha256::finish() {
    if (state_->finished) throw SystemError("openssl", 0, "The SHA-256 digest was already finished");
    Sha256Digest digest{};
    unsigned int length = 0;
    // A reported length other than 32 also counts as failure, so a returned digest is always fully
    // written.
    if (libcrypto().EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) != 1 || length != digest.size()) {
        throwOpenSsl("Could not finish a SHA-256 digest");
    }
    state_->finished = true;
    return digest;
}

Sha256Digest sha256(const Bytes& bytes) {
    Sha256 hasher;
    hasher.update(bytes.data(), bytes.size());
    return hasher.finish();
}

Sha256Digest sha256(std::string_view text) {
    Sha256 hasher;
    hasher.update(text);
    return hasher.finish();
}

Sha256Digest sha256OfFile(const std::filesystem::path& path, std::size_t chunkBytes) {
    // With a chunk of 0 every read would return 0 and end the loop at once with the empty digest,
    // so it is raised to 1.
    if (chunkBytes == 0) chunkBytes = 1;
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) throw SystemError::fromErrno(errno, "Could not open " + path.string());
    Sha256 hasher;
    // A buffer no larger than the file, left unfilled: zeroing a megabyte for each small file
    // cost more than hashing it.
    struct stat status {};
    // The cap applies only when fstat works and reports a size: a 100-byte file with the default 1
    // MiB chunk reads through a 100-byte buffer, while an empty or size-less file keeps the full
    // chunk.
    if (::fstat(file.get(), &status) == 0 && status.st_size > 0) {
        chunkBytes = std::min<std::size_t>(chunkBytes, static_cast<std::size_t>(status.st_size));
    }
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(chunkBytes);
    for (;;) {
        // Reads until read returns 0, so a file that grew past its fstat size is still hashed
        // whole, only in more pieces; an interrupted read is retried.
        const ssize_t count = ::read(file.get(), buffer.get(), chunkBytes);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw SystemError::fromErrno(errno, "Could not read " + path.string());
        }
        if (count == 0) break;
        hasher.update(buffer.get(), static_cast<std::size_t>(count));
    }
    return hasher.finish();
}

void hexLowerInto(const std::uint8_t* data, std::size_t size, char* text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < size; ++i) {
        // High nibble first: the byte 0xa7 becomes 'a' then '7'.
        text[2 * i] = kDigits[data[i] >> 4];
        text[2 * i + 1] = kDigits[data[i] & 0x0f];
    }
}

std::string hexLower(const std::uint8_t* data, std::size_t size) {
    // Sized to two characters per byte up front, so hexLowerInto writes in place and empty input
    // gives an empty string.
    std::string text(size * 2, '\0');
    hexLowerInto(data, size, text.data());
    return text;
}

bool isDigestText(std::string_view text) {
    // Only the lower-case digits hexLower writes pass; upper-case hex of the same bytes is
    // rejected.
    return text.size() == 64 && std::all_of(text.begin(), text.end(), ascii::isLowercaseHexDigit);
}

Sha256Digest hmacSha256(const Bytes& key, const Bytes& message) {
    struct MacDeleter {
        void operator()(EVP_MAC* mac) const { libcrypto().EVP_MAC_free(mac); }
    };
    struct MacContextDeleter {
        void operator()(EVP_MAC_CTX* context) const { libcrypto().EVP_MAC_CTX_free(context); }
    };
    std::unique_ptr<EVP_MAC, MacDeleter> mac(libcrypto().EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) throwOpenSsl("Could not fetch HMAC");
    std::unique_ptr<EVP_MAC_CTX, MacContextDeleter> context(libcrypto().EVP_MAC_CTX_new(mac.get()));
    if (!context) throwOpenSsl("Could not create an HMAC context");
    // A writable array because OSSL_PARAM_construct_utf8_string takes a non-const pointer; the
    // size 0 lets OpenSSL measure the string itself.
    char digestName[] = "SHA256";
    const OSSL_PARAM parameters[] = {libcrypto().OSSL_PARAM_construct_utf8_string("digest", digestName, 0),
                                     OSSL_PARAM_END};
    // An empty key is legal for HMAC; OpenSSL wants a non-null pointer for it.
    static const std::uint8_t kEmpty = 0;
    if (libcrypto().EVP_MAC_init(context.get(), key.empty() ? &kEmpty : key.data(), key.size(), parameters) != 1) {
        throwOpenSsl("Could not start HMAC-SHA256");
    }
    // An empty message skips the update, so the MAC covers no data beyond what init set up.
    if (!message.empty() && libcrypto().EVP_MAC_update(context.get(), message.data(), message.size()) != 1) {
        throwOpenSsl("Could not update HMAC-SHA256");
    }
    Sha256Digest digest{};
    std::size_t length = 0;
    if (libcrypto().EVP_MAC_final(context.get(), digest.data(), &length, digest.size()) != 1 ||
        length != digest.size()) {
        throwOpenSsl("Could not finish HMAC-SHA256");
    }
    return digest;
}

bool constantTimeEqual(const std::uint8_t* a, std::size_t aSize, const std::uint8_t* b, std::size_t bSize) {
    if (aSize != bSize) return false;
    // Two empty inputs are equal without a library call, which also keeps possibly null pointers
    // away from CRYPTO_memcmp; only the contents, not the length check, run in constant time.
    if (aSize == 0) return true;
    return libcrypto().CRYPTO_memcmp(a, b, aSize) == 0;
}

Bytes randomSymmetricKey() {
    return secureRandomBytes(kSymmetricKeyBytes);
}

bool isEd25519PublicKey(const Bytes& rawPublicKey) {
    // Loads the key only to test it, then clears any error its rejection queued.
    const bool usable = ed25519FromPublic(rawPublicKey) != nullptr;
    libcrypto().ERR_clear_error();
    return usable;
}

bool ed25519Verify(const Bytes& rawPublicKey, const std::uint8_t* message, std::size_t messageSize,
                   const Bytes& signature) {
    // A signature of the wrong length is refused before any key is loaded.
    if (signature.size() != kEd25519SignatureBytes) return false;
    const PKey key = ed25519FromPublic(rawPublicKey);
    if (!key) {
        libcrypto().ERR_clear_error();
        return false;
    }
    MdContext context(libcrypto().EVP_MD_CTX_new());
    if (!context) throwOpenSsl("Could not create a verification context");
    if (libcrypto().EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        throwOpenSsl("Could not start Ed25519 verification");
    }
    static const std::uint8_t kEmpty = 0;
    // An empty message still needs a non-null pointer, as in hmacSha256; any result other than 1,
    // a mismatch or a library error alike, counts as not verified, and the queue is cleared either
    // way.
    const int result = libcrypto().EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                                                    messageSize == 0 ? &kEmpty : message, messageSize);
    libcrypto().ERR_clear_error();
    return result == 1;
}

Ed25519KeyPair generateEd25519KeyPair() {
    std::unique_ptr<EVP_PKEY_CTX, PKeyContextDeleter> context(
        libcrypto().EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    if (!context || libcrypto().EVP_PKEY_keygen_init(context.get()) != 1)
        throwOpenSsl("Could not start Ed25519 key generation");
    EVP_PKEY* generated = nullptr;
    // The generated key goes into a PKey at once, so it is freed on every later path, throws
    // included.
    if (libcrypto().EVP_PKEY_keygen(context.get(), &generated) != 1) throwOpenSsl("Could not generate an Ed25519 key");
    const PKey key(generated);
    Ed25519KeyPair pair{Bytes(kEd25519PrivateKeyBytes), Bytes(kEd25519PublicKeyBytes)};
    // The lengths go in as buffer sizes and come back as bytes written; both must be 32 for the
    // pair to be returned.
    std::size_t privateLength = pair.privateKey.size();
    std::size_t publicLength = pair.publicKey.size();
    if (libcrypto().EVP_PKEY_get_raw_private_key(key.get(), pair.privateKey.data(), &privateLength) != 1 ||
        libcrypto().EVP_PKEY_get_raw_public_key(key.get(), pair.publicKey.data(), &publicLength) != 1 ||
        privateLength != kEd25519PrivateKeyBytes || publicLength != kEd25519PublicKeyBytes) {
        throwOpenSsl("Could not read the generated Ed25519 key");
    }
    return pair;
}

Bytes ed25519PublicKey(const Bytes& rawPrivateKey) {
    const PKey key = ed25519FromPrivate(rawPrivateKey);
    Bytes publicKey(kEd25519PublicKeyBytes);
    std::size_t length = publicKey.size();
    if (libcrypto().EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &length) != 1 ||
        length != publicKey.size()) {
        throwOpenSsl("Could not derive the Ed25519 public key");
    }
    return publicKey;
}

Bytes ed25519Sign(const Bytes& rawPrivateKey, const Bytes& message) {
    const PKey key = ed25519FromPrivate(rawPrivateKey);
    MdContext context(libcrypto().EVP_MD_CTX_new());
    if (!context || libcrypto().EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        throwOpenSsl("Could not start Ed25519 signing");
    }
    Bytes signature(kEd25519SignatureBytes);
    std::size_t length = signature.size();
    static const std::uint8_t kEmpty = 0;
    if (libcrypto().EVP_DigestSign(context.get(), signature.data(), &length, message.empty() ? &kEmpty : message.data(),
                                   message.size()) != 1 ||
        length != kEd25519SignatureBytes) {
        throwOpenSsl("Could not sign with Ed25519");
    }
    return signature;
}

}  // namespace vintrel::crypto
