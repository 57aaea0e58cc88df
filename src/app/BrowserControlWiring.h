#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/connectivity/DeviceCredential.h"
#include "core/connectivity/DeviceTokenRead.h"
#include "core/connectivity/DeviceTokenStoring.h"
#include "core/connectivity/LocalHostControlServer.h"
#include "core/hosting/AgentSupervisor.h"
#include "core/hosting/HostStorageCapacitySnapshot.h"
#include "core/platform/MainQueue.h"
#include "core/platform/SecretChangeWatch.h"
#include "core/platform/UserDefaults.h"

namespace vintrel {

// The browser page's two callbacks, bound to the one supervisor: the status snapshot and the
// actions. Both hop to the main thread, where the supervisor lives, and reply from there; pairing
// talks to the control plane and the keyring off the main thread first.
class BrowserControlWiring : public std::enable_shared_from_this<BrowserControlWiring> {
public:
    struct Services {
        // Stays valid for as long as any job started by runInBackground runs.
        MainQueue* mainQueue = nullptr;
        std::shared_ptr<AgentSupervisor> supervisor;
        // The standard user defaults (safe from any thread).
        std::shared_ptr<UserDefaults> userDefaults;
        // The device-token store (safe from any thread).
        std::shared_ptr<DeviceTokenStoring> tokenStore;
        // The application's one record of the credential (main thread): every read made here and
        // every pairing lands in it, and the snapshot and the page's Start read it. Unset: one of
        // the wiring's own.
        std::shared_ptr<DeviceCredential> credential;
        // A fresh storage snapshot of the user's home folder.
        std::function<HostStorageCapacitySnapshot()> storageSnapshot;
        // Claims a pairing code at the control plane; returns the device token. Throws.
        std::function<std::string(const std::string& controlPlaneURL, const std::string& pairingCode)> claim;
        // Runs blocking work off the main thread.
        std::function<void(std::function<void()>)> runInBackground;
        // Called on the main thread with a token paired from the page, after the credential holds it.
        std::function<void(const std::string& token)> onPaired;
        // Called on the main thread with every background read of the keyring (what it said, and
        // the failure's text when it did not answer), after the credential took it.
        std::function<void(const DeviceTokenRead& read)> onKeyringRead;
        // Starts a watch that calls back, on any thread, when the keyring's items may have changed;
        // nothing when it cannot. Unset, or no watch: the page's polling reads the keyring instead.
        std::function<std::unique_ptr<SecretChangeWatch>(std::function<void()> onChange)> watchKeyring;
    };

    // How many of the newest log lines the page receives at most (fewer when they are long: the
    // snapshot bounds their bytes).
    static constexpr std::size_t kPageLogLines = 60;
    // Without a watch on the keyring: after a status request's read of the keyring has an answer, the
    // next status request reads it again only once this has passed, so a stream of requests does not
    // keep the keyring and the bus busy. After a failed read the next request reads again at once.
    // With a watch, the keyring is read again when it says it changed, and after a failed read as
    // without one.
    static constexpr std::chrono::milliseconds kPairedRefreshRest{1'000};
    // With a watch, the rest between the page's reads: the keyring does not say when only a
    // token's value was replaced, so a token rewritten by another program shows within this.
    static constexpr std::chrono::milliseconds kPairedRefreshRestWatched{60'000};
    // After a read the keyring did not answer (locked, stopped, gone), it is read again after this
    // even when no page asks, so that the window shows the keyring's recovery within about a poll.
    static constexpr std::chrono::milliseconds kFailedReadRetry{5'000};

    // Watches the supervisor from here on; call on the main thread.
    static std::shared_ptr<BrowserControlWiring> create(Services services);
    // Stops watching the supervisor; its last owner lets go on the main thread.
    ~BrowserControlWiring();

    // The callbacks for LocalHostControlServer; they keep this wiring (and the supervisor) alive.
    // A status request is answered at once, on the caller's thread, with the last answer a
    // main-thread turn built, as long as nothing it shows has changed since; otherwise it waits
    // for the next turn, which answers every request waiting for it with the same snapshot.
    LocalHostControlServer::SnapshotProvider snapshotProvider();
    LocalHostControlServer::ActionHandler actionHandler();

    // The status snapshot; main thread. Never reads the keyring: "paired" and "keyring" are what
    // the last read found, which each snapshot asks to be read again in the background.
    LocalHostControlSnapshot snapshot() const;
    // Performs an action other than pairing and starting; main thread. Never throws.
    LocalHostControlActionResult perform(const LocalHostControlAction& action);

    // What the page hears when a Stop cancelled a Start that had not yet started the agent.
    static constexpr const char* kStartCancelled = "Start cancelled.";
    // Claims the code and saves the token (blocking, off the main thread); on success posts the
    // notification to the main thread. reply gets the result: after the notification on success.
    void pair(const std::string& code, LocalHostControlServer::ActionReply reply);
    // Reads the keyring into the credential off the main thread, then calls then on the main thread
    // with the read (while this wiring lives).
    void readCredential(std::function<void(const DeviceTokenRead&)> then);

private:
    using TokenRead = DeviceTokenRead;

    explicit BrowserControlWiring(Services services);
    // Reads the token off the main thread, notes what it found, then calls then on the main thread.
    void readToken(std::function<void(BrowserControlWiring&, const TokenRead&)> then);
    // Reads the token again unless a read is under way or one answered less than kPairedRefreshRest
    // ago; main thread.
    void refreshPaired();
    // The keyring says its items may have changed: reads again, once more if a read is under way;
    // main thread.
    void keyringChanged();
    // Whether a live watch tells when the keyring changes; any thread.
    bool watchingKeyring() const;
    // Answers every waiting status request with one snapshot, kept for the requests that follow
    // until something it shows changes; main thread.
    void answerWaitingSnapshots();
    // Drops the kept answer: the next status request waits for a main-thread turn; main thread.
    void forgetAnswer();
    // Asks the main thread to read the keyring again, when a read is due; any thread.
    void requestPairedRefresh();
    // The keyring failed (a read or a write): the next status request reads it again, and so does a
    // timer when none comes; main thread.
    void retryAfterFailure();
    // The page's Start once the keyring has been read: announced as ticket when it was asked for,
    // so a Stop meanwhile cancels it. reply hears the outcome (main thread).
    void startFromStoredConfiguration(const TokenRead& read, AgentSupervisor::StartTicket ticket,
                                      LocalHostControlServer::ActionReply reply);

    Services services_;
    std::uint64_t credentialObserverId_ = 0;
    bool pairedRefreshing_ = false;
    // Set while refreshes rest after a read; main thread.
    std::unique_ptr<RepeatingTimer> pairedRefreshRest_;
    // Set while a read the keyring did not answer waits to be made again; main thread.
    std::unique_ptr<RepeatingTimer> failedReadRetry_;
    // Set while no read is under way or resting: the next status request asks for one. Lets a
    // request answered off the main thread start a read without a main-thread turn of its own.
    std::atomic<bool> pairedRefreshDue_{false};
    // A change the keyring reported while a read was under way; main thread.
    bool pairedReadAgain_ = false;
    std::uint64_t supervisorObserverId_ = 0;
    std::unique_ptr<SecretChangeWatch> keyringWatch_;
    // The answer kept for status requests, and the requests waiting for the pending main-thread
    // turn; any thread, under answersMutex_.
    std::mutex answersMutex_;
    std::optional<LocalHostControlStatusAnswer> currentAnswer_;
    std::vector<LocalHostControlServer::SnapshotReply> waitingSnapshots_;
};

}  // namespace vintrel
