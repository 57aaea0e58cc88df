#include "support/FakeControlPlane.h"

#include <httplib.h>
#include <strings.h>

#include <chrono>
#include <stdexcept>

#include "support/TestCertificateAuthority.h"
#include "support/WaitUntil.h"

namespace vintrel::test {

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        // Returns the first match, so a repeated header gives its earliest value.
        if (::strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return std::nullopt;
}

FakeControlPlane::FakeControlPlane() : server_(std::make_unique<httplib::Server>()) { start(); }

FakeControlPlane::FakeControlPlane(TestCertificateAuthority& ca) : tls_(true) {
    const auto issued = ca.issueServerCertificate({"127.0.0.1", "localhost"});
    server_ = std::make_unique<httplib::SSLServer>(issued.certificateFile.c_str(), issued.keyFile.c_str());
    if (!server_->is_valid()) throw std::runtime_error("fake control plane: TLS set-up failed");
    start();
}

void FakeControlPlane::start() {
    const httplib::Server::Handler handler = [this](const httplib::Request& request, httplib::Response& response) {
        RecordedRequest recorded{request.method, request.path, {}, request.body};
        for (const auto& [name, value] : request.headers) recorded.headers.emplace_back(name, value);
        std::lock_guard lock(mutex_);
        // Recorded before the lookup, so unscripted requests appear in requests() too.
        requests_.push_back(std::move(recorded));
        const auto found = script_.find({request.method, request.path});
        if (found == script_.end()) {
            response.status = 404;
            response.set_content(R"({"error":"not scripted"})", "application/json");
            return;
        }
        response.status = found->second.status;
        for (const auto& [name, value] : found->second.headers) response.set_header(name, value);
        const ScriptedResponse& scripted = found->second;
        if (scripted.chunkSize == 0) {
            response.set_content(scripted.body, scripted.contentType);
            return;
        }
        // The script is captured by value because the provider runs after the handler returns,
        // when respond may already have replaced the entry.
        response.set_chunked_content_provider(
            scripted.contentType, [this, scripted](size_t offset, httplib::DataSink& sink) {
                if (offset > 0 && scripted.chunkInterval.count() > 0) std::this_thread::sleep_for(scripted.chunkInterval);
                // The stall needs an exact offset. With chunkSize 4 and stallAfterBytes 8 it comes
                // before the third piece, while 6 never matches; 0 never stalls, since offset must
                // be positive.
                if (offset > 0 && offset == scripted.stallAfterBytes) {
                    std::unique_lock lock(mutex_);
                    // Returning false ends the response early when the fake is being destroyed.
                    if (stopping_.wait_for(lock, scripted.stallFor, [this] { return stopped_; })) return false;
                }
                if (offset >= scripted.body.size()) {
                    sink.done();
                } else {
                    // substr shortens the last piece: a 10-byte body in pieces of 4 goes out as 4,
                    // 4 and 2 bytes.
                    const std::string piece = scripted.body.substr(offset, scripted.chunkSize);
                    sink.write(piece.data(), piece.size());
                }
                return true;
            });
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Delete(".*", handler);
    // Binding before listening gives the port at once, so baseUrl works as soon as the constructor
    // returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake control plane: no port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

FakeControlPlane::~FakeControlPlane() {
    {
        std::lock_guard lock(mutex_);
        // Set first, so a provider stalled in wait_for wakes and aborts instead of holding the
        // server for stallFor.
        stopped_ = true;
    }
    stopping_.notify_all();
    // stop() only reaches a server that already runs its accept loop.
    waitUntil([&] { return server_->is_running(); }, std::chrono::seconds(5), std::chrono::milliseconds(10));
    server_->stop();
    thread_.join();
}

std::string FakeControlPlane::baseUrl(const std::string& host) const {
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

void FakeControlPlane::respond(const std::string& method, const std::string& path, ScriptedResponse response) {
    std::lock_guard lock(mutex_);
    script_[{method, path}] = std::move(response);
}

std::vector<RecordedRequest> FakeControlPlane::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace vintrel::test
