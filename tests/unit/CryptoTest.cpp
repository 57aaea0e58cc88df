/*
 * Checks the crypto helpers against published vectors and edge cases: SHA-256 in one call, by
 * pieces and over a file, HMAC-SHA-256, length-aware comparison, digest text, random keys, and
 * Ed25519 keys, signing and verifying. Digests are compared through hexLower, so its lower-case
 * text is checked along with them.
 */
#include "core/platform/Crypto.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/platform/Error.h"
#include "support/FileContents.h"
#include "support/TemporaryDirectory.h"

namespace vintrel {
namespace {

Bytes fromHex(const std::string& hex) {
    Bytes bytes;
    // Turns each pair of hex digits into one byte; an odd trailing digit is dropped because i + 1
    // must stay below the size.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

using test::bytesOf;

constexpr const char* kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(CryptoTest, Sha256MatchesKnownDigestsInOneStepAndIncrementally) {
    EXPECT_EQ(crypto::hexLower(crypto::sha256(std::string_view{})), kEmptySha256);
    EXPECT_EQ(crypto::hexLower(crypto::sha256(bytesOf("abc"))), kAbcSha256);

    crypto::Sha256 hasher;
    hasher.update("a");
    // An empty piece in between leaves the digest as it was: "a", "" and "bc" must equal one call
    // over "abc".
    hasher.update(std::string_view{});
    hasher.update("bc");
    EXPECT_EQ(crypto::hexLower(hasher.finish()), kAbcSha256);
    // Once finished, the hasher refuses more input with a SystemError until it is restarted.
    EXPECT_THROW(hasher.update("more"), SystemError);

    // A restarted hasher forgets what it was fed, after a finish or in the middle of a digest.
    hasher.restart();
    EXPECT_EQ(crypto::hexLower(hasher.finish()), kEmptySha256);
    hasher.restart();
    hasher.update("xyz");
    hasher.restart();
    hasher.update("abc");
    EXPECT_EQ(crypto::hexLower(hasher.finish()), kAbcSha256);

    // The digits written in place are the text's.
    const auto digest = crypto::sha256(bytesOf("abc"));
    // Filled with '?' so any position hexLowerInto leaves unwritten shows in the comparison; 32
    // digest bytes give 64 digits.
    std::string text(2 * digest.size(), '?');
    crypto::hexLowerInto(digest.data(), digest.size(), text.data());
    EXPECT_EQ(text, kAbcSha256);
}

TEST(CryptoTest, Sha256OfFileReadsInPiecesOfAnySize) {
    test::TemporaryDirectory folder;
    std::string content;
    // i * 31 wraps when cast to char; as 31 is odd it cycles through all 256 byte values instead
    // of repeating a few.
    for (int i = 0; i < 5000; ++i) content += static_cast<char>(i * 31);
    {
        std::ofstream(folder / "data", std::ios::binary) << content;
        std::ofstream(folder / "empty", std::ios::binary);
    }
    const std::string expected = crypto::hexLower(crypto::sha256(content));
    // Pieces of 1, 7 (5000 = 714 × 7 + 2, so a short last piece), 4096 (one full piece and 904
    // bytes) and 1 MiB (larger than the file) must all give the same digest.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1024 * 1024}}) {
        EXPECT_EQ(crypto::hexLower(crypto::sha256OfFile(folder / "data", chunk)), expected) << chunk;
    }
    EXPECT_EQ(crypto::hexLower(crypto::sha256OfFile(folder / "empty")), kEmptySha256);
    EXPECT_THROW(crypto::sha256OfFile(folder / "missing"), SystemError);
    EXPECT_THROW(crypto::sha256OfFile(folder.path()), SystemError);  // a folder cannot be read as a file
}

TEST(CryptoTest, HmacSha256MatchesRfc4231) {
    EXPECT_EQ(crypto::hexLower(crypto::hmacSha256(bytesOf("Jefe"), bytesOf("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // Test case 1: a 20-byte key of 0x0b.
    EXPECT_EQ(crypto::hexLower(crypto::hmacSha256(Bytes(20, 0x0b), bytesOf("Hi There"))),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    // An empty key is still a key: it gives a different tag from "k" over the same empty message.
    EXPECT_NE(crypto::hmacSha256({}, {}), crypto::hmacSha256(bytesOf("k"), {}));
}

TEST(CryptoTest, ConstantTimeEqualComparesWholeValuesAndLengths) {
    EXPECT_TRUE(crypto::constantTimeEqual(Bytes{}, Bytes{}));
    EXPECT_TRUE(crypto::constantTimeEqual(bytesOf("abc"), bytesOf("abc")));
    EXPECT_FALSE(crypto::constantTimeEqual(bytesOf("abc"), bytesOf("abd")));
    // A shorter value is unequal even when it is a prefix of the other.
    EXPECT_FALSE(crypto::constantTimeEqual(bytesOf("abc"), bytesOf("ab")));
    // The string_view overload compares the same way; these differ only in the first byte.
    EXPECT_FALSE(crypto::constantTimeEqual(std::string_view("xbc"), std::string_view("abc")));
}

TEST(CryptoTest, ADigestTextIsSixtyFourLowerCaseHexadecimalDigits) {
    const auto digest = crypto::hexLower(crypto::sha256(std::string_view("abc")));
    const struct {
        std::string text;
        bool digest;
    } cases[] = {
        {digest, true},
        {std::string(64, '0'), true},
        {std::string(64, 'f'), true},
        {std::string(63, 'a'), false},
        {std::string(65, 'a'), false},
        {"", false},
        {std::string(63, 'a') + "A", false},
        {std::string(63, 'a') + "g", false},
        {std::string(63, 'a') + " ", false},
        {std::string(62, 'a') + "\xc3\xa9", false},
    };
    // The upper-case, space and "g" cases fail on one byte out of 64, and 62 letters plus the two
    // bytes of é reach 64 bytes without being digits, so length alone cannot pass.
    for (const auto& c : cases) EXPECT_EQ(crypto::isDigestText(c.text), c.digest) << c.text;
}

TEST(CryptoTest, RandomSymmetricKeysAre256BitsAndDiffer) {
    const Bytes a = crypto::randomSymmetricKey();
    const Bytes b = crypto::randomSymmetricKey();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
}

// RFC 8032, section 7.1, test 1 (empty message) and test 2 (one byte).
TEST(CryptoTest, Ed25519MatchesRfc8032Vectors) {
    const Bytes secret = fromHex("9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f");
    const Bytes publicKey = fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const Bytes signature = fromHex(
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595"
        "bbe24655141438e7a100b");
    // The public key comes from the 32-byte secret alone, and Ed25519 signing is deterministic, so
    // the exact signature must come back.
    EXPECT_EQ(crypto::ed25519PublicKey(secret), publicKey);
    EXPECT_EQ(crypto::ed25519Sign(secret, {}), signature);
    EXPECT_TRUE(crypto::ed25519Verify(publicKey, Bytes{}, signature));

    const Bytes secret2 = fromHex("4cc0bbe6d2fb48242cf0f6ae9e468999c0b87fd57e9eccb90b6ea340e32da108");
    const Bytes public2 = fromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
    const Bytes signature2 = fromHex(
        "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb430"
        "2aeeb00d291612bb0c00");
    EXPECT_EQ(crypto::ed25519PublicKey(secret2), public2);
    EXPECT_EQ(crypto::ed25519Sign(secret2, Bytes{0x72}), signature2);
    EXPECT_TRUE(crypto::ed25519Verify(public2, Bytes{0x72}, signature2));
    // A changed message byte, or the first pair's public key, makes the otherwise valid signature
    // fail.
    EXPECT_FALSE(crypto::ed25519Verify(public2, Bytes{0x73}, signature2));
    EXPECT_FALSE(crypto::ed25519Verify(publicKey, Bytes{0x72}, signature2));
}

TEST(CryptoTest, Ed25519RefusesTamperedOrMisSizedInput) {
    const auto pair = crypto::generateEd25519KeyPair();
    ASSERT_EQ(pair.publicKey.size(), 32u);
    ASSERT_EQ(pair.privateKey.size(), 32u);
    // The generated private key is the 32-byte seed that ed25519PublicKey takes, so deriving from
    // it gives back the generated public key.
    EXPECT_EQ(crypto::ed25519PublicKey(pair.privateKey), pair.publicKey);
    EXPECT_TRUE(crypto::isEd25519PublicKey(pair.publicKey));

    const Bytes message = bytesOf("vintrel-update-manifest-v1\n");
    const Bytes signature = crypto::ed25519Sign(pair.privateKey, message);
    ASSERT_TRUE(crypto::ed25519Verify(pair.publicKey, message, signature));

    Bytes flipped = signature;
    // Flipping one bit of the signature, or changing the message's first byte, must fail
    // verification.
    flipped[10] ^= 0x01;
    EXPECT_FALSE(crypto::ed25519Verify(pair.publicKey, message, flipped));
    Bytes altered = message;
    altered[0] = 'V';
    EXPECT_FALSE(crypto::ed25519Verify(pair.publicKey, altered, signature));
    // A signature one byte short or one byte too long is refused as well, not only a wrong one.
    EXPECT_FALSE(crypto::ed25519Verify(pair.publicKey, message, Bytes(signature.begin(), signature.end() - 1)));
    Bytes longer = signature;
    longer.push_back(0);
    EXPECT_FALSE(crypto::ed25519Verify(pair.publicKey, message, longer));
    // Public keys of 0, 31 or 33 bytes are not accepted as keys, and verifying with them answers
    // false instead of throwing.
    for (const std::size_t size : {std::size_t{0}, std::size_t{31}, std::size_t{33}}) {
        EXPECT_FALSE(crypto::isEd25519PublicKey(Bytes(size, 7))) << size;
        EXPECT_FALSE(crypto::ed25519Verify(Bytes(size, 7), message, signature)) << size;
    }
    // Signing, unlike verifying, throws on a wrong-sized secret: 31 bytes gives a SystemError.
    EXPECT_THROW(crypto::ed25519Sign(Bytes(31, 1), message), SystemError);
}

}  // namespace
}  // namespace vintrel
