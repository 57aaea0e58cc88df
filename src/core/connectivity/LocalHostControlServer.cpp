#include "core/connectivity/LocalHostControlServer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

#include <asio.hpp>

#include "core/connectivity/LocalHostControlRouter.h"
#include "core/connectivity/ProviderEnrollmentClient.h"
#include "core/platform/Base64.h"
#include "core/platform/BoundedJson.h"
#include "core/platform/CloseOnExec.h"
#include "core/platform/DeferAccept.h"
#include "core/platform/Error.h"
#include "core/platform/LibsecretSecretStore.h"
#include "core/platform/SecureRandom.h"

namespace vintrel {

namespace {

using asio::ip::tcp;

// The host answers every request before the server gives up on it. Its slowest answer is a pairing
// from the page: the claim at the control plane, then the keyring write (an update, then an add when
// no item was there), each keyring call bounded by the store's deadline. A Start waits for one
// keyring read.
static_assert(LocalHostControlServer::kServiceTimeout >
              ProviderEnrollmentClient::kDefaultTimeout + 2 * LibsecretSecretStore::kDefaultDeadline);

constexpr std::size_t kAccessTokenBytes = 32;
// After the answer is written the server keeps reading (and discarding) for at most this long, so that
// unread bytes from the peer do not turn the close into a reset that could destroy the answer in flight.
constexpr std::chrono::milliseconds kLingerAfterResponse{1'000};
// Pause before accepting again after the system refused an accept (out of descriptors, say).
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

std::string base64URLWithoutPadding(const Bytes& bytes) {
    std::string text = base64::encode(bytes);
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    text.erase(std::remove(text.begin(), text.end(), '='), text.end());
    return text;
}

SystemError systemErrorFrom(const std::error_code& code, const std::string& context) {
    return SystemError("errno", code.value(), context + ": " + code.message());
}

}  // namespace

struct LocalHostControlServer::Core {
    struct Connection;

    // Lets replies from other threads reach the server's thread while the server exists, and only then.
    struct ReplyGate {
        std::mutex mutex;
        Core* core = nullptr;
    };

    // The one answer a handled request is waiting for. Dropping it unanswered closes the connection.
    class PendingResponse {
    public:
        PendingResponse(std::shared_ptr<ReplyGate> gate, std::weak_ptr<Connection> connection)
            : gate_(std::move(gate)), connection_(std::move(connection)) {}
        PendingResponse(const PendingResponse&) = delete;
        PendingResponse& operator=(const PendingResponse&) = delete;
        ~PendingResponse() {
            if (!answered_.exchange(true)) deliver(std::nullopt);
        }

        // A status answer is encoded on the server's thread, once for all the requests it answers.
        using Outgoing = std::variant<HTTPResponse, LocalHostControlStatusAnswer>;

        void answer(Outgoing response) {
            if (!answered_.exchange(true)) deliver(std::move(response));
        }

    private:
        void deliver(std::optional<Outgoing> response) {
            std::lock_guard guard(gate_->mutex);
            if (gate_->core == nullptr) return;
            asio::post(gate_->core->io, [connection = connection_, response = std::move(response)]() mutable {
                const auto alive = connection.lock();
                if (!alive) return;
                if (response) {
                    std::visit([&alive](auto& outgoing) { alive->send(std::move(outgoing)); }, *response);
                } else {
                    alive->close();
                }
            });
        }

        std::shared_ptr<ReplyGate> gate_;
        std::weak_ptr<Connection> connection_;
        std::atomic<bool> answered_{false};
    };

    struct Connection : std::enable_shared_from_this<Connection> {
        enum class Phase { reading, handling, writing, lingering, closed };

        Connection(Core& core, tcp::socket socket)
            : core(core), socket(std::move(socket)), timer(core.io), chunk(kReadChunkBytes) {}

        // Evictable connections hold a slot without a request being served on them or waiting unread
        // in the socket (a request on its way in is not idle).
        bool evictable() const {
            std::error_code ignored;
            return phase == Phase::lingering || (phase == Phase::reading && socket.available(ignored) == 0);
        }

        void begin() {
            armTimer(core.options.idleReadTimeout);
            read();
        }

        void armTimer(std::chrono::milliseconds after) {
            timer.expires_after(after);
            const auto generation = ++timerGeneration;
            timer.async_wait([self = shared_from_this(), generation](const std::error_code& error) {
                // A wait that completed just as the timer was re-armed or disarmed is not a time-out.
                if (error || generation != self->timerGeneration) return;
                self->close();
            });
        }

