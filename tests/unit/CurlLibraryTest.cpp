#include "core/platform/CurlLibrary.h"

#include <gtest/gtest.h>

#include <string>

#include "core/platform/Error.h"

namespace vintrel {
namespace {

TEST(CurlLibraryTest, ALibraryThatCannotBeLoadedOrLacksAFunctionFailsNamingIt) {
    // The first cannot be found at all; the second loads but has none of libcurl's functions.
    for (const char* soname : {"libcurl-absent-from-this-system.so.4", "libm.so.6"}) {
        for (int attempt = 0; attempt < 2; ++attempt) {  // a failure is not remembered as a success
            try {
                CurlLibrary::load(soname);
                ADD_FAILURE() << soname << " gave a table";
            } catch (const SystemError& error) {
                EXPECT_EQ(error.domain(), "curl") << soname;
                EXPECT_EQ(error.code(), CURLE_FAILED_INIT) << soname;
                EXPECT_NE(error.localizedDescription().find(soname), std::string::npos)
                    << soname << ": " << error.localizedDescription();
            }
        }
    }
}

TEST(CurlLibraryTest, TheSharedTableCallsIntoLibcurl) {
    const CurlLibrary& curl = CurlLibrary::shared();
    EXPECT_EQ(&CurlLibrary::shared(), &curl);

    const std::string ok = curl.easyStrerror(CURLE_OK);
    EXPECT_FALSE(ok.empty());
    EXPECT_NE(ok, curl.easyStrerror(CURLE_FAILED_INIT));

    // Both variadic calls pass their argument through: what is set is read back.
    CURL* handle = curl.easyInit();
    ASSERT_NE(handle, nullptr);
    int marker = 0;
    EXPECT_EQ(curl.easySetopt(handle, CURLOPT_PRIVATE, &marker), CURLE_OK);
    void* readBack = nullptr;
    EXPECT_EQ(curl.easyGetinfo(handle, CURLINFO_PRIVATE, &readBack), CURLE_OK);
    EXPECT_EQ(readBack, &marker);
    curl.easyCleanup(handle);

    curl_slist* list = curl.slistAppend(nullptr, "A: 1");
    list = curl.slistAppend(list, "B: 2");
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->data, "A: 1");
    ASSERT_NE(list->next, nullptr);
    EXPECT_STREQ(list->next->data, "B: 2");
    curl.slistFreeAll(list);
}

}  // namespace
}  // namespace vintrel
