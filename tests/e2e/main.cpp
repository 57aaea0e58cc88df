#include <gtest/gtest.h>

#include "support/TestKeyring.h"

// Every test here may reach the keyring (the ledger anchor, the device token), directly or through
// the programs it starts: the whole suite runs on a keyring the tests made, or is skipped.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new vintrel::test::TestKeyringEnvironment);
    return RUN_ALL_TESTS();
}
