#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/platform/ExclusiveFileLock.h"

namespace vintrel {

// One running host per home. The first launch holds a lock on a file in the host's data folder for
// its whole life (close-on-exec, so nothing it starts inherits it) and listens on a private socket;
// a later launch for the same home finds the lock held, asks the holder over the socket to show
// itself, and ends. So no second host ever reads the first one's agent record, signals its agent
// or starts one beside it.
class HostInstance {
public:
    // Where the lock and the socket of one home are.
    struct Places {
        std::filesystem::path lockFile;
        std::filesystem::path socketFile;
    };
    // How long a later launch keeps asking (and trying the lock, as the holder may be ending).
    static constexpr std::chrono::milliseconds kHandOverWait{10000};

    // The lock "host.lock" in the host's data folder; the socket in the private folder
    // "vintrel-host" of $XDG_RUNTIME_DIR (or of the private temporary folder without one), named
    // after the data folder, so that every home has its own.
    static Places defaultPlaces();

    enum class Outcome {
        owner,       // this launch holds the home
        handedOver,  // the running host answered that it shows itself
        noAnswer,    // a host holds the home but did not answer within the wait
    };
    struct Claim {
        Outcome outcome = Outcome::noAnswer;
        std::unique_ptr<HostInstance> instance;  // set for owner
    };

    // Takes the home when no live host holds it, then listens for later launches; otherwise asks
    // the holder to show itself, until it answers or wait has passed. Creates the lock's folder
    // (flushed into its parent). Throws SystemError when that folder or the lock file cannot be made.
    static Claim claim(const Places& places, std::chrono::milliseconds wait = kHandOverWait);

    ~HostInstance();
    HostInstance(const HostInstance&) = delete;
    HostInstance& operator=(const HostInstance&) = delete;

    // The listening socket (non-blocking) to watch for readability; -1 when it could not be set up
    // (later launches then get no answer, and still do not run).
    int listeningSocket() const noexcept { return socket_; }
    // Accepts the waiting requests without blocking; when one of this user's launches asked, calls
    // show once, then answers each. Requests of other users are closed unanswered.
    void answerShowRequests(const std::function<void()>& show);

private:
    HostInstance(std::unique_ptr<ExclusiveFileLock> lock, std::filesystem::path socketFile);

    std::unique_ptr<ExclusiveFileLock> lock_;
    std::filesystem::path socketFile_;
    int socket_ = -1;
};

}  // namespace vintrel
