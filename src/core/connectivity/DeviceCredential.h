#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "core/connectivity/DeviceTokenRead.h"
#include "core/connectivity/KeyringState.h"

namespace vintrel {

// The one record of the device credential while the host runs: what the keyring last said and the
// token it held, kept together so that every view and every start reads the same pair. An answered
// read replaces both, a failed read or write changes the state only, a write made here (pairing,
// forgetting) sets both, and a read begun before the latest write is dropped. Main thread only.
class DeviceCredential {
public:
    // Counts the writes recorded; a read carries the count of its beginning.
    using Generation = std::uint64_t;

    KeyringState state() const { return state_; }
    // The stored text as the keyring last gave it (it may lack the device prefix); empty when no
    // item is stored, its bytes are not text, or no read has answered yet.
    const std::string& token() const { return token_; }

    // Taken on the main thread when a read of the keyring begins; handed back with its answer.
    Generation beginRead() const { return generation_; }
    // Applies the read begun at begun. Returns false, changing nothing, when a write was recorded
    // since it began (the read may have seen the keyring before the write).
    bool applyRead(Generation begun, const DeviceTokenRead& read);
    // The keyring now holds token (a pairing, from the settings or the page).
    void stored(const std::string& token);
    // The keyring now holds no token ("Forget local credential").
    void removed();
    // A write the keyring did not take because it failed (locked, not answering, ...; see
    // DeviceTokenRead::keyringFailureOf): that state replaces the state, the token stays.
    void writeFailed(KeyringState state);

    // The token a start uses. Throws an Error saying the state's sentence while the keyring has not
    // answered (still reading, locked, not answering, no service, unreadable): a token held from an
    // earlier read may have been replaced or removed since.
    std::string tokenForStart() const;

    // Calls onChange after every change of the state or the token; returns an id for unobserve.
    std::uint64_t observe(std::function<void()> onChange);
    void unobserve(std::uint64_t id);

private:
    void set(KeyringState state, std::string token);

    KeyringState state_ = KeyringState::reading;
    std::string token_;
    Generation generation_ = 0;
    std::uint64_t nextObserver_ = 1;
    std::map<std::uint64_t, std::function<void()>> observers_;
};

}  // namespace vintrel
