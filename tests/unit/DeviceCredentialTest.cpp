#include "core/connectivity/DeviceCredential.h"

#include <gtest/gtest.h>

#include <functional>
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

// Reads are applied in the order they began: when two reads answer out of order, the answer of
// the one begun first never replaces the later one's, whatever each said.
TEST(DeviceCredential, AnOlderReadNeverReplacesANewerOne) {
    struct Case {
        const char* name;
        DeviceTokenRead earlier;
        DeviceTokenRead later;
        KeyringState state;
        std::string token;
    };
    const std::vector<Case> cases = {
        {"a replaced token", answered("vt_device_old"), answered("vt_device_new"), KeyringState::paired,
         "vt_device_new"},
        {"a removed token", answered("vt_device_old"), answered(std::nullopt), KeyringState::notPaired, ""},
        {"a keyring locked since", answered("vt_device_old"), failed(KeyringState::locked), KeyringState::locked,
         "vt_device_held"},
        {"a keyring unlocked since", failed(KeyringState::locked), answered("vt_device_new"), KeyringState::paired,
         "vt_device_new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceCredential credential;
        credential.stored("vt_device_held");
        const auto first = credential.beginRead();
        const auto second = credential.beginRead();
        EXPECT_TRUE(credential.applyRead(second, c.later));
        EXPECT_FALSE(credential.applyRead(first, c.earlier));
        EXPECT_EQ(credential.state(), c.state);
        EXPECT_EQ(credential.token(), c.token);
        // A read begun after both is applied, and one applied cannot be applied again.
        const auto third = credential.beginRead();
        EXPECT_TRUE(credential.applyRead(third, answered("vt_device_third")));
        EXPECT_FALSE(credential.applyRead(third, answered("vt_device_again")));
        EXPECT_EQ(credential.token(), "vt_device_third");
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

// A start takes the token only from a keyring that answered with a device token; otherwise it says
// what the credential lacks: the keyring's state while it has not answered, that this computer is
// not paired when no item is stored, what the item holds otherwise. A save needs a device token too,
// and words an answered keyring's lack as the store's refusal.
TEST(DeviceCredential, UsesAreRefusedWithWhatTheCredentialLacks) {
    const std::string invalidToken = KeychainError::invalidToken().localizedDescription();
    struct Case {
        const char* name;
        std::function<void(DeviceCredential&)> reach;
        std::string start;
        std::optional<std::string> save;
    };
    const auto read = [](DeviceTokenRead r) {
        return [r](DeviceCredential& c) { ASSERT_TRUE(c.applyRead(c.beginRead(), r)); };
    };
    const auto sentence = [](KeyringState state) { return keyringStateSentence(state); };
    DeviceTokenRead notText;
    notText.state = KeyringState::notText;
    const std::vector<Case> cases = {
        {"the first read pending", [](DeviceCredential&) {}, "refused " + sentence(KeyringState::reading),
         sentence(KeyringState::reading)},
        {"paired here", [](DeviceCredential& c) { c.stored("vt_device_held"); }, "token vt_device_held", std::nullopt},
        {"read paired", read(answered("vt_device_read")), "token vt_device_read", std::nullopt},
        {"locked with a token held",
         [&](DeviceCredential& c) {
             c.stored("vt_device_held");
             read(failed(KeyringState::locked))(c);
         },
         "refused " + sentence(KeyringState::locked), sentence(KeyringState::locked)},
        {"not answering", read(failed(KeyringState::notAnswering)), "refused " + sentence(KeyringState::notAnswering),
         sentence(KeyringState::notAnswering)},
        {"no service", read(failed(KeyringState::noService)), "refused " + sentence(KeyringState::noService),
         sentence(KeyringState::noService)},
        {"no item", read(answered(std::nullopt)), "refused Pair this computer before starting the host.",
         invalidToken},
        {"forgotten here", [](DeviceCredential& c) { c.removed(); },
         "refused Pair this computer before starting the host.", invalidToken},
        {"not a device token", read(answered("sk_other")), "refused " + sentence(KeyringState::notDeviceToken),
         invalidToken},
        {"not text", read(notText), "refused " + sentence(KeyringState::notText), invalidToken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceCredential credential;
        c.reach(credential);
        EXPECT_EQ(startWith(credential), c.start);
        EXPECT_EQ(DeviceCredential::refusal(credential.state(), credential.token(), DeviceCredential::Use::save),
                  c.save);
    }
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
