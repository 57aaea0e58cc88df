#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/platform/HttpClient.h"

namespace httplib {
class Server;
}

namespace vintrel::test {

class TestCertificateAuthority;

// One request as the fake control plane received it.
struct RecordedRequest {
    std::string method;
    std::string path;  // without the query
    HttpHeaders headers;
    std::string body;

    // The first header of that name, compared case-insensitively.
    std::optional<std::string> header(const std::string& name) const;
};

// What the fake answers to one method and path.
struct ScriptedResponse {
    int status = 200;
    std::string body{};
    std::string contentType = "application/json";
    HttpHeaders headers{};
    // Sent with chunked transfer encoding (no Content-Length), in pieces of this many bytes; 0: whole.
    std::size_t chunkSize = 0;
    // With chunkSize: the pause before each piece after the first (a slow but live line).
    std::chrono::milliseconds chunkInterval{0};
    // With chunkSize: once this many bytes are out, nothing more is sent for stallFor (a stalled line;
    // the wait ends early when the fake is destroyed).
    std::size_t stallAfterBytes = 0;
    std::chrono::milliseconds stallFor{0};
};

// A control plane on 127.0.0.1 (any free port) that answers scripted responses and records every
// request. Unscripted requests get 404 with {"error":"not scripted"}.
class FakeControlPlane {
public:
    // Plain HTTP.
    FakeControlPlane();
    // HTTPS with a certificate issued by ca for 127.0.0.1 and localhost.
    explicit FakeControlPlane(TestCertificateAuthority& ca);
    ~FakeControlPlane();
    FakeControlPlane(const FakeControlPlane&) = delete;
    FakeControlPlane& operator=(const FakeControlPlane&) = delete;

    // "http(s)://<host>:<port>" with no trailing slash.
    std::string baseUrl(const std::string& host = "127.0.0.1") const;

    // Answers every later method+path request with response (replacing an earlier script).
    void respond(const std::string& method, const std::string& path, ScriptedResponse response);

    std::vector<RecordedRequest> requests() const;

private:
    void start();

    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable stopping_;
    bool stopped_ = false;
    std::map<std::pair<std::string, std::string>, ScriptedResponse> script_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace vintrel::test
