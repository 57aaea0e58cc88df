#include "core/connectivity/LocalHostControlServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/connectivity/LocalHostControlPage.h"
#include "core/platform/Error.h"
#include "support/WaitUntil.h"

namespace vintrel {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 5s;  // upper bound for anything that must happen; never a speed goal

// What the host app would do, scripted: a fixed snapshot, actions recorded and answered.
// With `holdReplies`, replies are kept until the test releases them (a slow main thread).
class ScriptedHost {
public:
    LocalHostControlServer::SnapshotProvider snapshotProvider() {
        return [this](LocalHostControlServer::SnapshotReply reply) {
            std::lock_guard guard(mutex_);
            ++snapshotRequests_;
            if (holdReplies) {
                heldSnapshots_.push_back(std::move(reply));
            } else if (!dropReplies) {
                reply(LocalHostControlStatusAnswer(snapshot));
            }
            changed_.notify_all();
        };
    }

    LocalHostControlServer::ActionHandler actionHandler() {
        return [this](LocalHostControlAction action, LocalHostControlServer::ActionReply reply) {
            std::lock_guard guard(mutex_);
            actions_.push_back(action);
            reply(LocalHostControlActionResult{action.kind != LocalHostControlAction::Kind::pair, "Done."});
            changed_.notify_all();
        };
    }

    std::vector<LocalHostControlAction> actions() {
        std::lock_guard guard(mutex_);
        return actions_;
    }

    bool waitForSnapshotRequests(int count, std::chrono::milliseconds patience = kPatience) {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, patience, [&] { return snapshotRequests_ >= count; });
    }

    // Answers every held snapshot request from another thread, as the main thread would.
    void releaseHeldSnapshots() {
        std::vector<LocalHostControlServer::SnapshotReply> held;
        {
            std::lock_guard guard(mutex_);
            held.swap(heldSnapshots_);
        }
        std::thread([held = std::move(held), snapshot = snapshot] {
            for (const auto& reply : held) reply(LocalHostControlStatusAnswer(snapshot));
        }).join();
    }

    void discardHeldSnapshots() {
        std::lock_guard guard(mutex_);
        heldSnapshots_.clear();
    }

    LocalHostControlSnapshot snapshot{"online", "Online", true, false, false, true, {}, {"agent started"}, {}};
    bool holdReplies = false;
    bool dropReplies = false;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int snapshotRequests_ = 0;
    std::vector<LocalHostControlAction> actions_;
    std::vector<LocalHostControlServer::SnapshotReply> heldSnapshots_;
};

struct Response {
    int status = 0;
    std::string head;
    std::string body;
    std::string raw;
};

// A blocking loopback client with bounded waits.
class Client {
public:
    explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (fd_ < 0) throw SystemError::fromErrno(errno, "socket");
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            const int error = errno;
            ::close(fd_);
            throw SystemError::fromErrno(error, "connect");
        }
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0) throw SystemError::fromErrno(errno, "send");
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    void finishSending() { ::shutdown(fd_, SHUT_WR); }

    // Everything up to the server's close; fails the test if the close does not come.
    std::string readToEnd() {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd entry{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
                ADD_FAILURE() << "the server did not close the connection; received so far: " << received;
                return received;
            }
            char chunk[4096];
            const auto count = ::recv(fd_, chunk, sizeof chunk, 0);
            if (count <= 0) return received;  // closed (a reset counts as closed)
            received.append(chunk, static_cast<std::size_t>(count));
        }
    }

    // True when nothing at all (no byte, no close) arrives within `window`.
    bool staysSilentFor(std::chrono::milliseconds window) {
        pollfd entry{fd_, POLLIN, 0};
        return ::poll(&entry, 1, static_cast<int>(window.count())) == 0;
    }

private:
    int fd_;
};

Response parseResponse(const std::string& raw) {
    Response response;
    response.raw = raw;
    const auto end = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return response;
    response.status = std::stoi(raw.substr(9, 3));
    response.head = raw.substr(0, end);
    response.body = raw.substr(end + 4);
    return response;
}

