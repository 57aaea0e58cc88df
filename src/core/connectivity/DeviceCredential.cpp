/*
 * Holds the device token together with the keyring's state and tells each observer when either
 * changes. A keyring read is applied only if no store or removal happened since it began and it is
 * newer than the last read applied, so a late read cannot undo a pairing or a forget. Stores and
 * removals raise the write count that shuts out reads still in flight. The refusal rules give the
 * sentence that explains why a token cannot be used to start or to save.
 */
#include "core/connectivity/DeviceCredential.h"

#include <utility>
#include <vector>

#include "core/connectivity/DeviceTokenStoring.h"
#include "core/connectivity/KeychainError.h"

namespace vintrel {
namespace {

constexpr const char* kNotPairedForStart = "Pair this computer before starting the host.";

}  // namespace

bool DeviceCredential::applyRead(Generation begun, const DeviceTokenRead& read) {
    // Example: a read begun at writes 2 is dropped once stored() has raised writes_ to 3, and a
    // read numbered 4 is dropped after read 5 was applied.
    if (begun.writes != writes_ || begun.read <= lastReadApplied_) return false;
    lastReadApplied_ = begun.read;
    set(read.state, read.answered() ? read.token.value_or("") : token_);
    return true;
}

void DeviceCredential::stored(const std::string& token) {
    ++writes_;
    set(keyringStateOfToken(token), token);
}

void DeviceCredential::removed() {
    ++writes_;
    set(KeyringState::notPaired, "");
}

void DeviceCredential::writeFailed(KeyringState state) {
    if (keyringAnswered(state)) return;  // not a failure of the keyring
    set(state, token_);
}

std::string DeviceCredential::tokenForStart() const {
    if (auto refused = refusal(state_, token_, Use::start)) throw Refused(std::move(*refused));
    return token_;
}

std::optional<std::string> DeviceCredential::refusal(KeyringState state, const std::string& token, Use use) {
    if (!keyringAnswered(state)) return keyringStateSentence(state);
    if (isDeviceToken(token)) return std::nullopt;
    if (use == Use::save) return KeychainError::invalidToken().localizedDescription();
    // An item whose bytes are not text leaves no token, yet it is there.
    if (state == KeyringState::notText) return keyringStateSentence(state);
    if (token.empty()) return std::string(kNotPairedForStart);
    return keyringStateSentence(KeyringState::notDeviceToken);
}

std::uint64_t DeviceCredential::observe(std::function<void()> onChange) {
    const auto id = nextObserver_++;
    observers_.emplace(id, std::move(onChange));
    return id;
}

void DeviceCredential::unobserve(std::uint64_t id) {
    observers_.erase(id);
}

void DeviceCredential::set(KeyringState state, std::string token) {
    if (state == state_ && token == token_) return;
    state_ = state;
    token_ = std::move(token);
    // An observer may unobserve itself (or another) while it is told.
    std::vector<std::uint64_t> ids;
    for (const auto& [id, onChange] : observers_) ids.push_back(id);
    for (const auto id : ids) {
        const auto found = observers_.find(id);
        if (found != observers_.end()) {
            // Copied before the call, so the callback stays alive even if it unobserves itself.
            const auto onChange = found->second;
            onChange();
        }
    }
}

}  // namespace vintrel
