#include "core/platform/CurlLibrary.h"

#include "core/platform/SharedLibrary.h"

namespace vintrel {

CurlLibrary CurlLibrary::load(const char* soname) {
    const SharedLibrary library(soname, "curl", CURLE_FAILED_INIT, "The HTTP library");
    CurlLibrary table;
    library.resolve("curl_global_init", table.globalInit);
    library.resolve("curl_easy_init", table.easyInit);
    library.resolve("curl_easy_cleanup", table.easyCleanup);
    library.resolve("curl_easy_setopt", table.easySetopt);
    library.resolve("curl_easy_getinfo", table.easyGetinfo);
    library.resolve("curl_easy_perform", table.easyPerform);
    library.resolve("curl_easy_strerror", table.easyStrerror);
    library.resolve("curl_slist_append", table.slistAppend);
    library.resolve("curl_slist_free_all", table.slistFreeAll);
    return table;
}

const CurlLibrary& CurlLibrary::shared() {
    // A throwing initialiser leaves the static uninitialised, so the next call tries again.
    static const CurlLibrary library = [] {
        CurlLibrary table = load("libcurl.so.4");
        // A failure here surfaces at the first curl_easy_init, which then returns nothing.
        table.globalInit(CURL_GLOBAL_DEFAULT);
        return table;
    }();
    return library;
}

}  // namespace vintrel
