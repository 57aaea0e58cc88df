#include "support/TestKeyring.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/connectivity/KeychainDeviceTokenStore.h"
#include "core/platform/LibsecretSecretStore.h"
#include "core/update/KeychainNativeUpdateLedgerAnchorStore.h"
#include "support/ProgramRun.h"
#include "support/UpdateBundleFixture.h"

namespace vintrel {
namespace {

// Tests of this suite that change the keyring's items: the update bed clears the ledger anchor, a
// paired home stores the device token and removes it again.
const std::vector<std::string> kKeyringTests = {
    "VintrelUpdateHelperProgramTest.InvalidInvocationsEndAt64WithoutWaitingOrTouchingAnything",
    "AgentAcrossHostExit.ASecondLaunchForTheSameHomeShowsTheRunningOneAndEnds",
};

// The suite started from a session whose keyring holds an operator's device token and ledger
// anchor (this test's keyring stands for it), as a developer's plain run from a desktop would:
// the tests run, on a keyring of their own, and the session's items are as they were.
TEST(TestKeyring, TestsStartedFromAnotherSessionLeaveItsKeyringAlone) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test session's virtual display";
    auto keyring = std::make_shared<LibsecretSecretStore>();
    KeychainDeviceTokenStore tokens(KeychainDeviceTokenStore::kDefaultService, keyring);
    const KeychainNativeUpdateLedgerAnchorStore anchors(keyring, KeychainNativeUpdateLedgerAnchorStore::defaultService(),
                                                        KeychainNativeUpdateLedgerAnchorStore::kDefaultAccount);
    const NativeUpdateLedgerAnchor operatorsAnchor{"b3BlcmF0b3Jz", 4, std::string(64, 'e')};
    tokens.save("vt_device_the_operators_own");
    anchors.save(operatorsAnchor);

    std::string filter = "--gtest_filter=";
    for (const auto& name : kKeyringTests) filter += name + ":";
    // Without the marker of the test session: the session's bus is someone else's.
    const auto suite = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto run = test::runProgram("/usr/bin/env", {"-u", test::kTestSessionBusVariable, suite, filter},
                                      std::chrono::seconds(500));
    EXPECT_EQ(run.status, 0) << run.output;
    for (const auto& name : kKeyringTests) {
        EXPECT_NE(run.output.find("[       OK ] " + name), std::string::npos) << name << " did not run:\n" << run.output;
    }

    EXPECT_EQ(tokens.load(), "vt_device_the_operators_own");
    EXPECT_EQ(anchors.load(), operatorsAnchor);
    tokens.remove();
    keyring->clear(KeychainNativeUpdateLedgerAnchorStore::defaultService(),
                   KeychainNativeUpdateLedgerAnchorStore::kDefaultAccount);
}

// Only the bus the test session's marker names is the tests' own; a marker that leaked into a
// login session never makes that session's bus one.
TEST(TestKeyring, OnlyTheBusTheMarkerNamesIsATestBus) {
    const std::string made = "unix:path=/tmp/dbus-Xk3q9T,guid=0123456789abcdef";
    const std::string login = "unix:path=/run/user/" + std::to_string(::getuid()) + "/bus";
    struct Case {
        const char* name;
        std::optional<std::string> address;
        std::optional<std::string> marker;
        bool test;
    };
    const Case cases[] = {
        {"the bus the marker names", made, made, true},
        {"no marker", made, std::nullopt, false},
        {"a marker naming another bus", made, "unix:path=/tmp/dbus-other", false},
        {"the login session's bus, marked", login, login, false},
        {"no bus, an empty marker", std::nullopt, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ScopedEnvironment address("DBUS_SESSION_BUS_ADDRESS", c.address);
        const test::ScopedEnvironment marker(test::kTestSessionBusVariable, c.marker);
        EXPECT_EQ(test::onTestSessionBus(), c.test);
    }
}

}  // namespace
}  // namespace vintrel