class LocalHostControlServerTest : public ::testing::Test {
protected:
    void SetUp() override { startServer({}); }

    void startServer(LocalHostControlServer::Options options) {
        server.reset();
        server =
            std::make_unique<LocalHostControlServer>(host.snapshotProvider(), host.actionHandler(), std::move(options));
        server->start();
        readAddress();
    }

    void readAddress() {
        const auto url = server->browserURL();
        ASSERT_TRUE(url);
        std::smatch match;
        ASSERT_TRUE(
            std::regex_match(*url, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/#token=([A-Za-z0-9_-]{43}))")))
            << *url;
        port = static_cast<std::uint16_t>(std::stoi(match[1]));
        token = match[2];
    }

    Response exchange(const std::string& request) {
        Client client(port);
        client.send(request);
        return parseResponse(client.readToEnd());
    }

    // A request with a loopback Host, the token and a loopback Origin unless overridden.
    static std::string request(const std::string& method, const std::string& path,
                               std::vector<std::pair<std::string, std::string>> headers, const std::string& body = "") {
        std::string text = method + " " + path + " HTTP/1.1\r\n";
        for (const auto& [name, value] : headers) {
            if (!value.empty() || name == "Host") text += name + ": " + value + "\r\n";
        }
        if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return text + "\r\n" + body;
    }

    std::vector<std::pair<std::string, std::string>> trusted() const {
        return {{"Host", "127.0.0.1:" + std::to_string(port)},
                {"X-Vintrel-Local-Token", token},
                {"Origin", "http://127.0.0.1:" + std::to_string(port)}};
    }

    Response post(const std::string& path, const std::string& body) {
        return exchange(request("POST", path, trusted(), body));
    }

    ScriptedHost host;
    std::unique_ptr<LocalHostControlServer> server;
    std::uint16_t port = 0;
    std::string token;
};

TEST_F(LocalHostControlServerTest, HostHeaderMustNameTheLoopbackBeforeAnythingElse) {
    struct Case {
        std::string host;  // "-" : no Host header at all
        int status;
    };
    const Case cases[] = {
        {"127.0.0.1", 200},
        {"127.0.0.1:1", 200},
        {"localhost", 200},
        {"LOCALHOST:1234", 200},
        {"localhost.attacker.example", 421},
        {"localhost.attacker.example:80", 421},
        {"localhost.", 421},
        {"127.0.0.2", 421},
        {"127.0.0.1.nip.io", 421},
        {"[::1]", 421},
        {"[::1]:8080", 421},
        {"::1", 421},
        {"192.168.1.2", 421},
        {"0.0.0.0", 421},
        {"", 421},
        {"-", 421},
    };
    for (const auto& c : cases) {
        auto headers = trusted();
        if (c.host == "-") {
            headers.erase(headers.begin());
        } else {
            headers[0].second = c.host;
        }
        const auto status = exchange(request("GET", "/api/status", headers));
        EXPECT_EQ(status.status, c.status) << c.host;
        // 421 comes first: even the page and unknown paths are refused without a loopback Host.
        const auto page = exchange(request("GET", "/", headers));
        EXPECT_EQ(page.status, c.status) << c.host;
        if (c.status == 421) {
            EXPECT_EQ(status.body, "Loopback Host header required");
            EXPECT_EQ(exchange(request("GET", "/favicon.ico", headers)).status, 421) << c.host;
        }
    }
}

TEST_F(LocalHostControlServerTest, ARepeatedHostHeaderIsABadRequest) {
    const std::string loopback = "127.0.0.1:" + std::to_string(port);
    for (const auto& [first, second] : std::vector<std::pair<std::string, std::string>>{
             {loopback, loopback}, {"evil.example", loopback}, {loopback, "evil.example"}}) {
        auto headers = trusted();
        headers[0].second = first;
        headers.insert(headers.begin() + 1, {"host", second});
        for (const auto& [method, path] : {std::pair{"GET", "/api/status"}, {"POST", "/api/stop"}, {"GET", "/"}}) {
            const auto response = exchange(request(method, path, headers));
            EXPECT_EQ(response.status, 400) << first << " " << second << " " << path;
            EXPECT_EQ(response.body, "Duplicate Host header");
        }
    }
    EXPECT_TRUE(host.actions().empty());
}

TEST_F(LocalHostControlServerTest, ChangingRequestsNeedALoopbackHttpOrigin) {
    struct Case {
        std::string origin;  // empty: no Origin header
        int status;
    };
    const Case cases[] = {
        {"http://127.0.0.1:5000", 200},
        {"http://127.0.0.1", 200},
        {"http://localhost:5000", 200},
        {"http://localhost", 200},
        {"", 403},
        {"null", 403},
        {"https://127.0.0.1", 403},
        {"https://localhost:5000", 403},
        {"http://[::1]:5000", 403},
        {"http://localhost.attacker.example", 403},
        {"http://127.0.0.2", 403},
        {"http://evil.example", 403},
        {"file://", 403},
        {"http://evil.example@127.0.0.1:5000", 403},
        {"http://user:secret@localhost", 403},
    };
    for (const auto& c : cases) {
        auto headers = trusted();
        headers[2].second = c.origin;
        const auto response = exchange(request("POST", "/api/stop", headers));
        EXPECT_EQ(response.status, c.status) << c.origin;
        if (c.status == 403) {
            EXPECT_EQ(response.body, R"({"error":"invalid_origin"})") << c.origin;
        }
    }
    // A GET needs no Origin, and a foreign one does not matter to it.
    auto headers = trusted();
    headers[2].second = "";
    EXPECT_EQ(exchange(request("GET", "/api/status", headers)).status, 200);
    headers[2].second = "http://evil.example";
    EXPECT_EQ(exchange(request("GET", "/api/status", headers)).status, 200);
    // A second Origin line makes no single origin, whichever comes last.
    headers = trusted();
    headers.push_back({"Origin", "http://evil.example"});
    EXPECT_EQ(exchange(request("POST", "/api/stop", headers)).status, 403);
    headers = trusted();
    headers.insert(headers.begin() + 2, {"Origin", "http://evil.example"});
    EXPECT_EQ(exchange(request("POST", "/api/stop", headers)).status, 403);
    // Only the accepted stops reached the host.
    EXPECT_EQ(host.actions().size(), 4u);
}

TEST_F(LocalHostControlServerTest, TokenMustMatchExactly) {
    std::string oneOff = token;
    oneOff[20] = oneOff[20] == 'A' ? 'B' : 'A';
    struct Case {
        std::string token;  // empty: no header
        int status;
    };
    const Case cases[] = {
        {token, 200},
        {"", 401},
        {oneOff, 401},
        {token + "x", 401},
        {token.substr(0, 42), 401},
        {" " + token + "x", 401},
    };
    for (const auto& c : cases) {
        auto headers = trusted();
        headers[1].second = c.token;
        const auto response = exchange(request("GET", "/api/status", headers));
        EXPECT_EQ(response.status, c.status) << c.token;
        if (c.status == 401) {
            EXPECT_EQ(response.body, R"({"error":"not_authenticated"})");
        }
    }
    // Header names are case-insensitive and the value is trimmed.
    const auto response =
        exchange("GET /api/status HTTP/1.1\r\nhost: localhost\r\nx-VINTREL-local-TOKEN:   " + token + "\t\r\n\r\n");
    EXPECT_EQ(response.status, 200);
    // Token check comes before the Origin check.
    auto noTokenNoOrigin = trusted();
    noTokenNoOrigin[1].second = "";
    noTokenNoOrigin[2].second = "";
    EXPECT_EQ(exchange(request("POST", "/api/stop", noTokenNoOrigin)).status, 401);
}

TEST_F(LocalHostControlServerTest, RoutesAndMethods) {
    using Kind = LocalHostControlAction::Kind;
    struct Case {
        std::string method;
        std::string path;
        int status;
        std::optional<Kind> action;
    };
    const Case cases[] = {
        {"GET", "/api/status", 200, std::nullopt},  {"get", "/api/status?cache=1", 200, std::nullopt},
        {"POST", "/api/start", 200, Kind::start},   {"post", "/api/toggle-pause", 200, Kind::togglePause},
        {"POST", "/api/stop", 200, Kind::stop},     {"POST", "/api/rerun-benchmarks", 200, Kind::rerunBenchmarks},
        {"POST", "/api/status", 404, std::nullopt}, {"GET", "/api/start", 404, std::nullopt},
        {"PUT", "/api/stop", 404, std::nullopt},    {"DELETE", "/api/stop", 404, std::nullopt},
        {"GET", "/api/", 404, std::nullopt},        {"GET", "/api/status/", 404, std::nullopt},
        {"GET", "/api/STATUS", 404, std::nullopt},  {"GET", "/favicon.ico", 404, std::nullopt},
        {"POST", "/", 404, std::nullopt},           {"GET", "/api", 404, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto before = host.actions().size();
        const auto response = exchange(request(c.method, c.path, trusted()));
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
        EXPECT_NE(response.head.find("Content-Type: application/json; charset=utf-8"), std::string::npos);
        const auto actions = host.actions();
        if (c.action) {
            ASSERT_EQ(actions.size(), before + 1) << c.path;
            EXPECT_EQ(actions.back().kind, *c.action) << c.path;
            EXPECT_EQ(response.body, R"({"ok":true,"message":"Done."})");
        } else {
            EXPECT_EQ(actions.size(), before) << c.method << " " << c.path;
        }
        if (c.status == 404) {
            EXPECT_EQ(response.body, R"({"error":"not_found"})");
        }
    }
    const auto status = nlohmann::ordered_json::parse(exchange(request("GET", "/api/status", trusted())).body);
    EXPECT_EQ(status.get<LocalHostControlSnapshot>(), host.snapshot);
    EXPECT_FALSE(status.contains("benchmark"));
}

TEST_F(LocalHostControlServerTest, ServesThePageWithoutTokenAndAnAssetOutsideTheApiAsNotFound) {
    const auto page = exchange("GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, localHostControlPage());
    EXPECT_NE(page.head.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(page.head.find("\r\nContent-Security-Policy: default-src 'none'; connect-src 'self'; img-src 'self' "
                             "data:; style-src 'unsafe-inline'; script-src 'unsafe-inline'; base-uri 'none'; "
                             "frame-ancestors 'none'"),
              std::string::npos);
    EXPECT_NE(page.head.find("\r\nReferrer-Policy: no-referrer"), std::string::npos);

    // The exact bytes of a 404, then the close.
    Client client(port);
    client.send("GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(client.readToEnd(),
              "HTTP/1.1 404 Not Found\r\n"
              "Content-Type: application/json; charset=utf-8\r\n"
              "Content-Length: 21\r\n"
              "Cache-Control: no-store\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "X-Frame-Options: DENY\r\n"
              "Connection: close\r\n"
              "\r\n"
              R"({"error":"not_found"})");
}

TEST_F(LocalHostControlServerTest, PairBodies) {
    struct Case {
        std::string body;
        std::optional<std::string> code;  // nothing: 400
    };
    const Case cases[] = {
        {R"({"code":"vt_pair_abc"})", "vt_pair_abc"},
        {R"({"code":"  spaced  ","extra":1})", "  spaced  "},
        {R"({"code":""})", ""},
        {R"({"code":5})", std::nullopt},
        {R"({"code":null})", std::nullopt},
        {"", std::nullopt},
        {"{}", std::nullopt},
        {"[]", std::nullopt},
        {R"("vt_pair_abc")", std::nullopt},
        {"code=vt_pair_abc", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto before = host.actions().size();
        const auto response = post("/api/pair", c.body);
        if (!c.code) {
            EXPECT_EQ(response.status, 400) << c.body;
            EXPECT_EQ(response.body, R"({"error":"invalid_pairing_request"})") << c.body;
            EXPECT_EQ(host.actions().size(), before) << c.body;
            continue;
        }
        EXPECT_EQ(response.status, 200) << c.body;
        // A refused action still answers 200; the refusal travels in the result.
        EXPECT_EQ(response.body, R"({"ok":false,"message":"Done."})");
        ASSERT_EQ(host.actions().size(), before + 1);
        EXPECT_EQ(host.actions().back(), LocalHostControlAction::pair(*c.code));
    }
}

TEST_F(LocalHostControlServerTest, RerunBodies) {
    struct Case {
        std::string body;
        int status;
        std::optional<std::vector<std::string>> tests;
    };
    std::string seventeen = R"({"tests":[)";
    for (int i = 0; i < 17; ++i) seventeen += std::string(i ? "," : "") + "\"t" + std::to_string(i) + "\"";
    seventeen += "]}";
    const Case cases[] = {
        {"", 200, std::nullopt},
        {"{}", 200, std::nullopt},
        {R"({"tests":[]})", 200, std::nullopt},
        {R"({"tests":["scratch_disk","q9_runtime"]})", 200, std::vector<std::string>{"scratch_disk", "q9_runtime"}},
        {seventeen, 400, std::nullopt},
        {R"({"tests":[")" + std::string(41, 'a') + R"("]})", 400, std::nullopt},
        {R"({"tests":["Scratch_disk"]})", 400, std::nullopt},
        {R"({"tests":["scratch-disk"]})", 400, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto before = host.actions().size();
        const auto response = post("/api/rerun-benchmarks", c.body);
        EXPECT_EQ(response.status, c.status) << c.body;
        if (c.status == 400) {
            EXPECT_EQ(response.body, R"({"error":"invalid_benchmark_request"})");
            EXPECT_EQ(host.actions().size(), before);
            continue;
        }
        ASSERT_EQ(host.actions().size(), before + 1);
        EXPECT_EQ(host.actions().back(), LocalHostControlAction::rerunBenchmarks(c.tests)) << c.body;
    }
}

TEST_F(LocalHostControlServerTest, AnyTransferEncodingIsRefusedWith400AndNothingIsDone) {
    const std::string selectOne = R"({"tests":["scratch_disk"]})";
    std::string chunked;
    for (const auto& [name, value] : trusted()) chunked += name + ": " + value + "\r\n";
    const std::string body = std::to_string(selectOne.size()) + "\r\n" + selectOne + "\r\n0\r\n\r\n";
    const std::string cases[] = {
        "POST /api/rerun-benchmarks HTTP/1.1\r\n" + chunked + "Transfer-Encoding: chunked\r\n\r\n" + body,
        "POST /api/rerun-benchmarks HTTP/1.1\r\n" + chunked + "transfer-encoding: gzip, chunked\r\n\r\n" + body,
        // A Content-Length beside it does not make the framing acceptable.
        "POST /api/rerun-benchmarks HTTP/1.1\r\n" + chunked + "Content-Length: " + std::to_string(body.size()) +
            "\r\nTransfer-Encoding: chunked\r\n\r\n" + body,
        "POST /api/start HTTP/1.1\r\n" + chunked + "Transfer-Encoding: identity\r\n\r\n",
        "GET /api/status HTTP/1.1\r\n" + chunked + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
    };
    for (const auto& bytes : cases) {
        const auto response = exchange(bytes);
        EXPECT_EQ(response.status, 400) << bytes;
    }
    EXPECT_TRUE(host.actions().empty());
    EXPECT_FALSE(host.waitForSnapshotRequests(1, 0ms));
}

TEST_F(LocalHostControlServerTest, SplitRequestIsAnsweredOnlyAfterItsLastByte) {
    const std::string whole = request("POST", "/api/pair", trusted(), R"({"code":"vt_pair_split"})");
    Client client(port);
    for (std::size_t i = 0; i + 1 < whole.size(); ++i) {
        client.send(whole.substr(i, 1));
        if (i % 16 == 0) std::this_thread::sleep_for(1ms);  // let the bytes arrive as separate reads
    }
    EXPECT_TRUE(client.staysSilentFor(200ms));
    EXPECT_TRUE(host.actions().empty());
    client.send(whole.substr(whole.size() - 1));
    EXPECT_EQ(parseResponse(client.readToEnd()).status, 200);
    ASSERT_EQ(host.actions().size(), 1u);
    EXPECT_EQ(host.actions().front(), LocalHostControlAction::pair("vt_pair_split"));
}

TEST_F(LocalHostControlServerTest, OversizedRequestIsRefusedWith413) {
    Client client(port);
    client.send("GET /api/status HTTP/1.1\r\nHost: localhost\r\nX-Filler: " + std::string(65'536, 'a'));
    const auto response = parseResponse(client.readToEnd());
    EXPECT_EQ(response.status, 413);
    EXPECT_EQ(response.body, "Request too large");

    // Exactly 65,536 bytes without a complete request get no answer; the close comes from the peer.
    Client atLimit(port);
    atLimit.send(std::string(65'536, 'a'));
    EXPECT_TRUE(atLimit.staysSilentFor(200ms));
    atLimit.finishSending();
    EXPECT_EQ(atLimit.readToEnd(), "");
    // One more byte crosses the line.
    Client overLimit(port);
    overLimit.send(std::string(65'537, 'a'));
    EXPECT_EQ(parseResponse(overLimit.readToEnd()).status, 413);
}

// A body one byte over the limit is refused as soon as its headers announce it, whether or not the
// body follows; the connection is not left to time out unanswered.
TEST_F(LocalHostControlServerTest, ABodyOverTheLimitIsRefusedWith413AtOnce) {
    const std::string overBy = std::to_string(HTTPRequest::kMaximumBodyLength + 1);
    for (const bool bodySent : {false, true}) {
        SCOPED_TRACE(bodySent ? "with the body" : "headers only");
        Client client(port);
        client.send("POST /api/pair HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + overBy + "\r\n\r\n" +
                    (bodySent ? std::string(HTTPRequest::kMaximumBodyLength + 1, ' ') : std::string()));
        const auto response = parseResponse(client.readToEnd());
        EXPECT_EQ(response.status, 413);
        EXPECT_EQ(response.body, "Request too large");
    }
    EXPECT_TRUE(host.actions().empty());
}

TEST_F(LocalHostControlServerTest, MalformedRequestsGetNoAnswer) {
    const std::string malformed[] = {
        "GET /api/status\r\nHost: localhost\r\n\r\n",
        "GET api/status HTTP/1.1\r\nHost: localhost\r\n\r\n",
        std::string("GET /api/\0status HTTP/1.1\r\nHost: localhost\r\n\r\n", 46),
        "GET /api/status HTTP/1.1\r\nHost: local\xFFhost\r\n\r\n",
        "POST /api/pair HTTP/1.1\r\nHost: localhost\r\nContent-Length: -1\r\n\r\n{}",
        "POST /api/pair HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\n{}",
        "GET / HTTP/1.1\r\nHost: localhost\r\n",
    };
    for (const auto& bytes : malformed) {
        Client client(port);
        client.send(bytes);
        EXPECT_TRUE(client.staysSilentFor(50ms)) << bytes;
        client.finishSending();
        EXPECT_EQ(client.readToEnd(), "") << bytes;
    }
    EXPECT_TRUE(host.actions().empty());
}

TEST_F(LocalHostControlServerTest, StopThenStartListensAgainWithTheSameToken) {
    const auto firstToken = token;
    const auto firstPort = port;
    server->stop();
    EXPECT_EQ(server->browserURL(), std::nullopt);
    server->stop();  // stopping twice is harmless
    // The old port no longer takes connections (the close is posted to the server's thread).
    EXPECT_TRUE(test::waitUntil(
        [&] {
            try {
                Client probe(firstPort);
                return false;
            } catch (const SystemError& error) {
                return error.code() == ECONNREFUSED;
            }
        },
        kPatience, 10ms));

    server->start();
    readAddress();
    EXPECT_EQ(token, firstToken);
    EXPECT_EQ(exchange(request("GET", "/api/status", trusted())).status, 200);
    const auto url = server->browserURL();
    server->start();  // already listening: nothing changes
    EXPECT_EQ(server->browserURL(), url);
}

TEST_F(LocalHostControlServerTest, SlowRepliesDoNotHoldUpOtherConnections) {
    host.holdReplies = true;
    Client slow(port);
    slow.send(request("GET", "/api/status", trusted()));
    ASSERT_TRUE(host.waitForSnapshotRequests(1));
    // While the status waits for the main thread, an action on another connection is answered.
    EXPECT_EQ(post("/api/start", "").status, 200);
    EXPECT_TRUE(slow.staysSilentFor(50ms));
    host.releaseHeldSnapshots();
    EXPECT_EQ(parseResponse(slow.readToEnd()).status, 200);
}

TEST_F(LocalHostControlServerTest, AReplyThatIsDroppedClosesTheConnectionWithoutAnswer) {
    host.dropReplies = true;
    Client client(port);
    client.send(request("GET", "/api/status", trusted()));
    EXPECT_EQ(client.readToEnd(), "");
}

TEST_F(LocalHostControlServerTest, RepliesAfterTheServerIsGoneAreDropped) {
    host.holdReplies = true;
    Client client(port);
    client.send(request("GET", "/api/status", trusted()));
    ASSERT_TRUE(host.waitForSnapshotRequests(1));
    server.reset();
    host.releaseHeldSnapshots();  // must neither crash nor answer
    EXPECT_EQ(client.readToEnd(), "");
}

TEST_F(LocalHostControlServerTest, IdleConnectionsAreClosedAfterTheReadTimeOut) {
    startServer({.idleReadTimeout = 100ms, .serviceTimeout = 15s, .maximumConnections = 64, .randomSource = {}});
    Client idle(port);
    idle.send("GET /api/status HTTP/1.1\r\n");
    EXPECT_EQ(idle.readToEnd(), "");  // closed by the server, without an answer
    Client silent(port);
    EXPECT_EQ(silent.readToEnd(), "");
}

TEST_F(LocalHostControlServerTest, ConnectionCapMakesRoomFromIdleConnectionsAndQueuesBeyondBusyOnes) {
    startServer({.idleReadTimeout = 60'000ms, .serviceTimeout = 60s, .maximumConnections = 2, .randomSource = {}});
    // Two idle connections fill the cap; a real request still gets through, pushing out the oldest.
    Client oldest(port);
    oldest.send("GET");
    Client younger(port);
    younger.send("GET");
    // Connections are accepted in the order they were made, so both are held before the newcomer.
    EXPECT_EQ(exchange(request("GET", "/api/status", trusted())).status, 200);
    EXPECT_EQ(oldest.readToEnd(), "");
    EXPECT_TRUE(younger.staysSilentFor(50ms));

    // Two requests waiting for the host take both slots: a further connection waits, neither
    // turned away nor served, until an answer frees a slot.
    host.holdReplies = true;
    Client first(port);
    first.send(request("GET", "/api/status", trusted()));
    Client second(port);
    second.send(request("GET", "/api/status", trusted()));
    ASSERT_TRUE(host.waitForSnapshotRequests(3));
    EXPECT_EQ(younger.readToEnd(), "");
    Client queued(port);
    queued.send(request("GET", "/api/status", trusted()));
    EXPECT_TRUE(queued.staysSilentFor(100ms));
    EXPECT_FALSE(host.waitForSnapshotRequests(4, 100ms));
    host.releaseHeldSnapshots();
    EXPECT_EQ(parseResponse(first.readToEnd()).status, 200);
    EXPECT_EQ(parseResponse(second.readToEnd()).status, 200);
    ASSERT_TRUE(host.waitForSnapshotRequests(4));
    host.releaseHeldSnapshots();
    EXPECT_EQ(parseResponse(queued.readToEnd()).status, 200);
}

TEST_F(LocalHostControlServerTest, ClientsThatHaveNotSpokenYetLoseNoSlotToANewcomer) {
    startServer({.idleReadTimeout = 60'000ms,
                 .serviceTimeout = 60s,
                 .maximumConnections = 2,
                 .acceptWithoutDataAfter = 60s,
                 .randomSource = {}});
    // Two clients have connected but not yet sent their requests, as under load a client often
    // writes a moment after its connection is made; a third connects with its request at once.
    Client first(port);
    Client second(port);
    // The newcomer is served without closing either of them ...
    EXPECT_EQ(exchange(request("GET", "/api/status", trusted())).status, 200);
    // ... and both are answered when their requests come.
    first.send(request("GET", "/api/status", trusted()));
    second.send(request("GET", "/api/status", trusted()));
    EXPECT_EQ(parseResponse(first.readToEnd()).status, 200);
    EXPECT_EQ(parseResponse(second.readToEnd()).status, 200);
}

TEST_F(LocalHostControlServerTest, RequestsAStuckHostNeverAnswersAreClosedAndFreeTheirSlots) {
    startServer({.idleReadTimeout = 60'000ms, .serviceTimeout = 200ms, .maximumConnections = 64, .randomSource = {}});
    host.holdReplies = true;
    // Every slot is taken by a status request the host never answers.
    std::vector<std::unique_ptr<Client>> stuck;
    for (int i = 0; i < 64; ++i) {
        stuck.push_back(std::make_unique<Client>(port));
        stuck.back()->send(request("GET", "/api/status", trusted()));
    }
    ASSERT_TRUE(host.waitForSnapshotRequests(64));
    // Each is closed unanswered once it has waited past the bound ...
    for (auto& client : stuck) EXPECT_EQ(client->readToEnd(), "");
    // ... so the page is served again, and the replies that come late are dropped.
    EXPECT_EQ(exchange(request("GET", "/", {{"Host", "localhost"}})).status, 200);
    host.releaseHeldSnapshots();
    host.holdReplies = false;
    EXPECT_EQ(exchange(request("GET", "/api/status", trusted())).status, 200);
}

TEST(LocalHostControlServerTokenTest, ATokenIs43UrlSafeCharactersAndDiffersPerServer) {
    const auto nothing = [](auto) {};
    LocalHostControlServer a(nothing, [](auto, auto) {});
    LocalHostControlServer b(nothing, [](auto, auto) {});
    EXPECT_EQ(a.browserURL(), std::nullopt);
    a.start();
    b.start();
    const std::regex shape(R"(http://127\.0\.0\.1:\d+/#token=[A-Za-z0-9_-]{43})");
    ASSERT_TRUE(std::regex_match(*a.browserURL(), shape)) << *a.browserURL();
    ASSERT_TRUE(std::regex_match(*b.browserURL(), shape)) << *b.browserURL();
    const auto tokenOf = [](const std::string& url) { return url.substr(url.find("#token=") + 7); };
    EXPECT_NE(tokenOf(*a.browserURL()), tokenOf(*b.browserURL()));
}

TEST(LocalHostControlServerTokenTest, StartRefusesToListenWithoutASecureToken) {
    int draws = 0;
    bool failing = true;
    const auto source = [&](std::size_t count) -> Bytes {
        ++draws;
        if (failing) throw SystemError("openssl", 1, "the secure random generator failed");
        return Bytes(count, 7);
    };
    LocalHostControlServer server(
        [](auto) {}, [](auto, auto) {},
        {.idleReadTimeout = 10'000ms, .serviceTimeout = 15s, .maximumConnections = 64, .randomSource = source});
    EXPECT_THROW(server.start(), SystemError);
    EXPECT_EQ(server.browserURL(), std::nullopt);
    // A later draw that works gives a token, and it then never changes.
    failing = false;
    server.start();
    ASSERT_TRUE(server.browserURL());
    EXPECT_NE(server.browserURL()->find("#token=BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc"), std::string::npos);
    const int drawsAfterStart = draws;
    server.stop();
    server.start();
    EXPECT_EQ(draws, drawsAfterStart);

    LocalHostControlServer shortChanged([](auto) {}, [](auto, auto) {},
                                        {.idleReadTimeout = 10'000ms,
                                         .serviceTimeout = 15s,
                                         .maximumConnections = 64,
                                         .randomSource = [](std::size_t) { return Bytes(16, 1); }});
    EXPECT_THROW(shortChanged.start(), SystemError);
    EXPECT_EQ(shortChanged.browserURL(), std::nullopt);
}

}  // namespace
}  // namespace vintrel