        void disarmTimer() {
            ++timerGeneration;
            timer.cancel();
        }

        void read() {
            socket.async_read_some(asio::buffer(chunk),
                                   [self = shared_from_this()](const std::error_code& error, std::size_t count) {
                                       self->received(error, count);
                                   });
        }

        void received(const std::error_code& error, std::size_t count) {
            if (phase == Phase::lingering) {
                if (error) {
                    close();
                } else {
                    read();
                }
                return;
            }
            if (phase != Phase::reading) return;
            buffer.append(chunk.data(), count);
            if (buffer.size() > kMaximumBufferedBytes || HTTPRequest::declaresOversizedBody(buffer)) {
                send(HTTPResponse::text(413, "Request too large"));
                return;
            }
            if (auto request = HTTPRequest::parseIfComplete(buffer)) {
                phase = Phase::handling;
                // A host that never answers must not pin the slot: the request is closed unanswered.
                armTimer(core.options.serviceTimeout);
                buffer.clear();
                core.handle(shared_from_this(), std::move(*request));
                return;
            }
            if (error) {  // the peer finished sending, or the connection failed: no answer
                close();
                return;
            }
            if (count > 0) armTimer(core.options.idleReadTimeout);
            read();
        }

        void send(HTTPResponse response) { sendBytes(std::make_shared<const std::string>(response.wireBytes())); }

        // Writes the shared bytes as they are; no copy per connection.
        void send(LocalHostControlStatusAnswer answer) { sendBytes(answer.wireBytes()); }

        void sendBytes(std::shared_ptr<const std::string> bytes) {
            if (phase == Phase::closed || phase == Phase::writing || phase == Phase::lingering) return;
            phase = Phase::writing;
            armTimer(core.options.idleReadTimeout);  // a peer that never reads cannot pin the slot
            outgoing = std::move(bytes);
            asio::async_write(socket, asio::buffer(*outgoing),
                              [self = shared_from_this()](const std::error_code& error, std::size_t) {
                                  self->outgoing.reset();
                                  if (error || self->phase == Phase::closed) {
                                      self->close();
                                      return;
                                  }
                                  std::error_code ignored;
                                  self->socket.shutdown(tcp::socket::shutdown_send, ignored);
                                  self->phase = Phase::lingering;
                                  self->armTimer(kLingerAfterResponse);
                                  self->read();
                                  self->core.slotMayHaveFreed();  // an answered connection can make room
                              });
        }

        void close() {
            if (phase == Phase::closed) return;
            phase = Phase::closed;
            disarmTimer();
            std::error_code ignored;
            socket.close(ignored);
            core.forget(this);
        }

        Core& core;
        tcp::socket socket;
        asio::steady_timer timer;
        std::vector<char> chunk;
        std::string buffer;
        std::shared_ptr<const std::string> outgoing;
        Phase phase = Phase::reading;
        std::uint64_t timerGeneration = 0;
    };

    Core(SnapshotProvider snapshotProvider, ActionHandler actionHandler, Options options)
        : snapshotProvider(std::move(snapshotProvider)),
          actionHandler(std::move(actionHandler)),
          options(std::move(options)),
          work(asio::make_work_guard(io)),
          gate(std::make_shared<ReplyGate>()) {
        if (!this->options.randomSource) this->options.randomSource = secureRandomBytes;
        gate->core = this;
    }

    // Draws the token once; a generator failure leaves it empty and is reported to the caller.
    void drawAccessTokenIfNeeded() {
        if (!accessToken.empty()) return;
        const Bytes bytes = options.randomSource(kAccessTokenBytes);
        if (bytes.size() != kAccessTokenBytes) {
            throw SystemError("random", 0, "The secure random generator returned too few bytes");
        }
        accessToken = base64URLWithoutPadding(bytes);
    }

    void accept(const std::shared_ptr<tcp::acceptor>& listener) {
        listener->async_accept([this, listener](const std::error_code& error, tcp::socket socket) {
            if (!listener->is_open() || error == asio::error::operation_aborted) return;
            if (error) {
                retryAccept(listener);
                return;
            }
            if (!admit(socket)) {
                waitingSocket.emplace(std::move(socket));
                parkedListener = listener;
                return;
            }
            acceptWhenRoom(listener);
        });
    }

