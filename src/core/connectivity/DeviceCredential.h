#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/connectivity/DeviceTokenRead.h"
#include "core/connectivity/KeyringState.h"
#include "core/platform/Error.h"

namespace vintrel {

// The one record of the device credential while the host runs: what the keyring last said and the
// token it held, kept together so that every view and every start reads the same pair. An answered
// read replaces both, a failed read or write changes the state only, a write made here (pairing,
// forgetting) sets both, and reads are applied in the order they began: one begun before the latest
// write, or before the read applied last, is dropped. Main thread only.
class DeviceCredential {
public:
    // What a read carries from its beginning: the writes recorded then, and its place among reads.
    struct Generation {
        std::uint64_t writes = 0;
        std::uint64_t read = 0;
    };

    // A use refused for the credential's sake; its text says what the credential lacks.
    class Refused final : public Error {
    public:
        explicit Refused(std::string sentence) : sentence_(std::move(sentence)) {}
        std::string localizedDescription() const override { return sentence_; }

    private:
        std::string sentence_;
    };

    // What a use of the credential is refused with.
    enum class Use {
        save,   // the settings' Save, which needs a device token before it goes on
        start,  // a start of the agent
    };

    KeyringState state() const { return state_; }
    // The stored text as the keyring last gave it (it may lack the device prefix); empty when no
    // item is stored, its bytes are not text, or no read has answered yet.
    const std::string& token() const { return token_; }

    // Taken on the main thread when a read of the keyring begins; handed back with its answer.
    Generation beginRead() { return {writes_, ++readsBegun_}; }
    // Applies the read begun at begun. Returns false, changing nothing, when a write was recorded
    // since it began (the read may have seen the keyring before the write), or when a read begun
    // after it has been applied already (its answer is older than what is held).
    bool applyRead(Generation begun, const DeviceTokenRead& read);
    // The keyring now holds token (a pairing, from the settings or the page).
    void stored(const std::string& token);
    // The keyring now holds no token ("Forget local credential").
    void removed();
    // A write the keyring did not take because it failed (locked, not answering, ...; see
    // DeviceTokenRead::keyringFailureOf): that state replaces the state, the token stays.
    void writeFailed(KeyringState state);

    // The token a start uses. Throws Refused with refusal(state(), token(), Use::start) unless the
    // keyring answered with a device token: a token held from an earlier read may have been
    // replaced or removed since.
    std::string tokenForStart() const;

    // Why a credential in state holding token cannot serve use; nothing when it holds a device
    // token from a keyring that answered. While the keyring has not answered (still reading,
    // locked, not answering, no service, unreadable): the state's sentence. Otherwise, for a save
    // the store's invalid-token text; for a start "Pair this computer before starting the host."
    // when no item is stored, else the sentence of what the item holds.
    static std::optional<std::string> refusal(KeyringState state, const std::string& token, Use use);

    // Calls onChange after every change of the state or the token; returns an id for unobserve.
    std::uint64_t observe(std::function<void()> onChange);
    void unobserve(std::uint64_t id);

private:
    void set(KeyringState state, std::string token);

    KeyringState state_ = KeyringState::reading;
    std::string token_;
    std::uint64_t writes_ = 0;
    std::uint64_t readsBegun_ = 0;
    std::uint64_t lastReadApplied_ = 0;
    std::uint64_t nextObserver_ = 1;
    std::map<std::uint64_t, std::function<void()>> observers_;
};

}  // namespace vintrel
