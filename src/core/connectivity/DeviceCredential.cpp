#include "core/connectivity/DeviceCredential.h"

#include <utility>
#include <vector>

#include "core/platform/Error.h"

namespace vintrel {
namespace {

// A start refused because the keyring has not answered; its text is the state's sentence.
class KeyringNotAnswered final : public Error {
public:
    explicit KeyringNotAnswered(KeyringState state) : state_(state) {}
    std::string localizedDescription() const override { return keyringStateSentence(state_); }

private:
    KeyringState state_;
};

}  // namespace

bool DeviceCredential::applyRead(Generation begun, const DeviceTokenRead& read) {
    if (begun != generation_) return false;
    set(read.state, read.answered() ? read.token.value_or("") : token_);
    return true;
}

void DeviceCredential::stored(const std::string& token) {
    ++generation_;
    set(keyringStateOfToken(token), token);
}

void DeviceCredential::removed() {
    ++generation_;
    set(KeyringState::notPaired, "");
}

void DeviceCredential::writeFailed(KeyringState state) {
    if (keyringAnswered(state)) return;  // not a failure of the keyring
    set(state, token_);
}

std::string DeviceCredential::tokenForStart() const {
    if (!keyringAnswered(state_)) throw KeyringNotAnswered(state_);
    return token_;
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
            const auto onChange = found->second;
            onChange();
        }
    }
}

}  // namespace vintrel
