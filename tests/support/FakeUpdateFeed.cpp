/*
 * Serves a fake update feed on loopback from two httplib servers, one over TLS and one plain,
 * which share one route table and one request count guarded by mutex_. Each server gets the same
 * catch-all GET handler from start, is bound to a free port and listens on its own thread until
 * the destructor stops and joins it. publish registers an artifact route and then a signed
 * manifest pointing at it over HTTPS, so tests call it after construction and before the client
 * fetches feedURL().
 */
#include "support/FakeUpdateFeed.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "core/platform/Crypto.h"
#include "support/TestCertificateAuthority.h"
#include "support/WaitUntil.h"

namespace vintrel::test {

FakeUpdateFeed::FakeUpdateFeed(TestCertificateAuthority& ca) {
    const auto issued = ca.issueServerCertificate({"127.0.0.1", "localhost"});
    tls_ = std::make_unique<httplib::SSLServer>(issued.certificateFile.c_str(), issued.keyFile.c_str());
    if (!tls_->is_valid()) throw std::runtime_error("fake update feed: TLS set-up failed");
    plain_ = std::make_unique<httplib::Server>();
    start(*tls_, tlsPort_, tlsThread_);
    start(*plain_, plainPort_, plainThread_);
}

FakeUpdateFeed::~FakeUpdateFeed() {
    // Each server is polled every 10 ms for up to 5 s until it runs, then stopped.
    for (auto* server : {tls_.get(), plain_.get()}) {
        // stop() only reaches a server that already runs its accept loop.
        waitUntil([&] { return server->is_running(); }, std::chrono::seconds(5), std::chrono::milliseconds(10));
        server->stop();
    }
    // Both joins come after both stops, so each listen_after_bind has returned.
    tlsThread_.join();
    plainThread_.join();
}

void FakeUpdateFeed::start(httplib::Server& server, int& port, std::thread& thread) {
    server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        Route route;
        {
            std::lock_guard lock(mutex_);
            // The count rises before the lookup, so requests for unrouted paths are counted too.
            ++counts_[request.path];
            const auto found = routes_.find(request.path);
            if (found == routes_.end()) {
                response.status = 404;
                return;
            }
            // The route is copied under the lock so the response is built without holding it.
            route = found->second;
        }
        response.status = route.status;
        // A redirect overrides the route's status with 302 and sends no body.
        if (route.redirectTo) {
            response.status = 302;
            response.set_header("Location", *route.redirectTo);
            return;
        }
        // The body moves into a shared_ptr that each provider lambda holds, keeping it alive while
        // httplib streams after the handler returns.
        auto body = std::make_shared<Bytes>(std::move(route.body));
        if (route.chunked) {
            response.set_chunked_content_provider(route.contentType, [body](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= body->size()) {
                    sink.done();
                    return true;
                }
                // Pieces are at most 16384 bytes; a 40000-byte body goes as 16384, 16384 and 7232,
                // then done() on the next call.
                const std::size_t size = std::min<std::size_t>(16384, body->size() - offset);
                return sink.write(reinterpret_cast<const char*>(body->data() + offset), size);
            });
            return;
        }
        // With an announced length of 100 and a 60-byte body, the provider writes 60 bytes and
        // then returns false; with 40 announced, httplib asks for only 40 bytes, so the rest is
        // never sent.
        const std::uint64_t length = route.announcedLength.value_or(body->size());
        // An empty body goes out as plain empty content rather than through a provider.
        if (length == 0) {
            response.set_content("", route.contentType);
            return;
        }
        response.set_content_provider(static_cast<std::size_t>(length), route.contentType,
                                      [body](std::size_t offset, std::size_t size, httplib::DataSink& sink) {
                                          // Past the real body the stream ends early: the client sees a cut.
                                          if (offset >= body->size()) return false;
                                          const std::size_t piece = std::min({size, body->size() - offset, std::size_t{16384}});
                                          return sink.write(reinterpret_cast<const char*>(body->data() + offset), piece);
                                      });
    });
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("fake update feed: no port");
    // The thread holds server by reference; the server is owned by a member that outlives the
    // thread, because the destructor joins the thread first.
    thread = std::thread([&server] { server.listen_after_bind(); });
}

std::string FakeUpdateFeed::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(tlsPort_) + path;
}

std::string FakeUpdateFeed::plainURL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(plainPort_) + path;
}

void FakeUpdateFeed::route(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
}

UpdateManifest FakeUpdateFeed::publish(const std::string& version, const Bytes& artifact,
                                       UpdateChannelConfig::Channel channel,
                                       std::optional<std::string> minimumSystemVersion) {
    const std::string path = "/artifacts/VintrelHost-" + version + ".zip";
    Route artifactRoute;
    artifactRoute.body = artifact;
    route(path, std::move(artifactRoute));
    // The manifest names the artifact by its HTTPS URL, its lowercase hex SHA-256 and its byte
    // size, and is signed with key_ before being served.
    const auto manifest = key_.signManifest(UpdateManifest{1, channel, version, url(path),
                                                           crypto::hexLower(crypto::sha256(artifact)),
                                                           static_cast<std::int64_t>(artifact.size()), "",
                                                           std::move(minimumSystemVersion)});
    serveManifest(manifest);
    return manifest;
}

void FakeUpdateFeed::serveManifest(const UpdateManifest& manifest) {
    const std::string json = manifest.toJson().dump();
    Route manifestRoute;
    manifestRoute.body = Bytes(json.begin(), json.end());
    manifestRoute.contentType = "application/json";
    route(kFeedPath, std::move(manifestRoute));
}

std::size_t FakeUpdateFeed::requestCount(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto found = counts_.find(path);
    // A path never requested counts 0.
    return found == counts_.end() ? 0 : found->second;
}

}  // namespace vintrel::test
