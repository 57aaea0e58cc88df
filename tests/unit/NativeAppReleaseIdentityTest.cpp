/*
 * Checks NativeAppReleaseIdentity::validated. It returns a well-formed identity unchanged and, for
 * every broken rule here, throws NativeUpdateSecurityError with code invalidReleaseIdentity. Each
 * refused identity is the good one with one field changed, built through the with helper.
 */
#include "core/update/NativeAppReleaseIdentity.h"

#include <gtest/gtest.h>

#include "core/update/NativeUpdateSecurityError.h"
#include "support/ErrorCodeOf.h"

namespace vintrel {
namespace {

TEST(NativeAppReleaseIdentity, ValidatedKeepsAWellFormedIdentityAndRefusesEveryBrokenRule) {
    const NativeAppReleaseIdentity good{"com.vintrel.host", "ABCDE12345", "identifier \"com.vintrel.host\""};
    EXPECT_EQ(good.validated(), good);
    auto longest = good;
    // 4096 bytes is accepted. 4097 'a' is refused, and so is 4095 'a' plus a two-byte character
    // (also 4097 bytes), so the limit counts bytes rather than characters.
    longest.designatedRequirement = std::string(4096, 'a');
    EXPECT_EQ(longest.validated(), longest);

    const auto with = [&](auto change) {
        auto identity = good;
        change(identity);
        return identity;
    };
    const std::vector<NativeAppReleaseIdentity> refused{
        with([](auto& i) { i.bundleIdentifier = "com.vintrel.host.beta"; }),
        with([](auto& i) { i.bundleIdentifier = "COM.vintrel.host"; }),
        with([](auto& i) { i.teamIdentifier = "ABCDE1234"; }),
        with([](auto& i) { i.teamIdentifier = "ABCDE123456"; }),
        with([](auto& i) { i.teamIdentifier = "abcde12345"; }),
        with([](auto& i) { i.teamIdentifier = "ABCDE-2345"; }),
        with([](auto& i) { i.teamIdentifier = "ABCDE1234\xC3\x89"; }),
        with([](auto& i) { i.designatedRequirement = ""; }),
        with([](auto& i) { i.designatedRequirement = std::string(4097, 'a'); }),
        with([](auto& i) { i.designatedRequirement = std::string(4095, 'a') + "\xC3\xA9"; }),
        with([](auto& i) { i.designatedRequirement = "identifier\n\"x\""; }),
        with([](auto& i) { i.designatedRequirement = "identifier \xE2\x80\x8B\"x\""; }),
        with([](auto& i) { i.designatedRequirement = "bad \xFF utf8"; }),
    };
    for (const auto& identity : refused) {
        EXPECT_EQ(test::errorCodeOf<NativeUpdateSecurityError>([&] { identity.validated(); }),
                  NativeUpdateSecurityError::Code::invalidReleaseIdentity)
            << identity.bundleIdentifier << " " << identity.teamIdentifier << " " << identity.designatedRequirement.size();
    }
}

}  // namespace
}  // namespace vintrel