    // Accepts the next connection once it can have a slot. While every slot serves a request the
    // newcomers wait in the system's listen queue rather than being turned away; a slot that frees,
    // or a connection that has been answered, lets them in.
    void acceptWhenRoom(const std::shared_ptr<tcp::acceptor>& listener) {
        const bool room = connections.size() < options.maximumConnections ||
                          std::any_of(connections.begin(), connections.end(),
                                      [](const auto& connection) { return connection->evictable(); });
        if (room) {
            accept(listener);
        } else {
            parkedListener = listener;
        }
    }

    // Lets in the connection that waits for a slot, then accepts again. Re-entered (through forget)
    // while it makes room, it finds nothing parked and returns.
    void slotMayHaveFreed() {
        if (!parkedListener) return;
        const auto listener = std::move(parkedListener);
        parkedListener.reset();
        if (waitingSocket) {
            tcp::socket socket = std::move(*waitingSocket);
            waitingSocket.reset();
            if (!admit(socket)) {
                waitingSocket.emplace(std::move(socket));
                parkedListener = listener;
                return;
            }
        }
        if (listener->is_open()) acceptWhenRoom(listener);
    }

    void retryAccept(const std::shared_ptr<tcp::acceptor>& listener) {
        auto delay = std::make_shared<asio::steady_timer>(io, kAcceptRetryDelay);
        delay->async_wait([this, listener, delay](const std::error_code&) {
            if (listener->is_open()) accept(listener);
        });
    }

    // Over the cap, a connection without a request in service makes room: one already answered first
    // (its peer has what it asked for), else the one that has held a slot longest. False, leaving the
    // socket as it is, when every slot serves a request.
    bool admit(tcp::socket& socket) {
        try {
            setCloseOnExec(socket.native_handle());
        } catch (const SystemError&) {
            std::error_code ignored;
            socket.close(ignored);  // never hand an inheritable socket on; the peer sees the close
            return true;
        }
        if (connections.size() >= options.maximumConnections) {
            auto victim = std::find_if(connections.begin(), connections.end(), [](const auto& connection) {
                return connection->phase == Connection::Phase::lingering;
            });
            if (victim == connections.end()) {
                victim = std::find_if(connections.begin(), connections.end(),
                                      [](const auto& connection) { return connection->evictable(); });
            }
            if (victim == connections.end()) return false;
            const auto evicted = *victim;  // keeps it alive while it takes itself out of the list
            evicted->close();
        }
        auto connection = std::make_shared<Connection>(*this, std::move(socket));
        connections.push_back(connection);
        connection->begin();
        return true;
    }

    void forget(Connection* connection) {
        connections.remove_if([connection](const auto& held) { return held.get() == connection; });
        slotMayHaveFreed();
    }

    std::shared_ptr<PendingResponse> pending(const std::shared_ptr<Connection>& connection) {
        return std::make_shared<PendingResponse>(gate, connection);
    }

    void perform(const std::shared_ptr<Connection>& connection, LocalHostControlAction action) {
        auto reply = pending(connection);
        try {
            actionHandler(std::move(action), [reply](LocalHostControlActionResult result) {
                reply->answer(HTTPResponse::encodable(200, result));
            });
        } catch (...) {
            // A throwing handler leaves no answer; the connection closes when its reply is dropped.
        }
    }

    // Carries out what the router decided: an answer now, or the host's answer when it comes.
    void handle(const std::shared_ptr<Connection>& connection, const HTTPRequest& request) {
        auto route = LocalHostControlRouter::route(request, accessToken);
        if (auto* response = std::get_if<HTTPResponse>(&route)) return connection->send(std::move(*response));
        if (auto* action = std::get_if<LocalHostControlAction>(&route)) return perform(connection, std::move(*action));
        auto reply = pending(connection);
        try {
            snapshotProvider([reply](LocalHostControlStatusAnswer answer) { reply->answer(std::move(answer)); });
        } catch (...) {
            // As for actions: the dropped reply closes the connection.
        }
    }

    SnapshotProvider snapshotProvider;
    ActionHandler actionHandler;
    Options options;
    std::string accessToken;  // written under `lock` before the first listener exists, then fixed

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::shared_ptr<ReplyGate> gate;
    std::thread thread;

    mutable std::mutex lock;  // guards listener and readyURL
    std::shared_ptr<tcp::acceptor> listener;
    std::optional<std::string> readyURL;

