/*
 * Runs HTTP requests through libcurl's CurlLibrary table, one fresh easy handle per call with the
 * client's mutex held for the whole transfer. stream() configures the handle and points curl's
 * header, body and progress callbacks at a stack Transfer that gathers the response head, counts
 * body bytes against the request's cap and tracks idle time. The head reaches the handler once,
 * before the first body bytes or after the transfer when no body came. send() is stream() with a
 * handler appending every piece to the body.
 */
#include "core/platform/CurlHttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "BuildSettings.h"
#include "core/platform/AsciiText.h"
#include "core/platform/CurlLibrary.h"
#include "core/platform/Error.h"

namespace vintrel {
namespace {

// The cleanup function comes from the CurlLibrary table rather than a direct libcurl symbol;
// ListFree does the same for header lists.
struct EasyFree {
    void (*cleanup)(CURL*);
    void operator()(CURL* handle) const { cleanup(handle); }
};
struct ListFree {
    void (*freeAll)(curl_slist*);
    void operator()(curl_slist* list) const { freeAll(list); }
};

// Strips spaces, tabs, CR and LF from both ends; a line made only of those gives an empty string.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// State shared with curl's callbacks during one transfer.
struct Transfer {
    const CurlLibrary* curl = nullptr;
    CURL* handle = nullptr;
    const HttpRequest* request = nullptr;
    const HttpStreamHandler* handler = nullptr;
    HttpResponseHead head;
    bool headDelivered = false;
    // received never exceeds request->maxResponseBytes, which keeps the subtraction in onBody from
    // wrapping.
    std::size_t received = 0;
    bool overCap = false;
    bool abortedByReceiver = false;
    // Idle limit: the byte counts last seen and when they last changed.
    curl_off_t lastDownloaded = 0;
    curl_off_t lastUploaded = 0;
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    bool idleTimedOut = false;

