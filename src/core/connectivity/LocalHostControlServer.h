#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/connectivity/HTTPRequest.h"
#include "core/connectivity/HTTPResponse.h"
#include "core/connectivity/LocalHostControlAction.h"
#include "core/connectivity/LocalHostControlSnapshot.h"
#include "core/connectivity/LocalHostControlStatusAnswer.h"
#include "core/platform/UserDefaults.h"

namespace vintrel {

// The back end of the browser-control page: a loopback-only HTTP listener on 127.0.0.1 (port chosen by
// the system) serving the page at "/" and a token-guarded JSON API under "/api/". It knows nothing of the
// agent; the host app supplies two asynchronous callbacks. One thread of its own runs the listener and
// every connection; the callbacks may reply from any thread, later. What each request gets is decided
// by LocalHostControlRouter; the server reads requests, carries the decision out and writes answers.
class LocalHostControlServer {
public:
    // A connection that sends nothing for this long is closed without an answer.
    static constexpr std::chrono::milliseconds kIdleReadTimeout{10'000};
    // A request waiting this long for the host's answer is closed unanswered; a later reply is dropped.
    // Longer than the host's slowest answer, a pairing: the control plane's claim, then a keyring
    // write (checked where the server is built).
    static constexpr std::chrono::milliseconds kServiceTimeout{45'000};
    // Connections open at once. Beyond it a newcomer takes the slot of one with no request in service
    // or unread; while every slot has one, newcomers wait unaccepted until one frees.
    static constexpr std::size_t kMaximumConnections = 64;
    // A connection is accepted once its first bytes arrive, or after this without any: a client that
    // has connected but not yet written its request holds no slot a newcomer could take from it.
    static constexpr std::chrono::seconds kAcceptWithoutDataAfter{1};
    // Bytes a connection may buffer without completing a request before it is answered 413 (a
    // header block announcing a body over HTTPRequest::kMaximumBodyLength is answered 413 at once).
    static constexpr std::size_t kMaximumBufferedBytes = 65'536;
    // Bytes asked for per read.
    static constexpr std::size_t kReadChunkBytes = 16'384;

    // Every request that shares one answer is sent the same bytes, encoded once.
    using SnapshotReply = std::function<void(LocalHostControlStatusAnswer)>;
    using ActionReply = std::function<void(LocalHostControlActionResult)>;
    // Builds the status snapshot and hands it to the reply, on any thread, at any later time.
    using SnapshotProvider = std::function<void(SnapshotReply)>;
    // Performs the action and hands its result to the reply, on any thread, at any later time.
    using ActionHandler = std::function<void(LocalHostControlAction, ActionReply)>;
    // Source of the access token's 32 random bytes; throws when it cannot give unpredictable bytes.
    using RandomSource = std::function<Bytes(std::size_t)>;

    // Limits and the random source; the defaults are what the host runs with.
    struct Options {
        std::chrono::milliseconds idleReadTimeout = kIdleReadTimeout;
        std::chrono::milliseconds serviceTimeout = kServiceTimeout;
        std::size_t maximumConnections = kMaximumConnections;
        std::chrono::seconds acceptWithoutDataAfter = kAcceptWithoutDataAfter;
        RandomSource randomSource;  // empty: the system's secure generator
    };

    // How the body of a benchmark re-run request reads.
    struct BenchmarkRerunBody {
        enum class Kind { all, selected, invalid };
        Kind kind = Kind::invalid;
        std::vector<std::string> tests;  // selected: the ids in the order received, duplicates kept

        friend bool operator==(const BenchmarkRerunBody&, const BenchmarkRerunBody&) = default;
    };

    // Draws the access token; cannot fail (a generator failure is reported by start()).
    LocalHostControlServer(SnapshotProvider snapshotProvider, ActionHandler actionHandler);
    LocalHostControlServer(SnapshotProvider snapshotProvider, ActionHandler actionHandler, Options options);
    // Stops listening and ends the server's thread; replies that arrive later are dropped.
    ~LocalHostControlServer();

    LocalHostControlServer(const LocalHostControlServer&) = delete;
    LocalHostControlServer& operator=(const LocalHostControlServer&) = delete;

    // Listens on 127.0.0.1 on a port the system chooses; does nothing when already listening.
    // Throws SystemError when the listener cannot be created or no secure token could be drawn.
    void start();

    // Stops listening and clears browserURL; connections already accepted finish on their own.
    void stop();

    // "http://127.0.0.1:<port>/#token=<token>" while listening, otherwise nothing.
    std::optional<std::string> browserURL() const;

    // Reads the body of POST /api/rerun-benchmarks (empty reads as "{}").
    static BenchmarkRerunBody parseBenchmarkRerunBody(std::string_view body);

    // Equal exactly when both byte sequences match; the work depends only on the longer length.
    static bool constantTimeEqual(std::string_view a, std::string_view b);

private:
    struct Core;
    std::unique_ptr<Core> core_;
};

}  // namespace vintrel
