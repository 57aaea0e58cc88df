#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "core/platform/HttpClient.h"
#include "core/update/UpdateFeedFetching.h"

namespace vintrel {

// Fetches the manifest over HTTPS: status 200 only, a final https URL without credentials, and a
// body of at most 1 MiB, refused as soon as the announced length or the received bytes exceed it.
class UpdateFeedFetcher final : public UpdateFeedFetching {
public:
    static constexpr std::size_t kMaximumManifestBytes = 1048576;
    // A fetch that receives no byte for this long ends (connecting included).
    static constexpr std::chrono::seconds kStallLimit{20};
    // The whole fetch's limit: the manifest is small, so this only bounds a trickle.
    static constexpr std::chrono::minutes kTransferLimit{10};

    explicit UpdateFeedFetcher(std::shared_ptr<HttpClient> session);

    // Throws UpdateCheckError (feedUnreachable, manifestTooLarge) or the client's SystemError.
    Bytes fetchManifest(const Url& url) override;

private:
    std::shared_ptr<HttpClient> session_;
};

}  // namespace vintrel
