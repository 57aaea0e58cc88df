#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/platform/UserDefaults.h"

// Hashing, message authentication, signatures and key generation on OpenSSL's libcrypto.
// Library failures throw SystemError (domain "openssl"); verification results are plain booleans.
namespace vintrel::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kEd25519PublicKeyBytes = 32;
inline constexpr std::size_t kEd25519PrivateKeyBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;
inline constexpr std::size_t kSymmetricKeyBytes = 32;

// An incremental SHA-256 hasher. Feed it with update(), then read the digest once with finish().
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const std::uint8_t* data, std::size_t size);
    void update(std::string_view text);
    // The digest of everything fed so far; the hasher cannot be fed afterwards.
    Sha256Digest finish();
    // Starts a new digest in the same context, cheaper than a new hasher for each of many files.
    void restart();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// SHA-256 of bytes or text in one step.
Sha256Digest sha256(const Bytes& bytes);
Sha256Digest sha256(std::string_view text);

// SHA-256 of a file's contents, read in pieces of at most chunkBytes (never held whole in memory).
// Throws SystemError when the file cannot be opened or read; the file is always closed.
Sha256Digest sha256OfFile(const std::filesystem::path& path, std::size_t chunkBytes = 1024 * 1024);

// Lower-case hexadecimal text of bytes, two digits per byte.
std::string hexLower(const std::uint8_t* data, std::size_t size);
// The same digits written to text, which holds 2 * size characters; allocates nothing.
void hexLowerInto(const std::uint8_t* data, std::size_t size, char* text);
template <std::size_t N>
std::string hexLower(const std::array<std::uint8_t, N>& bytes) {
    return hexLower(bytes.data(), N);
}
inline std::string hexLower(const Bytes& bytes) {
    return hexLower(bytes.data(), bytes.size());
}

// True when text is a digest's text: 64 lower-case hexadecimal digits, hexLower of 32 bytes (a
// SHA-256 digest or an HMAC-SHA256).
bool isDigestText(std::string_view text);

// HMAC-SHA256 of message under key.
Sha256Digest hmacSha256(const Bytes& key, const Bytes& message);

// Compares over the whole length without stopping at the first difference; different lengths are unequal.
bool constantTimeEqual(const std::uint8_t* a, std::size_t aSize, const std::uint8_t* b, std::size_t bSize);
inline bool constantTimeEqual(const Bytes& a, const Bytes& b) {
    return constantTimeEqual(a.data(), a.size(), b.data(), b.size());
}
inline bool constantTimeEqual(std::string_view a, std::string_view b) {
    return constantTimeEqual(reinterpret_cast<const std::uint8_t*>(a.data()), a.size(),
                             reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
}

// A new random 256-bit symmetric key from the system's secure generator.
Bytes randomSymmetricKey();

// True when the raw bytes form an Ed25519 public key (exactly 32 bytes that OpenSSL accepts).
bool isEd25519PublicKey(const Bytes& rawPublicKey);

// Verifies an Ed25519 (RFC 8032) signature over message with a raw 32-byte public key. False for a
// key or signature of the wrong length, an unusable key, or a signature that does not verify.
bool ed25519Verify(const Bytes& rawPublicKey, const std::uint8_t* message, std::size_t messageSize,
                   const Bytes& signature);
inline bool ed25519Verify(const Bytes& rawPublicKey, const Bytes& message, const Bytes& signature) {
    return ed25519Verify(rawPublicKey, message.data(), message.size(), signature);
}

// A raw Ed25519 key pair (32-byte private seed and 32-byte public key).
struct Ed25519KeyPair {
    Bytes privateKey;
    Bytes publicKey;
};

// A new random Ed25519 key pair.
Ed25519KeyPair generateEd25519KeyPair();

// The public key belonging to a raw 32-byte private key. Throws SystemError for an unusable key.
Bytes ed25519PublicKey(const Bytes& rawPrivateKey);

// Signs message with a raw 32-byte private key; returns the 64-byte signature. Throws SystemError.
Bytes ed25519Sign(const Bytes& rawPrivateKey, const Bytes& message);

}  // namespace vintrel::crypto