    std::list<std::shared_ptr<Connection>> connections;  // server thread only; oldest first
    // Server thread only: while every slot serves a request, the listener waits here (and perhaps one
    // connection it had already accepted), and the rest wait in the system's listen queue.
    std::shared_ptr<tcp::acceptor> parkedListener;
    std::optional<tcp::socket> waitingSocket;
};

LocalHostControlServer::LocalHostControlServer(SnapshotProvider snapshotProvider, ActionHandler actionHandler)
    : LocalHostControlServer(std::move(snapshotProvider), std::move(actionHandler), Options{}) {}

LocalHostControlServer::LocalHostControlServer(SnapshotProvider snapshotProvider, ActionHandler actionHandler,
                                               Options options)
    : core_(std::make_unique<Core>(std::move(snapshotProvider), std::move(actionHandler), std::move(options))) {
    try {
        core_->drawAccessTokenIfNeeded();
    } catch (...) {
        // No token yet; start() draws again and refuses to listen if that fails too.
    }
    core_->thread = std::thread([core = core_.get()] { core->io.run(); });
}

LocalHostControlServer::~LocalHostControlServer() {
    stop();
    {
        std::lock_guard guard(core_->gate->mutex);
        core_->gate->core = nullptr;
    }
    core_->work.reset();
    core_->io.stop();
    core_->thread.join();
    // The thread has ended: the connections can be closed from here.
    core_->connections.clear();
}

void LocalHostControlServer::start() {
    std::lock_guard guard(core_->lock);
    if (core_->listener) return;
    core_->drawAccessTokenIfNeeded();

    auto listener = std::make_shared<tcp::acceptor>(core_->io);
    std::error_code error;
    listener->open(tcp::v4(), error);
    if (error) throw systemErrorFrom(error, "Cannot open the control listener");
    setCloseOnExec(listener->native_handle());
    deferAcceptUntilData(listener->native_handle(), core_->options.acceptWithoutDataAfter);  // best effort
    listener->bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), error);
    if (error) throw systemErrorFrom(error, "Cannot bind the control listener to 127.0.0.1");
    listener->listen(asio::socket_base::max_listen_connections, error);
    if (error) throw systemErrorFrom(error, "Cannot listen for control connections");
    const auto port = listener->local_endpoint(error).port();
    if (error) throw systemErrorFrom(error, "Cannot read the control listener's port");

    core_->listener = listener;
    core_->readyURL = "http://127.0.0.1:" + std::to_string(port) + "/#token=" + core_->accessToken;
    asio::post(core_->io, [core = core_.get(), listener] { core->accept(listener); });
}

void LocalHostControlServer::stop() {
    std::shared_ptr<tcp::acceptor> listener;
    {
        std::lock_guard guard(core_->lock);
        listener = std::move(core_->listener);
        core_->listener.reset();
        core_->readyURL.reset();
    }
    if (!listener) return;
    // Closing on the server's thread keeps the acceptor used by one thread only.
    asio::post(core_->io, [listener] {
        std::error_code ignored;
        listener->close(ignored);
    });
}

std::optional<std::string> LocalHostControlServer::browserURL() const {
    std::lock_guard guard(core_->lock);
    return core_->readyURL;
}

LocalHostControlServer::BenchmarkRerunBody LocalHostControlServer::parseBenchmarkRerunBody(std::string_view body) {
    static constexpr std::size_t kMaximumTests = 16;
    const BenchmarkRerunBody invalid{BenchmarkRerunBody::Kind::invalid, {}};
    if (body.empty()) body = "{}";
    if (body.size() > static_cast<std::size_t>(HTTPRequest::kMaximumBodyLength)) return invalid;
    const auto json = bounded_json::parse(body);
    if (!json.is_object()) return invalid;
    const auto tests = json.find("tests");
    if (tests == json.end() || tests->is_null()) return {BenchmarkRerunBody::Kind::all, {}};
    if (!tests->is_array()) return invalid;
    if (tests->empty()) return {BenchmarkRerunBody::Kind::all, {}};
    if (tests->size() > kMaximumTests) return invalid;
    std::vector<std::string> ids;
    for (const auto& entry : *tests) {
        if (!entry.is_string()) return invalid;
        const auto& id = entry.get_ref<const std::string&>();
        const bool wellFormed = !id.empty() && id.size() <= 40 && std::all_of(id.begin(), id.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        });
        if (!wellFormed) return invalid;
        ids.push_back(id);
    }
    return {BenchmarkRerunBody::Kind::selected, std::move(ids)};
}

bool LocalHostControlServer::constantTimeEqual(std::string_view a, std::string_view b) {
    const std::size_t length = std::max(a.size(), b.size());
    unsigned difference = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < length; ++i) {
        const auto left = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
        const auto right = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
        difference |= left ^ right;
    }
    return difference == 0;
}

}  // namespace vintrel
