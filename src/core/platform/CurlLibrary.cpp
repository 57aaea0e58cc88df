#include "core/platform/CurlLibrary.h"

#include <dlfcn.h>

#include <string>

#include "core/platform/Error.h"

namespace vintrel {
namespace {

SystemError loadFailure(const char* soname, const std::string& what) {
    const char* reason = dlerror();
    return SystemError("curl", CURLE_FAILED_INIT,
                       "The HTTP library " + std::string(soname) + " " + what + ": " +
                           (reason != nullptr ? reason : "no reason given"));
}

template <typename Function>
void resolve(void* library, const char* soname, const char* symbol, Function& function) {
    dlerror();  // a stale message must not be taken for this look-up's
    void* address = dlsym(library, symbol);
    if (address == nullptr) throw loadFailure(soname, std::string("lacks ") + symbol);
    function = reinterpret_cast<Function>(address);
}

}  // namespace

CurlLibrary CurlLibrary::load(const char* soname) {
    // Local: libcurl's symbols must not satisfy look-ups of anything loaded later.
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) throw loadFailure(soname, "could not be loaded");
    CurlLibrary table;
    resolve(library, soname, "curl_global_init", table.globalInit);
    resolve(library, soname, "curl_easy_init", table.easyInit);
    resolve(library, soname, "curl_easy_cleanup", table.easyCleanup);
    resolve(library, soname, "curl_easy_setopt", table.easySetopt);
    resolve(library, soname, "curl_easy_getinfo", table.easyGetinfo);
    resolve(library, soname, "curl_easy_perform", table.easyPerform);
    resolve(library, soname, "curl_easy_strerror", table.easyStrerror);
    resolve(library, soname, "curl_slist_append", table.slistAppend);
    resolve(library, soname, "curl_slist_free_all", table.slistFreeAll);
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
