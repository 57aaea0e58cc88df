/*
 * Checks that loading libcrypto by name fails with an error naming the library, and that the
 * shared table resolves every listed function.
 */
#include "core/platform/CryptoLibrary.h"

#include <gtest/gtest.h>

#include <string>

#include "core/platform/Error.h"

namespace vintrel {
namespace {

TEST(CryptoLibraryTest, ALibraryThatCannotBeLoadedOrLacksAFunctionFailsNamingIt) {
    // The first cannot be found at all; the second loads but has none of libcrypto's functions.
    for (const char* soname : {"libcrypto-absent-from-this-system.so.3", "libm.so.6"}) {
        for (int attempt = 0; attempt < 2; ++attempt) {  // a failure is not remembered as a success
            try {
                CryptoLibrary::load(soname);
                ADD_FAILURE() << soname << " gave a table";
            } catch (const SystemError& error) {
                // The domain is openssl even when no library was ever loaded.
                EXPECT_EQ(error.domain(), "openssl") << soname;
                EXPECT_NE(error.localizedDescription().find(soname), std::string::npos)
                    << soname << ": " << error.localizedDescription();
            }
        }
    }
}

TEST(CryptoLibraryTest, TheSharedTableResolvesEveryFunction) {
    const CryptoLibrary& library = CryptoLibrary::shared();
    EXPECT_EQ(&CryptoLibrary::shared(), &library);
// The function list expands to one non-null check per function it names, so a function added to
// the list is checked here too.
#define VINTREL_LIBCRYPTO_EXPECT(name) EXPECT_NE(library.name, nullptr) << #name;
    VINTREL_LIBCRYPTO_FUNCTIONS(VINTREL_LIBCRYPTO_EXPECT)
#undef VINTREL_LIBCRYPTO_EXPECT
    const unsigned char same[] = {1, 2, 3};
    const unsigned char other[] = {1, 2, 4};
    // Calling through one pointer shows the resolved address is usable: equal buffers give 0.
    EXPECT_EQ(library.CRYPTO_memcmp(same, same, sizeof same), 0);
    EXPECT_NE(library.CRYPTO_memcmp(same, other, sizeof same), 0);
}

}  // namespace
}  // namespace vintrel
