#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/platform/UserDefaults.h"
#include "core/update/UpdateManifest.h"
#include "support/TestSigningKey.h"

namespace httplib {
class Server;
}

namespace vintrel::test {

class TestCertificateAuthority;

// An update feed on 127.0.0.1: HTTPS with a certificate of the given test CA, plus a plain-HTTP twin
// on another port to redirect to. It signs the manifests it publishes with a key made at test time
// and can misbehave: any status, a redirect, no announced length, or an announced length that lies.
class FakeUpdateFeed {
public:
    static constexpr const char* kFeedPath = "/vintrel-host/appcast.json";

    explicit FakeUpdateFeed(TestCertificateAuthority& ca);
    ~FakeUpdateFeed();
    FakeUpdateFeed(const FakeUpdateFeed&) = delete;
    FakeUpdateFeed& operator=(const FakeUpdateFeed&) = delete;

    // "https://127.0.0.1:<port><path>" and the plain-HTTP twin's "http://127.0.0.1:<port><path>".
    std::string url(const std::string& path) const;
    std::string plainURL(const std::string& path) const;
    std::string feedURL() const { return url(kFeedPath); }
    const TestSigningKey& key() const noexcept { return key_; }

    // What one path answers, on both servers.
    struct Route {
        int status = 200;
        Bytes body;
        std::string contentType = "application/octet-stream";
        // Sent without a length (chunked) instead of with its true length.
        bool chunked = false;
        // Announced as Content-Length instead of the true length; a body shorter than this is cut off
        // there (the connection closes), a longer one is sent only up to it.
        std::optional<std::uint64_t> announcedLength;
        // Answer 302 with this Location instead.
        std::optional<std::string> redirectTo;
    };
    void route(const std::string& path, Route route);

    // Serves artifact at "/artifacts/VintrelHost-<version>.zip" and, at the feed path, the manifest
    // naming it, signed with key().
    UpdateManifest publish(const std::string& version, const Bytes& artifact,
                           UpdateChannelConfig::Channel channel = UpdateChannelConfig::Channel::stable,
                           std::optional<std::string> minimumSystemVersion = std::nullopt);
    // Serves manifest as it is at the feed path.
    void serveManifest(const UpdateManifest& manifest);

    // Requests received for path on either server.
    std::size_t requestCount(const std::string& path) const;

private:
    void start(httplib::Server& server, int& port, std::thread& thread);

    TestSigningKey key_;
    std::unique_ptr<httplib::Server> tls_;
    std::unique_ptr<httplib::Server> plain_;
    int tlsPort_ = 0;
    int plainPort_ = 0;
    std::thread tlsThread_;
    std::thread plainThread_;
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::map<std::string, std::size_t> counts_;
};

}  // namespace vintrel::test
