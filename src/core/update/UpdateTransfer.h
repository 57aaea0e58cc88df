#pragma once

#include <chrono>
#include <exception>
#include <functional>

#include "core/platform/HttpClient.h"
#include "core/platform/Url.h"

// What the feed fetcher and the artifact downloader share: the request they send, the response
// they accept, and carrying a failure out of the client's streaming callbacks.
namespace vintrel::update_transfer {

// A GET of url with one Accept header that ends once nothing arrives for idleTimeout, or at the
// latest after ceiling, however steadily bytes arrive. The client's own size cap is set far above
// every cap of ours, so that ours always decide and theirs is only a backstop.
HttpRequest request(const Url& url, const char* accept, std::chrono::milliseconds idleTimeout,
                    std::chrono::milliseconds ceiling);

// Status exactly 200 and a final URL that parses, is https and carries no user or password.
bool isAcceptableResponse(const HttpResponseHead& head);

// Errors may not unwind through the client's C callbacks: a callback runs its body inside guard(),
// which keeps the first error and answers false to stop the transfer; run() then throws that error
// in place of the client's "aborted" error.
class StreamFailure {
public:
    bool guard(const std::function<void()>& body) noexcept;
    template <typename Function>
    auto run(Function&& transfer) {
        try {
            auto result = transfer();
            rethrowIfFailed();
            return result;
        } catch (...) {
            rethrowIfFailed();
            throw;
        }
    }
    // Throws the kept error, if any.
    void rethrowIfFailed() const;

private:
    std::exception_ptr error_;
};

}  // namespace vintrel::update_transfer
