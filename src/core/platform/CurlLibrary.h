#pragma once

// The header gives the types and constants only: every function is called through the table below.
#include <curl/curl.h>

namespace vintrel {

// The libcurl functions CurlHttpClient calls, resolved at run time. libcurl and the two dozen libraries
// it needs (TLS, Kerberos, HTTP/2, SSH, ...) cost memory from the start although a host at rest makes
// no request, so they are mapped only when the first request is made. Once loaded, a library stays
// loaded for the life of the process: the pointers are never invalidated.
class CurlLibrary {
public:
    // libcurl's functions of the same names (curl_global_init, curl_easy_init, ...); all set in a
    // table that load() or shared() returned.
    CURLcode (*globalInit)(long flags) = nullptr;
    CURL* (*easyInit)() = nullptr;
    void (*easyCleanup)(CURL* handle) = nullptr;
    CURLcode (*easySetopt)(CURL* handle, CURLoption option, ...) = nullptr;
    CURLcode (*easyGetinfo)(CURL* handle, CURLINFO info, ...) = nullptr;
    CURLcode (*easyPerform)(CURL* handle) = nullptr;
    const char* (*easyStrerror)(CURLcode code) = nullptr;
    curl_slist* (*slistAppend)(curl_slist* list, const char* text) = nullptr;
    void (*slistFreeAll)(curl_slist* list) = nullptr;

    // The process's table of libcurl.so.4, loaded and globally initialised on the first call; safe
    // from any thread. Throws SystemError("curl", CURLE_FAILED_INIT) when the library or one of its
    // functions is missing, and tries again on the next call.
    static const CurlLibrary& shared();

    // Loads the library soname and resolves every function, without initialising it. Throws
    // SystemError("curl", CURLE_FAILED_INIT) naming soname and the loader's reason on failure.
    static CurlLibrary load(const char* soname);
};

}  // namespace vintrel
