#include "core/platform/SecureRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "core/platform/Error.h"
#include "support/ErrorCodeOf.h"

namespace vintrel {
namespace {

TEST(SecureRandomTest, ReturnsExactlyTheBytesAskedFor) {
    EXPECT_TRUE(secureRandomBytes(0).empty());
    EXPECT_EQ(secureRandomBytes(1).size(), 1U);
    EXPECT_EQ(secureRandomBytes(32).size(), 32U);
}

TEST(SecureRandomTest, DrawsAreNotRepeatedAndSpreadOverEveryByteValue) {
    EXPECT_NE(secureRandomBytes(32), secureRandomBytes(32));
    // 64 KiB of uniform bytes miss one of the 256 values with a chance of about 256 * e^-256.
    const auto bytes = secureRandomBytes(64 * 1024);
    std::array<bool, 256> seen{};
    for (const auto byte : bytes) seen[byte] = true;
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool value) { return value; }));
}

TEST(SecureRandomTest, ShortAndInterruptedDrawsAreDrawnAgainUntilFull) {
    // A generator that gives at most 3 bytes a draw, numbered on, and is interrupted every third draw.
    int draws = 0;
    std::uint8_t next = 1;
    const RandomDraw draw = [&](std::uint8_t* buffer, std::size_t size) -> long {
        if (++draws % 3 == 0) return -EINTR;
        const std::size_t given = std::min<std::size_t>(size, 3);
        for (std::size_t i = 0; i < given; ++i) buffer[i] = next++;
        return static_cast<long>(given);
    };
    const auto bytes = drawSecureRandomBytes(10, draw);
    ASSERT_EQ(bytes.size(), 10U);
    for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], i + 1) << i;
    EXPECT_EQ(draws, 5);  // 3 + 3 + 3 + 1 bytes, and one interruption between them
}

TEST(SecureRandomTest, AFailingGeneratorThrowsItsErrorInsteadOfReturningBytes) {
    const RandomDraw failing = [](std::uint8_t*, std::size_t) -> long { return -ENOSYS; };
    EXPECT_EQ(test::errorCodeOf<SystemError>([&] { drawSecureRandomBytes(16, failing); }), ENOSYS);
    // Nothing is drawn for nothing asked.
    EXPECT_TRUE(drawSecureRandomBytes(0, failing).empty());
}

}  // namespace
}  // namespace vintrel
