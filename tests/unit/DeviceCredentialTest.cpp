#include "core/connectivity/DeviceCredential.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/connectivity/KeychainError.h"
#include "core/platform/SecretStore.h"

namespace vintrel {
namespace {

DeviceTokenRead answered(std::optional<std::string> token) {
    DeviceTokenRead read;
    read.token = std::move(token);
    read.state = keyringStateOfToken(read.token);
    return read;
}

DeviceTokenRead failed(KeyringState state) {
    DeviceTokenRead read;
    read.state = state;
    read.failure = "The keyring did not answer.";
    return read;
}

// The state and the token change together: an answered read replaces both (a removal included), a
// failed read or write changes only the state, and a pairing or forgetting made here sets both.
TEST(DeviceCredential, StateAndTokenChangeTogether) {
    struct Step {
        const char* name;
        std::function<void(DeviceCredential&)> apply;
        KeyringState state;
        std::string token;
    };
    const auto read = [](DeviceTokenRead r) {
        return [r](DeviceCredential& c) { EXPECT_TRUE(c.applyRead(c.beginRead(), r)); };
    };
    // A refused token or any other error says nothing of the keyring.
    EXPECT_EQ(DeviceTokenRead::keyringFailureOf(KeychainError::invalidToken()), std::nullopt);
    EXPECT_EQ(DeviceTokenRead::keyringFailureOf(std::runtime_error("x")), std::nullopt);
    const std::vector<Step> steps = {
        {"a stored token", read(answered("vt_device_one")), KeyringState::paired, "vt_device_one"},
        {"replaced by another program", read(answered("vt_device_two")), KeyringState::paired, "vt_device_two"},
        {"a locked keyring keeps the token", read(failed(KeyringState::locked)), KeyringState::locked, "vt_device_two"},
        {"removed by another program", read(answered(std::nullopt)), KeyringState::notPaired, ""},
        {"not a device token", read(answered("sk_other")), KeyringState::notDeviceToken, "sk_other"},
        {"not text", read([] {
             DeviceTokenRead r;
             r.state = KeyringState::notText;
             return r;
         }()),
         KeyringState::notText, ""},
        {"paired here", [](DeviceCredential& c) { c.stored("vt_device_three"); }, KeyringState::paired,
         "vt_device_three"},
        {"a write the keyring did not answer",
         [](DeviceCredential& c) {
             c.writeFailed(*DeviceTokenRead::keyringFailureOf(KeychainError::status(kSecretNotResponding)));
         },
         KeyringState::notAnswering, "vt_device_three"},
        {"an answered state is no failure", [](DeviceCredential& c) { c.writeFailed(KeyringState::notPaired); },
         KeyringState::notAnswering, "vt_device_three"},
        {"forgotten here", [](DeviceCredential& c) { c.removed(); }, KeyringState::notPaired, ""},
    };
    DeviceCredential credential;
    EXPECT_EQ(credential.state(), KeyringState::reading);
    EXPECT_EQ(credential.token(), "");
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.apply(credential);
        EXPECT_EQ(credential.state(), step.state);
        EXPECT_EQ(credential.token(), step.token);
    }
}

// A read that began before a write may have seen the keyring before it: it is dropped, whether it
// answered or failed; a read begun after the write is applied.
TEST(DeviceCredential, AReadBegunBeforeTheLatestWriteIsDropped) {
    for (const bool forget : {false, true}) {
        SCOPED_TRACE(forget ? "forgotten" : "paired");
        DeviceCredential credential;
        ASSERT_TRUE(credential.applyRead(credential.beginRead(), answered("vt_device_old")));
        const auto before = credential.beginRead();
        forget ? credential.removed() : credential.stored("vt_device_new");
        const std::string written = forget ? "" : "vt_device_new";
        EXPECT_FALSE(credential.applyRead(before, answered("vt_device_old")));
        EXPECT_FALSE(credential.applyRead(before, failed(KeyringState::locked)));
        EXPECT_EQ(credential.token(), written);
        EXPECT_EQ(credential.state(), forget ? KeyringState::notPaired : KeyringState::paired);

        EXPECT_TRUE(credential.applyRead(credential.beginRead(), answered("vt_device_later")));
        EXPECT_EQ(credential.token(), "vt_device_later");
    }
}

// What a start is told: the token, or the refusal's text.
std::string startWith(const DeviceCredential& credential) {
    try {
        return "token " + credential.tokenForStart();
    } catch (const Error& error) {
        return "refused " + error.localizedDescription();
    }
}

// A start takes the token only from a keyring that answered; otherwise it says what the keyring did.
TEST(DeviceCredential, AStartTakesTheTokenOnlyFromAKeyringThatAnswered) {
    DeviceCredential credential;
    EXPECT_EQ(startWith(credential), "refused " + keyringStateSentence(KeyringState::reading));
    credential.stored("vt_device_held");
    EXPECT_EQ(startWith(credential), "token vt_device_held");
    credential.applyRead(credential.beginRead(), failed(KeyringState::locked));
    EXPECT_EQ(startWith(credential), "refused " + keyringStateSentence(KeyringState::locked));
    credential.applyRead(credential.beginRead(), answered(std::nullopt));
    EXPECT_EQ(startWith(credential), "token ");  // the supervisor refuses an empty token itself
}

// Observers hear every change once, nothing when a step changes nothing, and can leave while told.
TEST(DeviceCredential, ObserversHearEachChangeOnce) {
    DeviceCredential credential;
    int told = 0;
    std::uint64_t leaving = 0;
    int toldLeaving = 0;
    credential.observe([&] { ++told; });
    leaving = credential.observe([&] {
        ++toldLeaving;
        credential.unobserve(leaving);
    });
    credential.stored("vt_device_a");
    credential.stored("vt_device_a");  // the same pair: no change
    credential.applyRead(credential.beginRead(), answered("vt_device_a"));
    credential.applyRead(credential.beginRead(), failed(KeyringState::locked));
    credential.removed();
    EXPECT_EQ(told, 3);
    EXPECT_EQ(toldLeaving, 1);
}

}  // namespace
}  // namespace vintrel
