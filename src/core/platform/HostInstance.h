#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/platform/ExclusiveFileLock.h"
#include "core/platform/FileDescriptor.h"

namespace vintrel {

// One running host per home. The first launch holds a lock on a file in the host's data folder for
// its whole life (close-on-exec, so nothing it starts inherits it), keeps that lock on the file at
// the path while files are removed under it, and listens on an abstract Unix socket named after its
// user and its resolved data folder. A later launch for the same home asks there first, whatever it
// removed and however it spells its paths or runtime folder; it runs only when no host of its user
// answers there and it holds the lock on the file now at the path. So no second host ever reads the
// first one's agent record, signals its agent or starts one beside it.
class HostInstance {
public:
    // Where the lock of one home is and the name its host answers at.
    struct Places {
        std::filesystem::path lockFile;
        // The abstract socket name (without its leading NUL byte): this user's, for this home.
        std::string address;
    };
    // How long a later launch keeps asking (and trying the lock, as the holder may be ending).
    static constexpr std::chrono::milliseconds kHandOverWait{10000};
    // How often the running host checks that its lock is on the file at the lock's path.
    static constexpr std::chrono::milliseconds kClaimCheckInterval{1000};

    // The lock "host.lock" in dataFolder; the address named after this process's effective user and
    // dataFolder resolved (symbolic links, "//" and "." gone; a missing end resolved as far as it
    // exists), so every spelling of one home gives one address and every home its own.
    static Places placesFor(const std::filesystem::path& dataFolder);
    // placesFor the host's data folder ($XDG_DATA_HOME/Vintrel Host). Reads no runtime folder.
    static Places defaultPlaces();

    enum class Outcome {
        owner,       // this launch holds the home
        handedOver,  // the running host answered that it shows itself
        noAnswer,    // a host of this user holds the home but did not answer within the wait
        addressTaken,  // a host holds the home; another user's program holds its address
    };
    struct Claim {
        Outcome outcome = Outcome::noAnswer;
        std::unique_ptr<HostInstance> instance;  // set for owner
        // For addressTaken (and an owner that cannot listen for it): the user of that program.
        std::optional<uid_t> foreignUser;
    };

    // Asks a host of this user at the address to show itself; takes the home only when none
    // answers, the lock on the file at the lock path is free, and no host of this user holds the
    // address; then listens there. Otherwise keeps asking and trying until wait has passed. Creates
    // the lock's folder (flushed into its parent). Throws SystemError when that folder or the lock
    // file cannot be made.
    static Claim claim(const Places& places, std::chrono::milliseconds wait = kHandOverWait);

    // Stops checking the claim, closes the socket, then releases the lock.
    ~HostInstance();
    HostInstance(const HostInstance&) = delete;
    HostInstance& operator=(const HostInstance&) = delete;

    // The listening socket (non-blocking) to watch for readability; -1 when it could not be set up
    // (later launches then get no answer, and still do not run).
    int listeningSocket() const noexcept { return socket_; }
    // Accepts the waiting requests without blocking; when one of this user's launches asked, calls
    // show once, then answers each. Requests of other users are closed unanswered.
    void answerShowRequests(const std::function<void()>& show);

    // Whether the lock is on the file now at the lock path; when it is not (the file or its folder
    // was removed or replaced), makes the folder and locks the file at the path again. False when
    // the home could not be held again (said on standard error). A thread of this object calls it
    // every kClaimCheckInterval.
    bool keepClaim();

private:
    HostInstance(std::unique_ptr<ExclusiveFileLock> lock, std::filesystem::path lockFile, int socket);
    void checkClaimUntilStopped();

    std::mutex lockMutex_;
    std::unique_ptr<ExclusiveFileLock> lock_;
    std::filesystem::path lockFile_;
    int socket_ = -1;
    bool lastCheckHeld_ = true;
    FileDescriptor stop_;  // an eventfd: written when the object goes
    std::thread claimChecker_;
};

}  // namespace vintrel
