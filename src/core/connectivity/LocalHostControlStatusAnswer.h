#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/connectivity/LocalHostControlSnapshot.h"

namespace vintrel {

// One status snapshot and its HTTP answer, shared by every request it answers. Copies are cheap and
// share the snapshot and the encoded bytes; the encoding is done once, by the first caller of
// wireBytes() (the server's thread), never by the thread that built the snapshot.
class LocalHostControlStatusAnswer {
public:
    explicit LocalHostControlStatusAnswer(LocalHostControlSnapshot snapshot);

    const LocalHostControlSnapshot& snapshot() const noexcept { return shared_->snapshot; }

    // The complete answer (status 200, the snapshot as JSON, connection closed); encoded on first use.
    std::shared_ptr<const std::string> wireBytes() const;

private:
    struct Shared {
        LocalHostControlSnapshot snapshot;
        std::once_flag encoded;
        std::string bytes;
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace vintrel
