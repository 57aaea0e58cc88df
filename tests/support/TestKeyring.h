#pragma once

#include <string>

#include <gtest/gtest.h>

namespace vintrel::test {

// Set by scripts/with-test-session to the address of the session bus it made.
inline constexpr const char* kTestSessionBusVariable = "VT_TEST_SESSION_BUS";

// Whether DBUS_SESSION_BUS_ADDRESS names a bus the tests made: the one the marker above names,
// and not the login session's bus of this user.
bool onTestSessionBus();

// Makes the keyring this process, and every program it starts, reaches one the tests made; never
// the keyring of the session the tests were started from. On a test session bus that is its
// keyring; otherwise, on the first call, a private session bus with an unlocked gnome-keyring in a
// throw-away home is started and kept until the process ends, and DBUS_SESSION_BUS_ADDRESS and the
// marker point at it. Returns an empty text then; otherwise why no such keyring could be had.
std::string useTestKeyring();

// For a suite whose every test may reach the keyring: skips them all, with the reason, when
// useTestKeyring cannot give one.
class TestKeyringEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
};

}  // namespace vintrel::test

// Skips the test (in a test body or SetUp) unless the keyring in reach is one the tests made.
#define VINTREL_USE_TEST_KEYRING()                                                                  \
    if (const std::string vintrelNoTestKeyring = ::vintrel::test::useTestKeyring();                 \
        !vintrelNoTestKeyring.empty())                                                              \
    GTEST_SKIP() << vintrelNoTestKeyring
