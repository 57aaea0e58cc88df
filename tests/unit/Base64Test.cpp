/*
 * Checks base64 round trips at every padding length and that decoding refuses anything but
 * canonical text.
 */
#include "core/platform/Base64.h"

#include <gtest/gtest.h>

namespace vintrel {
namespace {

TEST(Base64Test, RoundTripsEveryPaddingLength) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const auto& [plain, encoded] : cases) {
        const Bytes bytes(plain.begin(), plain.end());
        EXPECT_EQ(base64::encode(bytes), encoded);
        EXPECT_EQ(base64::decode(encoded), bytes) << encoded;
    }
}

TEST(Base64Test, RefusesMalformedAndNonCanonicalText) {
    // Zh== and llz= are refused because bits past the last whole byte are set; the rest break
    // length, padding or alphabet.
    for (const char* text : {"Zg=", "Z===", "Zg==Zg==", "Zm9v!", "Zm=v", "====", "Zh==", "llz="}) {
        EXPECT_EQ(base64::decode(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace vintrel