    // Hands the head over once, before the first body bytes (or at the end when there are none).
    bool deliverHead() {
        if (headDelivered) return true;
        // Marked before onHead runs, so a refused head is not offered again; the check after the
        // transfer then passes, while abortedByReceiver carries the refusal.
        headDelivered = true;
        long status = 0;
        curl->easyGetinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        head.status = static_cast<int>(status);
        char* url = nullptr;
        if (curl->easyGetinfo(handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) head.finalUrl = url;
        curl_off_t length = -1;
        // curl reports -1 when the length is unknown; expectedContentLength then keeps its
        // default.
        if (curl->easyGetinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
            head.expectedContentLength = static_cast<std::uint64_t>(length);
        }
        if (handler->onHead && !handler->onHead(head)) {
            abortedByReceiver = true;
            return false;
        }
        return true;
    }
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    transfer->lastActivity = std::chrono::steady_clock::now();  // header bytes are not in the counts
    const std::string line(data, size * count);
    // Lines without a colon, such as the blank line ending a head, are dropped; returning the full
    // size tells curl the line was taken.
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response begins (after a redirect or an interim 1xx): only the last one counts.
        transfer->head.headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string::npos) {
        transfer->head.headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const std::size_t length = size * count;
    if (!transfer->deliverHead()) return CURL_WRITEFUNC_ERROR;
    // Nothing past the cap is ever handed on: the piece that would cross it ends the transfer.
    if (length > transfer->request->maxResponseBytes - transfer->received) {
        // The comparison is a subtraction so it cannot overflow: with a cap of 100 and 90
        // received, a 20-byte piece exceeds the 10 left and lands here.
        transfer->overCap = true;
        return CURL_WRITEFUNC_ERROR;
    }
    transfer->received += length;
    if (transfer->handler->onData && !transfer->handler->onData(reinterpret_cast<const std::uint8_t*>(data), length)) {
        transfer->abortedByReceiver = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

// Ends the transfer once no byte moved for the request's idle limit. curl calls this at least about
// once a second, also while nothing arrives.
int onProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(context);
    const auto now = std::chrono::steady_clock::now();
    if (downloaded != transfer->lastDownloaded || uploaded != transfer->lastUploaded) {
        transfer->lastDownloaded = downloaded;
        transfer->lastUploaded = uploaded;
        transfer->lastActivity = now;
        return 0;
    }
    // Installed only when request->idleTimeout has a value, so the dereference has one; a nonzero
    // return makes curl abort the transfer.
    if (now - transfer->lastActivity < *transfer->request->idleTimeout) return 0;
    transfer->idleTimedOut = true;
    return 1;
}

// One header line for curl; an empty value needs the "Name;" form or curl drops the header.
std::string headerLine(const std::string& name, const std::string& value) {
    return value.empty() ? name + ";" : name + ": " + value;
}

}  // namespace

CurlHttpClient::CurlHttpClient() : CurlHttpClient(Options{}) {}

CurlHttpClient::CurlHttpClient(Options options) : options_(std::move(options)) {}

HttpResponse CurlHttpClient::send(const HttpRequest& request) {
    HttpResponse response;
    HttpStreamHandler collector;
    collector.onData = [&response](const std::uint8_t* data, std::size_t size) {
        response.body.insert(response.body.end(), data, data + size);
        return true;
    };
    // Assigns only the head part of response, keeping the body the collector filled.
    static_cast<HttpResponseHead&>(response) = stream(request, collector);
    return response;
}

HttpResponseHead CurlHttpClient::stream(const HttpRequest& request, const HttpStreamHandler& handler) {
    const CurlLibrary& curl = CurlLibrary::shared();
    // easy is declared after the lock, so the handle is cleaned up before the lock is released.
    const std::lock_guard lock(mutex_);
    const std::unique_ptr<CURL, EasyFree> easy(curl.easyInit(), EasyFree{curl.easyCleanup});
    if (!easy) throw SystemError("curl", CURLE_FAILED_INIT, curl.easyStrerror(CURLE_FAILED_INIT));
    CURL* handle = easy.get();

    Transfer transfer;
    transfer.curl = &curl;
    transfer.handle = handle;
    transfer.request = &request;
    transfer.handler = &handler;

    curl_slist* rawHeaders = nullptr;
    bool hasExpect = false;
    for (const auto& [name, value] : request.headers) {
        rawHeaders = curl.slistAppend(rawHeaders, headerLine(name, value).c_str());
        if (ascii::equalIgnoringCase(name, "Expect")) hasExpect = true;
    }
    // No "Expect: 100-continue" round trip for bodies; servers answer the whole request at once.
    if (!hasExpect) rawHeaders = curl.slistAppend(rawHeaders, "Expect:");
    const std::unique_ptr<curl_slist, ListFree> headers(rawHeaders, ListFree{curl.slistFreeAll});

    // errorText lives in this frame through easyPerform, the whole time curl may write to it.
    char errorText[CURL_ERROR_SIZE] = {};
    const std::string userAgent = std::string("VintrelHost/") + build::kVersion;
    curl.easySetopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl.easySetopt(handle, CURLOPT_URL, request.url.c_str());
    // Both the first URL and every redirect are limited to http and https.
    curl.easySetopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easySetopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl.easySetopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl.easySetopt(handle, CURLOPT_MAXREDIRS, options_.maxRedirects);
    // Stops curl from using signals, as needed when transfers run on threads other than the main
    // one.
    curl.easySetopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl.easySetopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.easySetopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options_.caFile) curl.easySetopt(handle, CURLOPT_CAINFO, options_.caFile->c_str());
    curl.easySetopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    // The connect bound is the smaller of the two limits: an idle limit of 30 s with a timeout of
    // 10 s connects for at most 10 s.
    if (request.idleTimeout) {
        // Connecting moves no counted byte: it gets the idle limit as its own bound.
        curl.easySetopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::min(*request.idleTimeout, request.timeout).count()));
        curl.easySetopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl.easySetopt(handle, CURLOPT_XFERINFODATA, &transfer);
        curl.easySetopt(handle, CURLOPT_NOPROGRESS, 0L);
    }
    curl.easySetopt(handle, CURLOPT_USERAGENT, userAgent.c_str());
    // The empty string asks curl to offer every encoding it supports and to decode the body before
    // onBody sees it.
    curl.easySetopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl.easySetopt(handle, CURLOPT_HTTPHEADER, headers.get());
    // Lets curl refuse a response whose announced size is over the cap; onBody still enforces it
    // on the bytes that arrive.
    curl.easySetopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxResponseBytes));
    curl.easySetopt(handle, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl.easySetopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl.easySetopt(handle, CURLOPT_WRITEFUNCTION, onBody);
    curl.easySetopt(handle, CURLOPT_WRITEDATA, &transfer);

    if (request.method == "GET") {
        curl.easySetopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl.easySetopt(handle, CURLOPT_NOBODY, 1L);
    } else {
        if (request.method != "POST") curl.easySetopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // POST always gets a body, even an empty one; another method gets one only when
        // request.body has bytes. curl does not copy POSTFIELDS, so request.body must outlive
        // easyPerform, as the reference ensures.
        if (request.method == "POST" || !request.body.empty()) {
            curl.easySetopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            const char* body = request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data());
            curl.easySetopt(handle, CURLOPT_POSTFIELDS, body);
        }
    }

    const CURLcode result = curl.easyPerform(handle);
    // overCap and abortedByReceiver both come from CURL_WRITEFUNC_ERROR, so the flags, not result,
    // tell which ended the transfer.
    if (transfer.overCap || result == CURLE_FILESIZE_EXCEEDED) {
        throw SystemError("curl", CURLE_FILESIZE_EXCEEDED,
                          "The response is larger than " + std::to_string(request.maxResponseBytes) + " bytes.");
    }
    // The idle abort comes back from curl as a callback abort, so this flag is checked before
    // result to give the idle message.
    if (transfer.idleTimedOut) {
        throw SystemError("curl", CURLE_OPERATION_TIMEDOUT,
                          "Operation timed out: nothing was received for " +
                              std::to_string(request.idleTimeout->count()) + " milliseconds.");
    }
    if (transfer.abortedByReceiver) {
        throw SystemError("curl", CURLE_ABORTED_BY_CALLBACK, "The transfer was cancelled by its receiver.");
    }
    if (result != CURLE_OK) {
        throw SystemError("curl", result, errorText[0] != '\0' ? errorText : curl.easyStrerror(result));
    }
    // Covers transfers that delivered no body bytes, such as HEAD or an empty response, where
    // onBody never handed the head over.
    if (!transfer.deliverHead()) {
        throw SystemError("curl", CURLE_ABORTED_BY_CALLBACK, "The transfer was cancelled by its receiver.");
    }
    return transfer.head;
}

}  // namespace vintrel
