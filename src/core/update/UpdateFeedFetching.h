#pragma once

#include "core/platform/Url.h"
#include "core/platform/UserDefaults.h"

namespace vintrel {

// Fetches the update manifest's bytes from the feed.
class UpdateFeedFetching {
public:
    virtual ~UpdateFeedFetching() = default;
    // The feed's body; throws UpdateCheckError or the transport's own error.
    virtual Bytes fetchManifest(const Url& url) = 0;
};

}  // namespace vintrel
