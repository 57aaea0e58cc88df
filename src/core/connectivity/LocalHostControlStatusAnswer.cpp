/*
 * Wraps one snapshot in shared state so every copy reuses a single lazily encoded answer.
 */
#include "core/connectivity/LocalHostControlStatusAnswer.h"

#include <utility>

#include "core/connectivity/HTTPResponse.h"

namespace vintrel {

LocalHostControlStatusAnswer::LocalHostControlStatusAnswer(LocalHostControlSnapshot snapshot)
    : shared_(std::make_shared<Shared>()) {
    shared_->snapshot = std::move(snapshot);
}

std::shared_ptr<const std::string> LocalHostControlStatusAnswer::wireBytes() const {
    std::call_once(shared_->encoded,
                   [shared = shared_.get()] { shared->bytes = HTTPResponse::encodable(200, shared->snapshot).wireBytes(); });
    // Aliasing pointer: it points at the bytes but shares ownership of Shared, keeping them alive
    // while held.
    return {shared_, &shared_->bytes};
}

}  // namespace vintrel
